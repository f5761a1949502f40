#include <osgEarth/XmlUtils>

#include <cctype>
#include <cstdlib>
#include <istream>
#include <iterator>
#include <ostream>

namespace osgEarth {

namespace {

// A small recursive-descent reader of the XML that earth files use: elements, attributes,
// text, CDATA, comments, processing instructions and a DOCTYPE (skipped), and the five
// predefined entities plus numeric character references.
class XmlReader
{
public:
    XmlReader(const std::string& text, const std::string& referrer) : _text(text), _pos(0), _referrer(referrer) {}

    bool readDocument(Config& root)
    {
        root.setReferrer(_referrer);
        while (true)
        {
            skipSpace();
            if (_pos >= _text.size())
                return true;
            if (skipMarkup())
                continue;
            if (!startsWith("<"))
                return false;
            Config element;
            if (!readElement(element))
                return false;
            root.add(element);
        }
    }

private:
    bool startsWith(const char* token) const { return _text.compare(_pos, std::char_traits<char>::length(token), token) == 0; }

    void skipSpace()
    {
        while (_pos < _text.size() && std::isspace(static_cast<unsigned char>(_text[_pos])))
            ++_pos;
    }

    bool skipPast(const char* end)
    {
        const std::string::size_type at = _text.find(end, _pos);
        if (at == std::string::npos)
        {
            _pos = _text.size();
            _failed = true;
            return false;
        }
        _pos = at + std::char_traits<char>::length(end);
        return true;
    }

    // Comments, processing instructions and declarations; true when one was skipped.
    bool skipMarkup()
    {
        if (startsWith("<!--"))
            return skipPast("-->");
        if (startsWith("<?"))
            return skipPast("?>");
        if (startsWith("<!") && !startsWith("<![CDATA["))
            return skipPast(">");
        return false;
    }

    std::string readName()
    {
        const std::string::size_type start = _pos;
        while (_pos < _text.size())
        {
            const char c = _text[_pos];
            if (std::isspace(static_cast<unsigned char>(c)) || c == '=' || c == '>' || c == '/' || c == '<')
                break;
            ++_pos;
        }
        return toLower(_text.substr(start, _pos - start));
    }

    static std::string decode(const std::string& raw)
    {
        std::string out;
        for (std::string::size_type i = 0; i < raw.size(); ++i)
        {
            if (raw[i] != '&')
            {
                out += raw[i];
                continue;
            }
            const std::string::size_type end = raw.find(';', i);
            if (end == std::string::npos)
            {
                out += raw[i];
                continue;
            }
            const std::string entity = raw.substr(i + 1, end - i - 1);
            if (entity == "lt") out += '<';
            else if (entity == "gt") out += '>';
            else if (entity == "amp") out += '&';
            else if (entity == "quot") out += '"';
            else if (entity == "apos") out += '\'';
            else if (!entity.empty() && entity[0] == '#')
            {
                unsigned long code = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X')
                                         ? std::strtoul(entity.c_str() + 2, 0, 16)
                                         : std::strtoul(entity.c_str() + 1, 0, 10);
                appendUtf8(out, code);
            }
            else
            {
                out += raw.substr(i, end - i + 1);
            }
            i = end;
        }
        return out;
    }

    static void appendUtf8(std::string& out, unsigned long code)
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
        else
        {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    static std::string trim(const std::string& text)
    {
        std::string::size_type first = 0, last = text.size();
        while (first < last && std::isspace(static_cast<unsigned char>(text[first])))
            ++first;
        while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1])))
            --last;
        return text.substr(first, last - first);
    }

    bool readElement(Config& element)
    {
        ++_pos; // '<'
        const std::string name = readName();
        if (name.empty())
            return false;
        element = Config(name);
        element.setReferrer(_referrer);

        // Attributes.
        while (true)
        {
            skipSpace();
            if (_pos >= _text.size())
                return false;
            if (startsWith("/>"))
            {
                _pos += 2;
                return true;
            }
            if (_text[_pos] == '>')
            {
                ++_pos;
                break;
            }
            const std::string attribute = readName();
            if (attribute.empty())
                return false;
            skipSpace();
            if (_pos >= _text.size() || _text[_pos] != '=')
                return false;
            ++_pos;
            skipSpace();
            if (_pos >= _text.size() || (_text[_pos] != '"' && _text[_pos] != '\''))
                return false;
            const char quote = _text[_pos++];
            const std::string::size_type end = _text.find(quote, _pos);
            if (end == std::string::npos)
                return false;
            element.add(attribute, decode(_text.substr(_pos, end - _pos)));
            _pos = end + 1;
        }

        // Content.
        std::string text;
        while (true)
        {
            if (_pos >= _text.size())
                return false;
            if (startsWith("</"))
            {
                _pos += 2;
                const std::string closing = readName();
                skipSpace();
                if (closing != name || _pos >= _text.size() || _text[_pos] != '>')
                    return false;
                ++_pos;
                element.setValue(trim(text));
                return true;
            }
            if (startsWith("<![CDATA["))
            {
                _pos += 9;
                const std::string::size_type end = _text.find("]]>", _pos);
                if (end == std::string::npos)
                    return false;
                text += _text.substr(_pos, end - _pos);
                _pos = end + 3;
                continue;
            }
            if (skipMarkup())
            {
                if (_failed)
                    return false;
                continue;
            }
            if (_text[_pos] == '<')
            {
                Config child;
                if (!readElement(child))
                    return false;
                element.add(child);
                continue;
            }
            const std::string::size_type next = _text.find('<', _pos);
            const std::string::size_type end = next == std::string::npos ? _text.size() : next;
            text += decode(_text.substr(_pos, end - _pos));
            _pos = end;
        }
    }

    const std::string& _text;
    std::string::size_type _pos;
    std::string _referrer;
    bool _failed = false;
};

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

bool readXmlConfig(std::istream& in, const std::string& referrer, Config& out)
{
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Config root;
    XmlReader reader(text, referrer);
    if (!reader.readDocument(root))
        return false;
    out = root;
    return true;
}

void writeXmlConfig(const Config& conf, std::ostream& out)
{
    writeElement(conf, out, 0);
}

} // namespace osgEarth
