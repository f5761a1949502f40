// The plug-in's Windows resources as the resource compiler built them: the version block, string
// 100, the registry scripts 101 and 103 and the type library TYPELIB 1, all read back from the
// compiled resource object (and the .res beside it), never from the source text. Skipped when
// the mingw-w64 resource tools were not installed at configure time.
#include "ByteReader.h"
#include "ResourceFile.h"
#include "TypeLibrary.h"
#include "VersionInfo.h"

#include <PluginFactory.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace winres;

namespace {

// Windows language identifier 1033 is 0x0409 in hex; it is half of the string table key "040904B0"
// checked below.
const uint16_t EnglishUnitedStates = 1033;
const char* const ControlClassId = "{08CFBD25-86A3-4DB0-ABB5-5280A92427A8}";
const char* const LibraryId = "{3712C57D-08B9-4492-A4EC-3E298505EABC}";

#ifdef LUMORA_RESOURCE_OBJECT
const char* const ResourceObject = LUMORA_RESOURCE_OBJECT;
const char* const ResourceFileRes = LUMORA_RESOURCE_FILE;
const char* const BuiltTypeLibrary = LUMORA_TYPE_LIBRARY;
#define REQUIRE_RESOURCES()
#else
const char* const ResourceObject = "";
const char* const ResourceFileRes = "";
const char* const BuiltTypeLibrary = "";
// GTEST_SKIP inside SetUp ends the fixture setup and marks the test skipped, so no test body runs
// when the resources were not built.
#define REQUIRE_RESOURCES() GTEST_SKIP() << "mingw-w64 widl/windres were not found: the Windows resources are not built"
#endif

// Reads a file from the plug-in source directory as raw bytes. EXPECT_TRUE is used rather than
// ASSERT_TRUE because gtest's fatal assertions need a void function, and this one returns the
// text.
std::string sourceFile(const std::string& name)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(readWholeFile(std::string(LUMORA_SOURCE_DIR) + "/plugin/" + name, bytes)) << name;
    return std::string(bytes.begin(), bytes.end());
}

class CompiledResources : public testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_RESOURCES();
        std::string error;
        // A fatal failure here stops the test before its body runs, so the body never works on a
        // half-loaded ResourceFile.
        ASSERT_TRUE(resources.load(ResourceObject, error)) << ResourceObject << ": " << error;
    }

    // Looks up a resource by type and name and records a non-fatal failure if it is absent. It
    // then returns a shared empty static Resource, so the caller's checks fail on empty data
    // instead of dereferencing null.
    const Resource& require(const ResourceId& type, const ResourceId& name)
    {
        const Resource* found = resources.find(type, name);
        static const Resource none;
        EXPECT_TRUE(found) << "resource " << type.describe() << " " << name.describe() << " is missing";
        return found ? *found : none;
    }

    // Parses the TYPELIB 1 resource and returns the library by value. A parse failure is only
    // recorded, so tests that use the result go on and fail on its contents.
    TypeLibrary typeLibrary()
    {
        TypeLibrary library;
        std::string error;
        const Resource& resource = require(ResourceId::fromText("TYPELIB"), ResourceId::fromNumber(1));
        EXPECT_TRUE(library.parse(resource.data, error)) << error;
        return library;
    }

    ResourceFile resources;
};

} // namespace

TEST_F(CompiledResources, EveryResourceIsUsEnglish)
{
    // Five entries: the string 100 lives in a single string block resource, next to the version
    // block, the two REGISTRY scripts and TYPELIB 1.
    ASSERT_EQ(resources.resources().size(), 5u) << "version block, one string block, REGISTRY 101 and 103, TYPELIB 1";
    for (const Resource& resource : resources.resources())
        EXPECT_EQ(resource.language, EnglishUnitedStates) << resource.type.describe() << " " << resource.name.describe();
}

TEST_F(CompiledResources, VersionBlockHoldsEveryField)
{
    VersionInfo info;
    std::string error;
    // VersionInfo parses the raw VS_VERSIONINFO bytes of version resource 1. A fatal failure stops
    // the test because every check below reads from info.
    ASSERT_TRUE(info.parse(require(ResourceId::fromNumber(ResourceTypeVersion), ResourceId::fromNumber(1)).data, error))
        << error;

    ASSERT_EQ(info.translations().size(), 1u);
    EXPECT_EQ(info.translations()[0].first, EnglishUnitedStates);
    EXPECT_EQ(info.translations()[0].second, 1200) << "Unicode strings";
    ASSERT_EQ(info.stringTables().size(), 1u);
    // The one string table's key is reused for each value lookup below.
    const std::string table = info.stringTables().begin()->first;
    std::string upper = table;
    // Uppercasing makes the comparison independent of the hex digit case the compiler wrote. The
    // key joins the language 1033 (0x0409) with the code page 1200 (0x04B0).
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(upper, "040904B0") << "string table of language 1033, code page 1200";

    struct Field { const char* key; const char* value; };
    const Field fields[] = {
        {"CompanyName", "Qorin"},          {"FileDescription", "Lumora viewer"},
        {"FileVersion", "1.0.0.0"},        {"InternalName", "nplumora"},
        {"OriginalFilename", "nplumora"},  {"ProductName", "Lumora"},
        {"ProductVersion", "1.0.0.0"},     {"FileExtents", ""},
        {"FileOpenName", "Lumora"},        {"MIMEType", "application/x-lumora"},
    };
    // Each listed key must be present with exactly this text. LegalCopyright is checked separately
    // below, only for containing the company name.
    for (const Field& field : fields)
    {
        std::string value;
        EXPECT_TRUE(info.value(table, field.key, value)) << field.key << " is missing";
        EXPECT_EQ(value, field.value) << field.key;
    }
    std::string legal;
    EXPECT_TRUE(info.value(table, "LegalCopyright", legal));
    EXPECT_NE(legal.find("Qorin"), std::string::npos) << "legal notice: " << legal;
    // Eleven is the ten fields in the table plus LegalCopyright, so any extra key fails this
    // count.
    EXPECT_EQ(info.stringTables().begin()->second.size(), 11u) << "the eleven fields and no others";

    EXPECT_EQ(info.fixed().fileVersionMS, 0x00010000u);
    EXPECT_EQ(info.fixed().fileVersionLS, 0u);
    EXPECT_EQ(info.fixed().productVersionMS, 0x00010000u);
    EXPECT_EQ(info.fixed().productVersionLS, 0u);
    EXPECT_EQ(info.fixed().fileType, 2u) << "a dynamic-link library";
    EXPECT_EQ(info.fixed().fileFlags, 0u) << "neither debug nor pre-release";
}

TEST_F(CompiledResources, VersionBlockAgreesWithTheNpapiIdentity)
{
    // Browsers that find the library through its version block must see what NP_GetMIMEDescription says.
    VersionInfo info;
    std::string error;
    ASSERT_TRUE(info.parse(require(ResourceId::fromNumber(ResourceTypeVersion), ResourceId::fromNumber(1)).data, error));
    // Map at() throws if a key is missing, which gtest reports as a failure of this test.
    const auto& fields = info.stringTables().begin()->second;
    const std::string mimeType = getFactoryInstance()->getDefaultMimeType();
    EXPECT_EQ(fields.at("MIMEType"), mimeType);
    EXPECT_EQ(fields.at("FileDescription"), getFactoryInstance()->getPluginDescription(mimeType));
    EXPECT_EQ(fields.at("ProductName"), getFactoryInstance()->getPluginName());
    // The NPAPI description has the form "type:extensions:description;". The empty middle field
    // gives the double colon.
    EXPECT_EQ(FB::getPluginIdentity().mimeDescription, fields.at("MIMEType") + "::" + fields.at("FileDescription") + ";")
        << "one MIME type, no file extension";
}

TEST_F(CompiledResources, StringHundredIsTheProjectName)
{
    std::string text;
    // String ids are stored in blocks of 16. Id 100 falls in the block for ids 96 to 111.
    ASSERT_TRUE(resources.string(100, text));
    EXPECT_EQ(text, "nplumora");
    // Ids 96, 99, 101 and 111 share 100's block, and 112 starts the next one. All must be absent,
    // so the block holds only string 100.
    for (unsigned other : {96u, 99u, 101u, 111u, 112u})
        EXPECT_FALSE(resources.string(other, text)) << "string " << other << " = \"" << text << "\"";
}

TEST_F(CompiledResources, RegistryScriptsAreTheSourceScripts)
{
    const Resource& module = require(ResourceId::fromText("REGISTRY"), ResourceId::fromNumber(101));
    const Resource& control = require(ResourceId::fromText("REGISTRY"), ResourceId::fromNumber(103));
    // The compiled script must equal the source .rgs file byte for byte.
    EXPECT_EQ(std::string(module.data.begin(), module.data.end()), sourceFile("nplumora_module.rgs"));
    EXPECT_EQ(std::string(control.data.begin(), control.data.end()), sourceFile("nplumora_control.rgs"));
    // Only ids 101 and 103 are registry scripts. 102 must not be present.
    EXPECT_FALSE(resources.find(ResourceId::fromText("REGISTRY"), ResourceId::fromNumber(102)));
}

TEST_F(CompiledResources, TypeLibraryIsTheBuiltOne)
{
    std::vector<uint8_t> built;
    ASSERT_TRUE(readWholeFile(BuiltTypeLibrary, built));
    // The vectors are compared with == inside EXPECT_TRUE, so a failure does not print both byte
    // dumps.
    EXPECT_TRUE(require(ResourceId::fromText("TYPELIB"), ResourceId::fromNumber(1)).data == built);
}

TEST_F(CompiledResources, TypeLibraryNamesLumoraLibAndItsFiveEntries)
{
    const TypeLibrary library = typeLibrary();
    EXPECT_EQ(library.name(), "LumoraLib");
    EXPECT_EQ(library.majorVersion(), 1);
    EXPECT_EQ(library.minorVersion(), 0);
    EXPECT_EQ(library.helpString(), "Lumora 1.0 Type Library");
    EXPECT_EQ(library.guid(), LibraryId) << "the library identifier is chosen once";

    // The identifiers were chosen once: a change would orphan every machine's registration.
    struct Entry { const char* name; TypeKind kind; const char* help; const char* guid; };
    const Entry entries[] = {
        {"IFBControl", TypeKind::Dispatch, "Lumora Control Interface", "{7AE4C330-39B8-4C3A-9FD8-1BD0905645C2}"},
        {"IFBComJavascriptObject", TypeKind::Interface, "Lumora IComJavascriptObject Interface",
         "{E75DA223-63DD-4004-8375-E816788BF6F8}"},
        {"IFBComEventSource", TypeKind::Dispatch, "Lumora IFBComEventSource Interface",
         "{79E974BC-3B99-426C-AB61-99237BF3F929}"},
        {"FBControl0", TypeKind::CoClass, "Lumora Control Class", ControlClassId},
        {"FBComJavascriptObject", TypeKind::CoClass, "Lumora ComJavascriptObject Class",
         "{74200DA5-6413-415D-8331-B40D5A870DDF}"},
    };
    for (const Entry& expected : entries)
    {
        const TypeInfoEntry* entry = library.find(expected.name);
        ASSERT_TRUE(entry) << expected.name << " is missing";
        EXPECT_EQ(entry->kind, expected.kind) << expected.name;
        EXPECT_EQ(entry->helpString, expected.help) << expected.name;
        EXPECT_EQ(entry->guid, expected.guid) << expected.name;
    }
    // The two interfaces checked in the next test are carried in the library, not imported, and
    // bring the count to seven.
    EXPECT_EQ(library.types().size(), 7u) << "the five entries, IDispatchEx and IServiceProvider";
    EXPECT_EQ(library.find("FBControl0")->guid, ControlClassId) << "the class the registry scripts register";
    // find is dereferenced without a check. The loop above has already asserted that both entries
    // exist.
    EXPECT_TRUE(library.find("IFBControl")->typeFlags & 0x40) << "the control's interface is dual";
}

TEST_F(CompiledResources, TypeLibraryCarriesIDispatchExAndIServiceProvider)
{
    const TypeLibrary library = typeLibrary();
    const TypeInfoEntry* dispatchEx = library.find("IDispatchEx");
    const TypeInfoEntry* serviceProvider = library.find("IServiceProvider");
    ASSERT_TRUE(dispatchEx);
    ASSERT_TRUE(serviceProvider);
    EXPECT_EQ(dispatchEx->guid, "{A6EF9860-C720-11D0-9337-00A0C90DCAA9}");
    EXPECT_EQ(dispatchEx->functionCount, 8);
    EXPECT_EQ(serviceProvider->guid, "{6D5140C1-7436-11CE-8034-00AA006009FA}");
    EXPECT_EQ(serviceProvider->functionCount, 1);

    // IDispatch and IUnknown are referred to in the OLE Automation library, not carried.
    EXPECT_FALSE(library.find("IDispatch"));
    EXPECT_FALSE(library.find("IUnknown"));
    // stdole2.tlb must be the only imported library. IDispatch and IUnknown bases are resolved
    // through it.
    EXPECT_EQ(library.importFiles(), std::vector<std::string>{"stdole2.tlb"});
    ASSERT_TRUE(dispatchEx->hasBase);
    EXPECT_TRUE(dispatchEx->base.imported);
    EXPECT_EQ(dispatchEx->base.guid, "{00020400-0000-0000-C000-000000000046}") << "IDispatch";
    EXPECT_EQ(serviceProvider->base.guid, "{00000000-0000-0000-C000-000000000046}") << "IUnknown";

    const TypeInfoEntry* scripting = library.find("IFBComJavascriptObject");
    ASSERT_TRUE(scripting && scripting->hasBase);
    // A base that is not imported is a type defined in this same library, here the carried
    // IDispatchEx.
    EXPECT_FALSE(scripting->base.imported);
    EXPECT_EQ(scripting->base.name, "IDispatchEx");
}

TEST_F(CompiledResources, ClassesImplementTheirInterfacesAndEvents)
{
    const TypeLibrary library = typeLibrary();
    struct Class { const char* name; const char* defaultInterface; };
    for (const Class& expected : {Class{"FBControl0", "IFBControl"}, Class{"FBComJavascriptObject", "IFBComJavascriptObject"}})
    {
        const TypeInfoEntry* entry = library.find(expected.name);
        ASSERT_TRUE(entry);
        // Order matters. Index 0 must be the default interface and index 1 the event source. Flag
        // 1 is the default bit, and 3 adds the source bit.
        ASSERT_EQ(entry->implemented.size(), 2u) << expected.name;
        EXPECT_EQ(entry->implemented[0].name, expected.defaultInterface);
        EXPECT_EQ(entry->implemented[0].flags, 1) << "default";
        EXPECT_EQ(entry->implemented[1].name, "IFBComEventSource");
        EXPECT_EQ(entry->implemented[1].flags, 3) << "default source";
    }
}

TEST_F(CompiledResources, ResFileHoldsTheSameResources)
{
    ResourceFile res;
    std::string error;
    ASSERT_TRUE(res.load(ResourceFileRes, error)) << error;
    // Equal counts, plus a matching twin for every object resource, make the .res and the object
    // hold the same resources.
    ASSERT_EQ(res.resources().size(), resources.resources().size());
    for (const Resource& resource : resources.resources())
    {
        const Resource* twin = res.find(resource.type, resource.name);
        ASSERT_TRUE(twin) << resource.type.describe() << " " << resource.name.describe();
        EXPECT_EQ(twin->language, resource.language);
        EXPECT_TRUE(twin->data == resource.data) << resource.type.describe() << " " << resource.name.describe();
    }
}

TEST_F(CompiledResources, DamagedFilesAreRefusedNotOverread)
{
    // Every cut of the object and of the type library, and single flipped bytes, either parse or
    // fail with a reason; the sanitizer builds catch any read outside the buffer.
    std::vector<uint8_t> object, typelib;
    ASSERT_TRUE(readWholeFile(ResourceObject, object));
    ASSERT_TRUE(readWholeFile(BuiltTypeLibrary, typelib));
    // The cut lengths run 0, 11, 22 and so on below the full size. Cut 0 feeds an empty buffer,
    // and the complete object is never passed.
    for (std::size_t cut = 0; cut < object.size(); cut += 11)
    {
        ResourceFile damaged;
        std::string error;
        // A truncated buffer may still parse. Only a refusal is checked, and it must come with a
        // non-empty reason.
        if (!damaged.parse(std::vector<uint8_t>(object.begin(), object.begin() + cut), error))
            EXPECT_FALSE(error.empty()) << "cut at " << cut;
    }
    for (std::size_t cut = 0; cut < typelib.size(); cut += 5)
    {
        TypeLibrary damaged;
        std::string error;
        if (!damaged.parse(std::vector<uint8_t>(typelib.begin(), typelib.begin() + cut), error))
            EXPECT_FALSE(error.empty()) << "cut at " << cut;
    }
    for (std::size_t at = 0; at < typelib.size(); at += 3)
    {
        std::vector<uint8_t> flipped = typelib;
        // XOR with a non-zero constant always changes the byte at that offset and leaves the rest
        // intact.
        flipped[at] ^= 0xA5;
        TypeLibrary damaged;
        std::string error;
        // Both the result and the error text are ignored. The loop only drives the parser over
        // damaged input.
        damaged.parse(flipped, error);
    }
    for (std::size_t at = 0; at < object.size(); at += 5)
    {
        std::vector<uint8_t> flipped = object;
        flipped[at] ^= 0xA5;
        ResourceFile damaged;
        std::string error;
        // When a damaged object still parses, its version resource is handed to VersionInfo as
        // well. The nested parser then also sees the flipped bytes.
        if (damaged.parse(flipped, error))
            for (const Resource& resource : damaged.resources())
                if (resource.type.isNumber && resource.type.number == ResourceTypeVersion)
                    VersionInfo().parse(resource.data, error);
    }
    // The flipped-byte loops make no assertions, so the test states success explicitly once every
    // parse has returned.
    SUCCEED();
}
