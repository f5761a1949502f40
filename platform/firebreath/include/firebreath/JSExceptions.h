#ifndef FIREBREATH_JSEXCEPTIONS_H
#define FIREBREATH_JSEXCEPTIONS_H

#include <stdexcept>
#include <string>

namespace FB {

// Any error a script call raises: the page sees it as a script exception with this message.
struct script_error : std::runtime_error
{
    explicit script_error(const std::string& message) : std::runtime_error(message) {}
};

// Wrong number or kind of arguments for a script method.
struct invalid_arguments : script_error
{
    invalid_arguments() : script_error("Invalid Arguments") {}
    explicit invalid_arguments(const std::string& message) : script_error(message) {}
};

// A value that cannot be converted to the type a method or property wants.
struct bad_variant_cast : script_error
{
    explicit bad_variant_cast(const std::string& message) : script_error(message) {}
};

// A method or property the scripting object does not have.
struct invalid_member : script_error
{
    explicit invalid_member(const std::string& name) : script_error("No such member: " + name) {}
};

// A scripting object whose plug-in is gone.
struct object_invalidated : script_error
{
    object_invalidated() : script_error("This object is no longer valid") {}
};

} // namespace FB

#endif
