#ifndef FIREBREATH_VARIANT_H
#define FIREBREATH_VARIANT_H

#include <firebreath/APITypes.h>
#include <firebreath/JSExceptions.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

namespace FB {

// The "undefined" and "null" values of a page script.
struct FBVoid
{
};
struct FBNull
{
    bool operator==(const FBNull&) const { return true; }
};

// A value passed between the page and the plug-in: undefined, null, a boolean, an integer, a
// double, a UTF-8 text, a page object (JSObject) or one of the plug-in's scripting objects (JSAPI).
//
// convert_cast<T>() converts the way script methods expect:
//   - undefined and null give the type's empty value ("", false, 0, 0.0, a null pointer);
//   - numbers and booleans convert to each other and to text ("true", "5", "2.5");
//   - text converts to a number when the whole text (blanks around it aside) is one, and to a
//     boolean when it is "true"/"false" (any case), "0"/"1" or a number;
//   - a number converts to an integer type by dropping its fraction, when it fits;
//   - everything else throws FB::bad_variant_cast, which the page sees as a script exception.
class variant
{
public:
    enum Type { Empty, Null, Boolean, Integer, Double, String, Object, API };

    variant() {}
    variant(FBVoid) {}
    variant(FBNull) : _value(FBNull()) {}
    variant(bool b) : _value(b) {}
    variant(const char* s);
    variant(const std::string& s) : _value(s) {}
    variant(std::string&& s) : _value(std::move(s)) {}

    template <class T, typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value, int>::type = 0>
    variant(T v)
    {
        // Integers that do not fit an int travel as doubles, as page numbers do.
        const bool fits = std::is_signed<T>::value
                              ? (static_cast<std::int64_t>(v) >= std::numeric_limits<int>::min() &&
                                 static_cast<std::int64_t>(v) <= std::numeric_limits<int>::max())
                              : static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(std::numeric_limits<int>::max());
        if (fits)
            _value = static_cast<int>(v);
        else
            _value = static_cast<double>(v);
    }

    template <class T, typename std::enable_if<std::is_floating_point<T>::value, int>::type = 0>
    variant(T v) : _value(static_cast<double>(v))
    {
    }

    // A page object; a null pointer gives null.
    template <class T, typename std::enable_if<std::is_convertible<T*, JSObject*>::value, int>::type = 0>
    variant(const std::shared_ptr<T>& object)
    {
        if (object)
            _value = JSObjectPtr(object);
        else
            _value = FBNull();
    }

    // One of the plug-in's scripting objects; a null pointer gives null.
    template <class T, typename std::enable_if<std::is_convertible<T*, JSAPI*>::value, int>::type = 0>
    variant(const std::shared_ptr<T>& api)
    {
        if (api)
            _value = JSAPIPtr(api);
        else
            _value = FBNull();
    }

    Type type() const { return static_cast<Type>(_value.index()); }
    bool empty() const { return type() == Empty; }
    bool is_null() const { return type() == Null; }
    // The name of the held type, for messages ("undefined", "null", "bool", "int", "double",
    // "string", "object", "api").
    std::string typeName() const;

    template <class T>
    T convert_cast() const;

    bool operator==(const variant& other) const;
    bool operator!=(const variant& other) const { return !(*this == other); }

    // Direct access when the type is known; throws bad_variant_cast otherwise.
    bool getBool() const;
    int getInt() const;
    double getDouble() const;
    const std::string& getString() const;
    JSObjectPtr getObject() const;
    JSAPIPtr getAPI() const;

private:
    std::variant<std::monostate, FBNull, bool, int, double, std::string, JSObjectPtr, JSAPIPtr> _value;
};

namespace detail {

template <class T>
struct type_tag
{
};

bool convert(const variant& v, type_tag<bool>);
std::int64_t convertInteger(const variant& v, std::int64_t lowest, std::int64_t highest, const char* typeName);
std::uint64_t convertUnsigned64(const variant& v);
double convert(const variant& v, type_tag<double>);
float convert(const variant& v, type_tag<float>);
std::string convert(const variant& v, type_tag<std::string>);
JSObjectPtr convert(const variant& v, type_tag<JSObjectPtr>);
JSAPIPtr convert(const variant& v, type_tag<JSAPIPtr>);
inline variant convert(const variant& v, type_tag<variant>) { return v; }

template <class T>
typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value, T>::type
convertNumber(const variant& v)
{
    if (std::is_unsigned<T>::value && sizeof(T) == sizeof(std::uint64_t))
        return static_cast<T>(convertUnsigned64(v));
    return static_cast<T>(convertInteger(v, static_cast<std::int64_t>(std::numeric_limits<T>::lowest()),
                                         static_cast<std::int64_t>(std::numeric_limits<T>::max()),
                                         std::is_signed<T>::value ? "int" : "unsigned int"));
}

template <class T>
struct converter
{
    static T get(const variant& v) { return convert(v, type_tag<T>()); }
};

template <>
struct converter<int>
{
    static int get(const variant& v) { return convertNumber<int>(v); }
};
template <>
struct converter<unsigned int>
{
    static unsigned int get(const variant& v) { return convertNumber<unsigned int>(v); }
};
template <>
struct converter<long>
{
    static long get(const variant& v) { return convertNumber<long>(v); }
};
template <>
struct converter<unsigned long>
{
    static unsigned long get(const variant& v) { return convertNumber<unsigned long>(v); }
};
template <>
struct converter<long long>
{
    static long long get(const variant& v) { return convertNumber<long long>(v); }
};
template <>
struct converter<short>
{
    static short get(const variant& v) { return convertNumber<short>(v); }
};

// Shared pointers to a class derived from JSAPI or JSObject: the object of that class, else an error.
template <class T>
struct converter<std::shared_ptr<T> >
{
    static std::shared_ptr<T> get(const variant& v)
    {
        typedef typename std::conditional<std::is_convertible<T*, JSObject*>::value, JSObjectPtr, JSAPIPtr>::type Base;
        Base base = convert(v, type_tag<Base>());
        if (!base)
            return std::shared_ptr<T>();
        std::shared_ptr<T> derived = std::dynamic_pointer_cast<T>(base);
        if (!derived)
            throw bad_variant_cast("Cannot convert the object to the wanted class");
        return derived;
    }
};

} // namespace detail

template <class T>
T variant::convert_cast() const
{
    return detail::converter<typename std::decay<T>::type>::get(*this);
}

} // namespace FB

#endif
