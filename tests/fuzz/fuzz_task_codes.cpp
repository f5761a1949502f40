// Task codes ("1.2.10"): the order of the schedule's tasks must be a strict weak order, or the
// map that holds them misbehaves.
#include <bim/ProgressControl.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string::size_type first = text.find('\n');
    const std::string::size_type second = first == std::string::npos ? first : text.find('\n', first + 1);
    const std::string a = text.substr(0, first);
    const std::string b = first == std::string::npos ? std::string() : text.substr(first + 1, second - first - 1);
    const std::string c = second == std::string::npos ? std::string() : text.substr(second + 1);

    const ProgressControl::wbsLess less;
    if (less(a, a) || less(b, b))
        __builtin_trap();   // irreflexive
    if (less(a, b) && less(b, a))
        __builtin_trap();   // asymmetric
    if (less(a, b) && less(b, c) && !less(a, c))
        __builtin_trap();   // transitive
    const bool equivalentAB = !less(a, b) && !less(b, a);
    const bool equivalentBC = !less(b, c) && !less(c, b);
    if (equivalentAB && equivalentBC && (less(a, c) || less(c, a)))
        __builtin_trap();   // equivalence is transitive
    return 0;
}
