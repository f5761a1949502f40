/*
 * Parses a restricted XML text into a tree of Config objects and writes such a tree back out.
 * XmlDocument::load reads the whole stream into one string and runs XmlReader over it. The reader
 * fills the document's unnamed root Config: each element becomes a child Config keyed by its
 * lower-cased name, each of its attributes becomes a child Config of its own, and its trimmed text
 * becomes its value. Text and attribute values pass through appendDecoded, with appendUtf8 for
 * character references, while CDATA is copied raw. XmlDocument::store walks the same tree with
 * writeElement and escapes values through encode.
 */
#include <osgEarth/XmlUtils>

#include <osg/Notify>

#include <cctype>
#include <cstdlib>
#include <istream>
#include <iterator>
#include <ostream>
#include <vector>

namespace osgEarth {

namespace {

// The cast keeps bytes above 0x7F, which are negative in a signed char, inside the range
// std::isspace accepts.
bool isSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Encodes one code point as UTF-8 in one to four bytes; codes at or above 0x110000 append nothing.
// Example: 0xE9 is below 0x800, so it yields 0xC0|(0xE9>>6) = 0xC3 and then 0x80|(0xE9&0x3F) =
// 0xA9.
void appendUtf8(std::string& out, unsigned long code)
{
    if (code < 0x80)
        out += char(code);
    else if (code < 0x800)
    {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    }
    else if (code < 0x10000)
    {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
    else if (code < 0x110000)
    {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// Appends text[begin, end) with the five predefined entities and character references
// replaced; anything else that starts with '&' stays as written. An entity name is looked for
// within a few characters only, so a text of many '&' costs time in its length.
void appendDecoded(std::string& out, const std::string& text, std::string::size_type begin, std::string::size_type end)
{
    const std::string::size_type maxEntity = 12;
    for (std::string::size_type i = begin; i < end; ++i)
    {
        if (text[i] != '&')
        {
            out += text[i];
            continue;
        }
        std::string::size_type semi = i + 1;
        while (semi < end && semi - i <= maxEntity && text[semi] != ';')
            ++semi;
        // Either no ';' lies close enough or the range ended, so the '&' is kept as a plain
        // character and scanning goes on from the next one; '&a' stays '&a'.
        if (semi >= end || text[semi] != ';')
        {
            out += '&';
            continue;
        }
        const std::string entity = text.substr(i + 1, semi - i - 1);
        if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "amp") out += '&';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else if (entity.size() > 1 && entity[0] == '#')
        {
            // A character reference: '&#x41;' gives the entity '#x41', so hex is true, strtoul
            // reads "41" in base 16 to 65 and appendUtf8 appends 'A'. '&#65;' reads in base 10 to
            // the same value.
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            appendUtf8(out, std::strtoul(entity.c_str() + (hex ? 2 : 1), 0, hex ? 16 : 10));
        }
        else
            out += text.substr(i, semi - i + 1);
        // Continues after the ';', which the loop's ++i steps past. A name outside the five, such
        // as '&nbsp;', was copied whole with its '&' and ';'.
        i = semi;
    }
}

// Cuts white space at both ends; a text of only white space becomes empty.
std::string trim(const std::string& text)
{
    std::string::size_type first = 0, last = text.size();
    while (first < last && isSpace(text[first]))
        ++first;
    while (last > first && isSpace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

// Reads the XML that earth files use (elements, attributes, text, CDATA; comments, processing
// instructions and declarations are skipped) in one pass without recursion: open elements
// wait on a stack of at most XmlDocument::maxDepth() entries.
class XmlReader
{
public:
    // Only a reference to the text is kept, so the string must outlive the reader.
    XmlReader(const std::string& text, const std::string& referrer) : _text(text), _referrer(referrer) {}

    // Call once per reader, because _pos is set to 0 only by the constructor. Returns false with
    // error() set at the first problem, and elements closed before it stay in document. More than
    // one top-level element is accepted.
    bool read(Config& document)
    {
        document.setReferrer(_referrer);
        _open.clear();
        while (_pos < _text.size())
        {
            if (startsWith("<!--"))
            {
                if (!skipPast("-->"))
                    return fail("a comment does not end");
            }
            else if (startsWith("<![CDATA["))
            {
                const std::string::size_type end = _text.find("]]>", _pos + 9);
                // CDATA is allowed only inside an element and goes into its text unchanged, with
                // no entity decoding.
                if (end == std::string::npos || _open.empty())
                    return fail("misplaced or unterminated CDATA");
                _open.back().text.append(_text, _pos + 9, end - _pos - 9);
                _pos = end + 3;
            }
            else if (startsWith("<?") || startsWith("<!"))
            {
                if (!skipPast(startsWith("<?") ? "?>" : ">"))
                    return fail("a declaration does not end");
            }
            else if (startsWith("</"))
            {
                if (!closeElement(document))
                    return false;
            }
            else if (_text[_pos] == '<')
            {
                if (!openElement(document))
                    return false;
            }
            else
            {
                std::string::size_type end = _text.find('<', _pos);
                if (end == std::string::npos)
                    end = _text.size();
                if (_open.empty())
                {
                    for (std::string::size_type i = _pos; i < end; ++i)
                        if (!isSpace(_text[i]))
                            return fail("text outside the root element");
                }
                else
                    appendDecoded(_open.back().text, _text, _pos, end);
                // Text runs of one element that are split by children or CDATA are concatenated in
                // order; the result is trimmed only when the element closes.
                _pos = end;
            }
        }
        if (!_open.empty())
            return fail("element <" + _open.back().conf.key() + "> is not closed");
        return true;
    }

    const std::string& error() const { return _error; }

private:
    struct OpenElement
    {
        Config conf;
        std::string text;
    };

    bool fail(const std::string& why)
    {
        _error = why;
        return false;
    }

    bool startsWith(const char* token) const
    {
        return _text.compare(_pos, std::char_traits<char>::length(token), token) == 0;
    }

    void skipSpace()
    {
        while (_pos < _text.size() && isSpace(_text[_pos]))
            ++_pos;
    }

    bool skipPast(const char* end)
    {
        const std::string::size_type at = _text.find(end, _pos);
        if (at == std::string::npos)
            return false;
        _pos = at + std::char_traits<char>::length(end);
        return true;
    }

    std::string readName()
    {
        const std::string::size_type start = _pos;
        while (_pos < _text.size())
        {
            const char c = _text[_pos];
            if (isSpace(c) || c == '=' || c == '>' || c == '/' || c == '<')
                break;
            ++_pos;
        }
        // Names stop at white space, '=', '>', '/' or '<' and are lower-cased, so '<Map>' matches
        // '</map>' and attribute keys come out lower-case.
        return toLower(_text.substr(start, _pos - start));
    }

    // A finished element goes to the enclosing open element, or to the document at top level.
    Config& parent(Config& document) { return _open.empty() ? document : _open.back().conf; }

    bool openElement(Config& document)
    {
        ++_pos; // '<'
        const std::string name = readName();
        if (name.empty())
            return fail("an element without a name");
        Config element(name);
        element.setReferrer(_referrer);
        while (true)
        {
            skipSpace();
            if (_pos >= _text.size())
                return fail("element <" + name + "> is cut off");
            // A self-closing element is added to its parent at once and never pushed, so it does
            // not count toward the depth limit.
            if (startsWith("/>"))
            {
                _pos += 2;
                parent(document).add(std::move(element));
                return true;
            }
            if (_text[_pos] == '>')
            {
                ++_pos;
                break;
            }
            const std::string attribute = readName();
            if (attribute.empty())
                return fail("a bad attribute in <" + name + ">");
            skipSpace();
            if (_pos >= _text.size() || _text[_pos] != '=')
                return fail("attribute " + attribute + " has no value");
            ++_pos;
            skipSpace();
            if (_pos >= _text.size() || (_text[_pos] != '"' && _text[_pos] != '\''))
                return fail("attribute " + attribute + " is not quoted");
            const char quote = _text[_pos++];
            const std::string::size_type end = _text.find(quote, _pos);
            if (end == std::string::npos)
                return fail("attribute " + attribute + " does not end");
            Config value(attribute);
            appendDecoded(value.value(), _text, _pos, end);
            element.add(std::move(value));
            _pos = end + 1;
        }
        // Only elements with content are stacked. When maxDepth() of them are already open, the
        // next one fails instead of being pushed.
        if (_open.size() >= XmlDocument::maxDepth())
            return fail("elements nest deeper than " + std::to_string(XmlDocument::maxDepth()) + " levels");
        _open.push_back(OpenElement{std::move(element), std::string()});
        return true;
    }

    bool closeElement(Config& document)
    {
        _pos += 2;
        const std::string name = readName();
        skipSpace();
        // The closing name must match the innermost open element, and only white space may come
        // before its '>'.
        if (_open.empty() || name != _open.back().conf.key() || _pos >= _text.size() || _text[_pos] != '>')
            return fail("unexpected closing tag </" + name + ">");
        ++_pos;
        OpenElement closed = std::move(_open.back());
        _open.pop_back();
        // The element's value is its collected text with the outer white space cut. It joins its
        // parent only now, so a parent's children keep document order.
        closed.conf.value() = trim(closed.text);
        parent(document).add(std::move(closed.conf));
        return true;
    }

    const std::string& _text;
    std::string::size_type _pos = 0;
    std::string _referrer;
    std::vector<OpenElement> _open;
    std::string _error;
};

// Replaces '<', '>', '&' and '"' with the entities that appendDecoded turns back; the apostrophe
// is written as is.
std::string encode(const std::string& raw)
{
    std::string out;
    for (char c : raw)
    {
        switch (c)
        {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Writes a Config and its children as elements indented four spaces per level. A leaf with no
// value becomes '<key/>', a leaf with a value takes one line, and otherwise the value gets its own
// line before the children. Attributes read earlier come out as child elements, so '<a x="1"/>' is
// written back as '<a>', '    <x>1</x>', '</a>'.
void writeElement(const Config& conf, std::ostream& out, int depth)
{
    const std::string indent(depth * 4, ' ');
    out << indent << "<" << conf.key();
    if (conf.children().empty())
    {
        if (conf.value().empty())
            out << "/>\n";
        else
            out << ">" << encode(conf.value()) << "</" << conf.key() << ">\n";
        return;
    }
    out << ">\n";
    if (!conf.value().empty())
        out << indent << "    " << encode(conf.value()) << "\n";
    for (const Config& child : conf.children())
        writeElement(child, out, depth + 1);
    out << indent << "</" << conf.key() << ">\n";
}

} // namespace

XmlElement::XmlElement(const std::string& name) : _conf(name) {}

XmlElement::XmlElement(const Config& conf) : _conf(conf) {}

XmlElement::~XmlElement() {}

Config XmlElement::getConfig() const
{
    return _conf;
}

XmlDocument::XmlDocument() : XmlElement(std::string()) {}

XmlDocument::XmlDocument(const Config& conf) : XmlElement(std::string())
{
    _conf.add(conf);
}

XmlDocument::~XmlDocument() {}

XmlDocument* XmlDocument::load(std::istream& in, const URIContext& context)
{
    // The whole stream is read into memory first, and the reader keeps a reference to this string
    // while read runs.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    osg::ref_ptr<XmlDocument> doc = new XmlDocument;
    XmlReader reader(text, context.referrer());
    if (!reader.read(doc->_conf))
    {
        OSG_WARN << "[osgEarth] XML document " << context.referrer() << " does not read: " << reader.error() << std::endl;
        // On failure the ref_ptr frees the partly filled document and the caller gets null.
        return 0;
    }
    doc->_sourceURI = context.referrer();
    // release() hands the object over without a reference held, so the caller should store it in a
    // ref_ptr.
    return doc.release();
}

void XmlDocument::store(std::ostream& out) const
{
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    for (const Config& element : _conf.children())
        writeElement(element, out, 0);
}

Config XmlDocument::getConfig() const
{
    return _conf;
}

} // namespace osgEarth
