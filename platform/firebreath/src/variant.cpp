/*
 * Conversions between the kit's variant and plain types. The typed getters return the held
 * alternative or throw bad_variant_cast. The detail::convert functions coerce across types: empty
 * and null become false, zero, empty text or a null pointer, and text must parse as one whole
 * number. Numbers print in the fewest digits that read back exactly, and integer targets are
 * range-checked after truncation toward zero.
 */
#include <firebreath/variant.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace FB {

namespace {

// Strips isspace characters from both ends, and all-blank text gives the empty string. The cast to
// unsigned char keeps isspace defined for bytes above 127.
std::string trimmed(const std::string& s)
{
    std::string::size_type begin = 0;
    std::string::size_type end = s.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(s[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(s[end - 1])))
        --end;
    return s.substr(begin, end - begin);
}

std::string lowered(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

[[noreturn]] void cannotConvert(const variant& v, const char* wanted)
{
    throw bad_variant_cast("Cannot convert " + v.typeName() + " to " + wanted);
}

// A whole text as a number; false when the text is not exactly one number.
bool parseNumber(const std::string& text, double& out)
{
    const std::string t = trimmed(text);
    if (t.empty())
        return false;
    const std::string l = lowered(t);
    // Any text containing "nan" is refused, so "NaN" and "nan(1)" do not parse, while "inf" still
    // parses through strtod.
    if (l.find("nan") != std::string::npos)
        return false;
    errno = 0;
    char* end = 0;
    const double d = std::strtod(t.c_str(), &end);
    // The whole trimmed text must be used up: "12px" stops at 'p' and fails, while " 12 " gives
    // 12.
    if (end != t.c_str() + t.size())
        return false;
    out = d;
    return true;
}

// A number as text: integral values without a fraction, others with the fewest digits that
// read back as the same double.
std::string numberText(double d)
{
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d > 0 ? "Infinity" : "-Infinity";
    if (d == 0.0)
        return "0";
    char buffer[64];
    // The first precision that reads back equal wins. 0.1 prints "0.1" at 15 digits, while 0.1+0.2
    // needs 17 and prints "0.30000000000000004". %g drops trailing zeros, so 5.0 prints "5".
    for (int precision = 15; precision <= 17; ++precision)
    {
        std::snprintf(buffer, sizeof(buffer), "%.*g", precision, d);
        if (std::strtod(buffer, 0) == d)
            break;
    }
    return buffer;
}

// Shared coercion for the numeric targets: empty and null give 0, true gives 1, text must parse
// whole, and objects and APIs throw naming wanted.
double asDouble(const variant& v, const char* wanted)
{
    switch (v.type())
    {
    case variant::Empty:
    case variant::Null:
        return 0.0;
    case variant::Boolean:
        return v.getBool() ? 1.0 : 0.0;
    case variant::Integer:
        return v.getInt();
    case variant::Double:
        return v.getDouble();
    case variant::String:
    {
        double d = 0.0;
        if (!parseNumber(v.getString(), d))
            throw bad_variant_cast("Cannot convert the text \"" + v.getString() + "\" to " + wanted);
        return d;
    }
    default:
        cannotConvert(v, wanted);
    }
}

} // namespace

variant::variant(const char* s)
{
    if (s)
        _value = std::string(s);
    else
        _value = FBNull();
}

std::string variant::typeName() const
{
    // The order must follow the alternatives of _value, since index() picks the name; index 3
    // gives "int".
    static const char* const names[] = {"undefined", "null", "bool", "int", "double", "string", "object", "api"};
    return names[_value.index()];
}

bool variant::operator==(const variant& other) const
{
    // Equality needs the same alternative, so int 1 and double 1.0 are unequal.
    return _value == other._value;
}

bool variant::getBool() const
{
    if (const bool* b = std::get_if<bool>(&_value))
        return *b;
    cannotConvert(*this, "bool");
}

int variant::getInt() const
{
    if (const int* i = std::get_if<int>(&_value))
        return *i;
    cannotConvert(*this, "int");
}

double variant::getDouble() const
{
    if (const double* d = std::get_if<double>(&_value))
        return *d;
    cannotConvert(*this, "double");
}

const std::string& variant::getString() const
{
    if (const std::string* s = std::get_if<std::string>(&_value))
        return *s;
    cannotConvert(*this, "string");
}

JSObjectPtr variant::getObject() const
{
    if (const JSObjectPtr* o = std::get_if<JSObjectPtr>(&_value))
        return *o;
    cannotConvert(*this, "object");
}

JSAPIPtr variant::getAPI() const
{
    if (const JSAPIPtr* a = std::get_if<JSAPIPtr>(&_value))
        return *a;
    cannotConvert(*this, "api");
}

namespace detail {

bool convert(const variant& v, type_tag<bool>)
{
    switch (v.type())
    {
    case variant::Empty:
    case variant::Null:
        return false;
    case variant::Boolean:
        return v.getBool();
    case variant::Integer:
        return v.getInt() != 0;
    case variant::Double:
        return v.getDouble() != 0.0 && !std::isnan(v.getDouble());
    case variant::String:
    {
        // Text is lowered and trimmed: " TRUE " is true, "" is false, "0.0" is false, "2" is true
        // and "yes" throws. A NaN double is false.
        const std::string t = lowered(trimmed(v.getString()));
        if (t == "true")
            return true;
        if (t == "false" || t.empty())
            return false;
        double d = 0.0;
        if (parseNumber(t, d))
            return d != 0.0;
        throw bad_variant_cast("Cannot convert the text \"" + v.getString() + "\" to bool");
    }
    default:
        cannotConvert(v, "bool");
    }
}

std::int64_t convertInteger(const variant& v, std::int64_t lowest, std::int64_t highest, const char* typeName)
{
    // Integers are range-checked as they are. Other types go through asDouble and truncate toward
    // zero, so "3.9" gives 3 and -2.7 gives -2. A value of 300 throws against the range -128 to
    // 127.
    if (v.type() == variant::Integer)
    {
        const std::int64_t i = v.getInt();
        if (i < lowest || i > highest)
            throw bad_variant_cast("The number " + std::to_string(i) + " does not fit " + typeName);
        return i;
    }
    const double d = std::trunc(asDouble(v, typeName));
    if (!std::isfinite(d) || d < static_cast<double>(lowest) || d > static_cast<double>(highest))
        throw bad_variant_cast("The number " + numberText(d) + " does not fit " + typeName);
    return static_cast<std::int64_t>(d);
}

std::uint64_t convertUnsigned64(const variant& v)
{
    const double d = std::trunc(asDouble(v, "unsigned int"));
    // The 2^64 bound is exclusive. -0.5 truncates to -0.0, which passes the check and gives 0.
    if (!std::isfinite(d) || d < 0.0 || d >= 18446744073709551616.0)
        throw bad_variant_cast("The number " + numberText(d) + " does not fit unsigned int");
    return static_cast<std::uint64_t>(d);
}

double convert(const variant& v, type_tag<double>)
{
    return asDouble(v, "double");
}

float convert(const variant& v, type_tag<float>)
{
    return static_cast<float>(asDouble(v, "float"));
}

std::string convert(const variant& v, type_tag<std::string>)
{
    switch (v.type())
    {
    case variant::Empty:
    case variant::Null:
        return std::string();
    case variant::Boolean:
        return v.getBool() ? "true" : "false";
    case variant::Integer:
        // Integers print through to_string and doubles through numberText, so 2.0 gives "2".
        // Objects and APIs throw.
        return std::to_string(v.getInt());
    case variant::Double:
        return numberText(v.getDouble());
    case variant::String:
        return v.getString();
    default:
        cannotConvert(v, "string");
    }
}

JSObjectPtr convert(const variant& v, type_tag<JSObjectPtr>)
{
    switch (v.type())
    {
    case variant::Empty:
    case variant::Null:
        // Empty and null give a null pointer instead of throwing.
        return JSObjectPtr();
    case variant::Object:
        return v.getObject();
    default:
        cannotConvert(v, "object");
    }
}

JSAPIPtr convert(const variant& v, type_tag<JSAPIPtr>)
{
    switch (v.type())
    {
    case variant::Empty:
    case variant::Null:
        return JSAPIPtr();
    case variant::API:
        return v.getAPI();
    default:
        cannotConvert(v, "api");
    }
}

} // namespace detail

} // namespace FB
