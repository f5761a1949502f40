/*
 * Expands %NAME% replacements in a registry script and then runs it with ScriptRunner, a
 * recursive-descent parser that reads tokens on demand and applies each entry to a MemoryRegistry
 * as soon as it is parsed. Registration creates keys and sets values, unregistration removes
 * values and emptied keys, and Skip mode parses a block only to reach its closing brace. The
 * runner keeps one read position and one error message; the first failure is the one reported and
 * ends the run.
 */
#include "Registrar.h"

#include <cctype>
#include <cstdlib>

namespace winres {

namespace {

// end marks that only white space was left; quoted keeps a quoted "{" or "=" from being read as
// punctuation.
struct Token
{
    std::string text;
    bool quoted = false;
    bool end = false;
};

// Whole-word match ignoring ASCII case, so "forceremove" matches "ForceRemove" but "ForceRemoved"
// does not.
bool sameWord(const std::string& a, const char* word)
{
    std::size_t i = 0;
    for (; word[i]; ++i)
        if (i >= a.size() || std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    return i == a.size();
}

// Parses and applies a preprocessed script. Skip mode walks a block without touching the registry.
class ScriptRunner
{
public:
    enum class Mode { Register, Unregister, Skip };

    // Only a reference to the script is kept, so the string must outlive the runner.
    ScriptRunner(const std::string& script, MemoryRegistry& target) : text(script), registry(target) {}

    // A list of root blocks; reaching the end of the text between them returns true, while any
    // failure leaves the loop and hands back the recorded error.
    bool run(Mode mode, std::string& errorOut)
    {
        while (true)
        {
            Token rootToken;
            if (!next(rootToken))
                break;
            if (rootToken.end)
                return true;
            // A quoted root name is refused even when its text is a known root.
            RegistryKey* root = rootToken.quoted ? nullptr : registry.root(rootToken.text);
            if (!root)
                fail("unknown root key '" + rootToken.text + "'");
            else if (expectWord("{"))
                entries(root, mode);
            // entries reports failure through error, so its return value is not needed here.
            if (!error.empty())
                break;
        }
        errorOut = error;
        return false;
    }

private:
    // Only the first message is kept, so later failures while unwinding do not replace the real
    // cause; always returns false so callers can return it directly.
    bool fail(const std::string& message)
    {
        if (error.empty())
            error = message + " (near offset " + std::to_string(position) + ")";
        return false;
    }

    // Tokens are split only on white space, so "key{" is one token and braces and equals signs
    // need spaces around them unless quoted.
    bool next(Token& token)
    {
        token = Token();
        while (position < text.size() && std::isspace(static_cast<unsigned char>(text[position])))
            ++position;
        if (position >= text.size())
        {
            token.end = true;
            return true;
        }
        if (text[position] == '\'')
        {
            token.quoted = true;
            ++position;
            while (true)
            {
                if (position >= text.size())
                    return fail("quoted text without its closing quote");
                if (text[position] == '\'')
                {
                    // A doubled quote inside quoted text stands for one quote: 'it''s' gives it's.
                    if (position + 1 < text.size() && text[position + 1] == '\'')
                    {
                        token.text += '\'';
                        position += 2;
                        continue;
                    }
                    ++position;
                    return true;
                }
                token.text += text[position++];
            }
        }
        while (position < text.size() && !std::isspace(static_cast<unsigned char>(text[position])))
            token.text += text[position++];
        return true;
    }

    // Reads a token and rewinds, so the caller can decide without consuming input; a quoted token
    // never matches.
    bool peekWord(const char* word)
    {
        const std::size_t saved = position;
        Token token;
        const bool ok = next(token);
        position = saved;
        return ok && !token.end && !token.quoted && token.text == word;
    }

    bool expectWord(const char* word)
    {
        Token token;
        if (!next(token))
            return false;
        if (token.end || token.quoted || token.text != word)
            return fail(std::string("expected '") + word + "'");
        return true;
    }

    // type 'value' after an equals sign.
    bool value(RegistryValue& out)
    {
        // The type word must be bare; the data may be quoted or bare.
        Token type, data;
        if (!next(type) || !next(data))
            return false;
        if (type.end || data.end || type.quoted)
            return fail("value without its type and text");
        if (sameWord(type.text, "s"))
        {
            out = RegistryValue::string(data.text);
            return true;
        }
        if (sameWord(type.text, "d"))
        {
            char* endPtr = nullptr;
            // Base 0 lets strtoul read "0x1F" as 31 and a leading zero as octal; any trailing
            // character or a value above 32 bits fails.
            const unsigned long number = std::strtoul(data.text.c_str(), &endPtr, 0);
            if (data.text.empty() || *endPtr != '\0' || number > 0xFFFFFFFFul)
                return fail("number value '" + data.text + "' is not a number");
            out.type = RegistryValue::Type::Dword;
            out.number = static_cast<uint32_t>(number);
            return true;
        }
        if (sameWord(type.text, "b"))
        {
            // Two hex digits make one byte, in order: "0A1B" gives {0x0A, 0x1B}.
            if (data.text.size() % 2)
                return fail("binary value with an odd count of hex digits");
            out.type = RegistryValue::Type::Binary;
            for (std::size_t i = 0; i < data.text.size(); i += 2)
            {
                if (!std::isxdigit(static_cast<unsigned char>(data.text[i])) ||
                    !std::isxdigit(static_cast<unsigned char>(data.text[i + 1])))
                    return fail("binary value with a character that is not a hex digit");
                out.bytes.push_back(static_cast<uint8_t>(std::stoi(data.text.substr(i, 2), nullptr, 16)));
            }
            return true;
        }
        if (sameWord(type.text, "m"))
        {
            out.type = RegistryValue::Type::MultiString;
            std::size_t start = 0;
            while (true)
            {
                // Splits on a backslash followed by the character zero; "a\\0b" gives {"a", "b"}
                // and empty data gives one empty string.
                const std::size_t cut = data.text.find("\\0", start);
                out.strings.push_back(data.text.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
                if (cut == std::string::npos)
                    break;
                start = cut + 2;
            }
            return true;
        }
        return fail("unknown value type '" + type.text + "'");
    }

    // The entries of one block, up to its closing brace. parent is null where the key is absent
    // (unregistering) or in skip mode.
    bool entries(RegistryKey* parent, Mode mode)
    {
        while (true)
        {
            Token token;
            if (!next(token))
                return false;
            if (token.end)
                return fail("block without its closing '}'");
            if (!token.quoted && token.text == "}")
                return true;

            // ForceRemove and Delete exclude each other; NoRemove may follow either or stand
            // alone.
            bool forceRemove = false, deleteKey = false, noRemove = false;
            if (!token.quoted && sameWord(token.text, "ForceRemove"))
                forceRemove = true;
            else if (!token.quoted && sameWord(token.text, "Delete"))
                deleteKey = true;
            if ((forceRemove || deleteKey) && !next(token))
                return false;
            if (!token.quoted && sameWord(token.text, "NoRemove"))
            {
                noRemove = true;
                if (!next(token))
                    return false;
            }
            if (token.end)
                return fail("entry without its name");

            // "val" introduces a named value rather than a subkey; quoting the word makes it an
            // ordinary key name.
            if (!token.quoted && sameWord(token.text, "val"))
            {
                Token name;
                if (!next(name))
                    return false;
                RegistryValue data;
                if (name.end || !expectWord("=") || !value(data))
                    return fail("named value without its name or value");
                // With no parent or in Skip mode the value is parsed and dropped; NoRemove keeps
                // it through unregistration.
                if (parent && mode == Mode::Register)
                    parent->values[name.text] = data;
                else if (parent && mode == Mode::Unregister && !noRemove)
                    parent->values.erase(name.text);
                continue;
            }

            const std::string keyName = token.text;
            // Bare punctuation cannot name a key, but a quoted "{" can.
            if (!token.quoted && (keyName == "{" || keyName == "}" || keyName == "="))
                return fail("key name expected");
            if (keyName.find('\\') != std::string::npos)
                return fail("key name '" + keyName + "' holds a backslash");
            bool hasDefault = false;
            RegistryValue defaultValue;
            if (peekWord("="))
            {
                // Cannot fail here, since peekWord has just seen the equals sign.
                expectWord("=");
                if (!value(defaultValue))
                    return false;
                hasDefault = true;
            }
            const bool hasBlock = peekWord("{");
            if (hasBlock)
                expectWord("{");

            RegistryKey* key = nullptr;
            Mode blockMode = mode;
            // Everything below a Delete entry, a key absent while unregistering, or a skipped
            // block is only parsed; on registration Delete removes the key first.
            if (deleteKey || !parent || mode == Mode::Skip)
            {
                // Delete removes the key on registration and writes nothing below it.
                if (deleteKey && parent && mode == Mode::Register)
                    parent->removeChild(keyName);
                blockMode = Mode::Skip;
            }
            else if (mode == Mode::Register)
            {
                // Removing before opening makes openOrCreate build a fresh key, so nothing old
                // below it survives.
                if (forceRemove)
                    parent->removeChild(keyName);
                key = &parent->openOrCreate(keyName);
                if (hasDefault)
                    key->values[""] = defaultValue;
            }
            else
            {
                // Unregistering only looks the key up; a missing key leaves key null and its block
                // is walked in Skip mode by the next step.
                key = parent->child(keyName);
            }
            if (hasBlock && !entries(key, blockMode))
                return false;
            // Runs after the key's own block, so children are removed first and a parent emptied
            // by them can go too; the key is removed even if values are left in it, and parent is
            // non-null whenever key is.
            if (mode == Mode::Unregister && key && !deleteKey && !noRemove && key->subkeys.empty())
                parent->removeChild(keyName);
        }
    }

    const std::string& text;
    MemoryRegistry& registry;
    // Byte offset of the next unread character, also quoted in error messages.
    std::size_t position = 0;
    std::string error;
};

} // namespace

// Doubling quotes lets the path sit inside a quoted token: O'Brien becomes O''Brien.
void Registrar::addModuleReplacements(const std::string& modulePath)
{
    std::string escaped;
    for (char c : modulePath)
    {
        escaped += c;
        if (c == '\'')
            escaped += '\'';
    }
    addReplacement("MODULE", escaped);
    addReplacement("MODULE_RAW", modulePath);
}

// Copies the script, replacing each %NAME% by its value with names matched ignoring case; "%%"
// gives one percent sign and an unknown or unclosed name stops with an error.
bool Registrar::preprocess(const std::string& script, std::string& out, std::string& error) const
{
    out.clear();
    for (std::size_t i = 0; i < script.size(); ++i)
    {
        if (script[i] != '%')
        {
            out += script[i];
            continue;
        }
        const std::size_t close = script.find('%', i + 1);
        if (close == std::string::npos)
        {
            error = "'%' without its closing '%' at offset " + std::to_string(i);
            return false;
        }
        const std::string name = script.substr(i + 1, close - i - 1);
        if (name.empty())
        {
            out += '%';
        }
        else
        {
            const auto found = replacements.find(name);
            if (found == replacements.end())
            {
                error = "no replacement for %" + name + "%";
                return false;
            }
            out += found->second;
        }
        // Moves past the closing percent sign, so replaced text is never scanned for more percent
        // signs.
        i = close;
    }
    return true;
}

// The expanded text lives until the runner is done, which its reference to the script needs.
bool Registrar::run(const std::string& script, MemoryRegistry& registry, Mode mode, std::string& error) const
{
    std::string expanded;
    if (!preprocess(script, expanded, error))
        return false;
    ScriptRunner runner(expanded, registry);
    return runner.run(mode == Mode::Register ? ScriptRunner::Mode::Register : ScriptRunner::Mode::Unregister, error);
}

} // namespace winres
