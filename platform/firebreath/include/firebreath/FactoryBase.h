#ifndef FIREBREATH_FACTORYBASE_H
#define FIREBREATH_FACTORYBASE_H

#include <firebreath/APITypes.h>

#include <string>

namespace FB {

// What the browser is told about the plug-in library: its name and its MIME description
// (entries "type:extensions:description", each ended by ";").
struct PluginIdentity
{
    std::string name;
    std::string mimeDescription;
};

// Makes the plug-in objects of the library.
class FactoryBase : public std::enable_shared_from_this<FactoryBase>
{
public:
    virtual ~FactoryBase() {}

    virtual PluginCorePtr createPlugin(const std::string& mimetype) = 0;
    // Called once when the browser initialises the library, and once when it shuts it down.
    virtual void globalPluginInitialize() {}
    virtual void globalPluginDeinitialize() {}

    virtual std::string getPluginName();
    virtual std::string getMIMEDescription();
    // The description part of the MIME description's entry for the type; "Unknown Description"
    // for a type it lacks.
    virtual std::string getPluginDescription(const std::string& mimetype);
    // The first MIME type of the MIME description ("" when there is none).
    std::string getDefaultMimeType();
};

// Defined by the plug-in library: its name and MIME description.
const PluginIdentity& getPluginIdentity();

} // namespace FB

// Defined by the plug-in library: its one factory, made on first use.
FB::FactoryBasePtr getFactoryInstance();

#endif
