#ifndef FIREBREATH_METHODCONVERTER_H
#define FIREBREATH_METHODCONVERTER_H

#include <firebreath/APITypes.h>
#include <firebreath/JSExceptions.h>
#include <firebreath/variant.h>

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace FB {

namespace detail {

template <class Arg>
typename std::decay<Arg>::type argumentAt(const VariantList& args, std::size_t index)
{
    static const variant missing;
    return (index < args.size() ? args[index] : missing).template convert_cast<typename std::decay<Arg>::type>();
}

// Checks the count and converts the arguments left to right, before the call.
template <class... Args, std::size_t... I>
std::tuple<typename std::decay<Args>::type...> convertArguments(const VariantList& args, std::index_sequence<I...>)
{
    const std::size_t expected = sizeof...(Args);
    if (expected > 0 && args.size() > expected)
        throw invalid_arguments("Too many arguments, expected " + std::to_string(expected) + ".");
    // Braced initialisation evaluates the conversions in order.
    return std::tuple<typename std::decay<Args>::type...>{argumentAt<Args>(args, I)...};
}

template <class R>
struct resultOf
{
    template <class F, class Tuple>
    static variant call(F&& f, Tuple&& t)
    {
        return variant(std::apply(std::forward<F>(f), std::forward<Tuple>(t)));
    }
};

template <>
struct resultOf<void>
{
    template <class F, class Tuple>
    static variant call(F&& f, Tuple&& t)
    {
        std::apply(std::forward<F>(f), std::forward<Tuple>(t));
        return variant();
    }
};

} // namespace detail

// A script method calling obj->method with the page's arguments converted to its parameter
// types. A method with N parameters (N at least 1) called with more than N arguments throws
// FB::invalid_arguments ("Too many arguments, expected N."); missing arguments are undefined and
// go through the same conversion; a method without parameters ignores any arguments. A parameter
// of type FB::variant receives the page's value unchanged.
template <class C, class R, class... Args>
CallMethodFunctor make_method(C* obj, R (C::*method)(Args...))
{
    return [obj, method](const VariantList& args) -> variant {
        auto converted = detail::convertArguments<Args...>(args, std::index_sequence_for<Args...>());
        auto call = [obj, method](auto&&... a) -> R { return (obj->*method)(a...); };
        return detail::resultOf<R>::call(call, converted);
    };
}

template <class C, class R, class... Args>
CallMethodFunctor make_method(C* obj, R (C::*method)(Args...) const)
{
    return [obj, method](const VariantList& args) -> variant {
        auto converted = detail::convertArguments<Args...>(args, std::index_sequence_for<Args...>());
        auto call = [obj, method](auto&&... a) -> R { return (obj->*method)(a...); };
        return detail::resultOf<R>::call(call, converted);
    };
}

// A property getter (and setter) on obj; the setter receives the value converted to its type.
template <class C, class R>
GetPropFunctor make_property(C* obj, R (C::*getter)())
{
    return [obj, getter]() -> variant { return variant((obj->*getter)()); };
}

template <class C, class R>
GetPropFunctor make_property(C* obj, R (C::*getter)() const)
{
    return [obj, getter]() -> variant { return variant((obj->*getter)()); };
}

template <class C, class A>
SetPropFunctor make_setter(C* obj, void (C::*setter)(A))
{
    return [obj, setter](const variant& value) {
        (obj->*setter)(value.template convert_cast<typename std::decay<A>::type>());
    };
}

} // namespace FB

#endif
