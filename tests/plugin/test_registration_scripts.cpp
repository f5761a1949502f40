// The plug-in's registry scripts (REGISTRY 101 and 103) run by our interpreter of the registrar's
// script language over an in-memory registry, the way DllRegisterServer and DllUnregisterServer
// run them: register runs 101 then 103, unregister runs 103 then 101 in removing mode, with the
// placeholders filled as the registrar fills them. The scripts are the source files that the
// resource compiler copies byte for byte (test_registration_resources checks that copy).
#include "ByteReader.h"
#include "MemoryRegistry.h"
#include "Registrar.h"
#include "ServerRegistration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace winres;

namespace {

// Class and type library IDs that the fixture feeds to the scripts; they appear verbatim in the
// expected values below.
const std::string ControlClassId = "{08CFBD25-86A3-4DB0-ABB5-5280A92427A8}";
const std::string LibraryId = "{3712C57D-08B9-4492-A4EC-3E298505EABC}";
// Stands for the kit's own AppID, which comes with the kit's module.
const std::string KitAppId = "{9C60B65C-F7EF-4E2C-B542-765D6D4922EF}";
// Holds spaces and an apostrophe, so every %MODULE% value written by the scripts has to come
// through the quoting unchanged.
const std::string ModulePath = "C:\\Program Files\\Qorin's Lumora\\nplumora.dll";
// Root of the class entry; the key-count and marker checks below look under it.
const std::string ClsidKey = "HKCR\\CLSID\\" + ControlClassId;
const std::string MozillaKey = "HKCU\\Software\\MozillaPlugins\\@qorin.example/Lumora";

// OLEMISC flags as published.
const uint32_t OleMiscRecomposeOnResize = 0x1;
// Combined in WritesEveryKeyAndValue: 0x1 | 0x10 | 0x80 | 0x100 | 0x20000 is 1 + 16 + 128 + 256 +
// 131072 = 131473, the text MiscStatus\1 must hold.
const uint32_t OleMiscCantLinkInside = 0x10;
const uint32_t OleMiscInsideOut = 0x80;
const uint32_t OleMiscActivateWhenVisible = 0x100;
const uint32_t OleMiscSetClientSiteFirst = 0x20000;

// Reads a script from the source tree at run time. EXPECT_TRUE is used because gtest's ASSERT
// macros need a void function; a missing file is still reported as a failure, and the script comes
// back empty.
std::string script(const std::string& name)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(readWholeFile(std::string(LUMORA_SOURCE_DIR) + "/plugin/" + name, bytes)) << name;
    return std::string(bytes.begin(), bytes.end());
}

// Gives each test one ServerRegistration built from the module script then the control script,
// with every placeholder the two scripts use already defined, and an in-memory registry that
// starts empty.
class PluginRegistration : public testing::Test
{
protected:
    PluginRegistration() : registration(script("nplumora_module.rgs"), script("nplumora_control.rgs"))
    {
        // Defines the module placeholders (MODULE and MODULE_RAW, as the placeholder test shows)
        // from the module path.
        registration.registrar().addModuleReplacements(ModulePath);
        registration.registrar().addReplacement("THREADING", "Apartment");
        registration.registrar().addReplacement("LIBID", LibraryId);
        registration.registrar().addReplacement("APPID", KitAppId);
    }

    void registerServer()
    {
        std::string error;
        // The ASSERT ends only this helper, not the calling test, and streams the registration's
        // own error text into the failure.
        ASSERT_TRUE(registration.registerServer(registry, error)) << error;
    }

    void unregisterServer()
    {
        std::string error;
        ASSERT_TRUE(registration.unregisterServer(registry, error)) << error;
    }

    // What a Windows machine holds before the plug-in comes: the parent keys with other servers'
    // entries in them.
    void populateMachine()
    {
        registry.create("HKCR\\AppID\\{11111111-2222-3333-4444-555555555555}")->values[""] = RegistryValue::string("Other");
        registry.create("HKCR\\CLSID\\{66666666-7777-8888-9999-AAAAAAAAAAAA}\\InprocServer32")->values[""] =
            RegistryValue::string("C:\\other.dll");
        registry.create("HKCR\\MIME\\Database\\Content Type\\text/html")->values["Extension"] = RegistryValue::string(".htm");
        registry.create("HKCR\\MIME\\Database\\Charset");
        registry.create("HKCR\\txtfile")->values[""] = RegistryValue::string("Text Document");
        registry.create("HKCU\\Software\\MozillaPlugins\\@other.example/Viewer")->values["Path"] =
            RegistryValue::string("C:\\viewer.dll");
        registry.create("HKCU\\Software\\Other Vendor");
    }

    // Returns a marked-up placeholder instead of the value when it is missing or not a string, so
    // an EXPECT_EQ failure shows what the key really holds.
    std::string text(const std::string& path, const std::string& name = "")
    {
        const RegistryValue* value = registry.value(path, name);
        if (!value)
            return "<no value [" + name + "] at " + path + ">";
        return value->type == RegistryValue::Type::String ? value->text : "<not text: " + value->describe() + ">";
    }

    ServerRegistration registration;
    MemoryRegistry registry;
};

} // namespace

TEST_F(PluginRegistration, WritesEveryKeyAndValue)
{
    registerServer();
    struct Expected { std::string key, name, value; };
    // Each entry is a key path, a value name (empty for the default value) and the string that
    // value must hold.
    const Expected expected[] = {
        // REGISTRY 101
        {"HKCR\\AppID\\" + KitAppId, "", "FireBreathWin"},
        {"HKCR\\AppID\\nplumora.dll", "AppID", KitAppId},
        // REGISTRY 103: ProgIDs
        {"HKCR\\Qorin.Lumora.1", "", "Lumora viewer"},
        {"HKCR\\Qorin.Lumora.1\\CLSID", "", ControlClassId},
        {"HKCR\\Qorin.Lumora", "", "Lumora viewer"},
        {"HKCR\\Qorin.Lumora\\CLSID", "", ControlClassId},
        {"HKCR\\Qorin.Lumora\\CurVer", "", "Qorin.Lumora.1"},
        // the class
        {ClsidKey, "", "Lumora viewer"},
        {ClsidKey, "AppID", KitAppId},
        {ClsidKey + "\\ProgID", "", "Qorin.Lumora.1"},
        {ClsidKey + "\\VersionIndependentProgID", "", "Qorin.Lumora"},
        {ClsidKey + "\\InprocServer32", "", ModulePath},
        {ClsidKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {ClsidKey + "\\MiscStatus", "", "0"},
        {ClsidKey + "\\MiscStatus\\1", "", "131473"},
        {ClsidKey + "\\TypeLib", "", LibraryId},
        {ClsidKey + "\\Version", "", "1"},
        // the MIME database
        {"HKCR\\MIME\\Database\\Content Type\\application/x-lumora", "", "Lumora viewer"},
        {"HKCR\\MIME\\Database\\Content Type\\application/x-lumora", "Extension", ""},
        {"HKCR\\MIME\\Database\\Content Type\\application/x-lumora", "CLSID", ControlClassId},
        // Mozilla-family browsers
        {MozillaKey, "Path", ModulePath},
    };
    for (const Expected& e : expected)
        EXPECT_EQ(text(e.key, e.name), e.value) << e.key << " [" << e.name << "]";

    // The two empty marker keys, with nothing in them.
    for (const char* marker : {"Programmable", "Control"})
    {
        // find returns null when the key is missing, so the ASSERT stops before key is
        // dereferenced.
        RegistryKey* key = registry.find(ClsidKey + "\\" + marker);
        ASSERT_TRUE(key) << marker;
        EXPECT_TRUE(key->values.empty() && key->subkeys.empty()) << marker;
    }
    // The list includes MiscStatus\1, a grandchild, so keysBelow counts every key beneath ClsidKey
    // at any depth, not just direct children.
    EXPECT_EQ(registry.keysBelow(ClsidKey).size(), 9u) << "ProgID, VersionIndependentProgID, Programmable, "
                                                          "InprocServer32, Control, MiscStatus, MiscStatus\\1, TypeLib, Version";
    // The registry starts empty here, so any key written under HKCU beyond these three would raise
    // the count.
    EXPECT_EQ(registry.keysBelow("HKCU").size(), 3u) << "Software, MozillaPlugins and the plug-in's key only";

    const uint32_t misc = OleMiscRecomposeOnResize | OleMiscCantLinkInside | OleMiscInsideOut |
                          OleMiscActivateWhenVisible | OleMiscSetClientSiteFirst;
    // The published flags must add up to the number written by the control script.
    EXPECT_EQ(std::to_string(misc), text(ClsidKey + "\\MiscStatus\\1"));
}

// Run on an empty registry: after register then unregister the dump keeps only the shared parents
// the scripts pass through.
TEST_F(PluginRegistration, UnregisterKeepsOnlyTheParentKeys)
{
    registerServer();
    unregisterServer();
    const std::vector<std::string> expected = {
        "HKCR", "HKCR\\AppID", "HKCR\\CLSID", "HKCR\\MIME", "HKCR\\MIME\\Database", "HKCR\\MIME\\Database\\Content Type",
        "HKCU", "HKCU\\Software", "HKCU\\Software\\MozillaPlugins",
    };
    // Any entry a script wrote and failed to remove would show up as an extra line in the dump.
    EXPECT_EQ(registry.dump(), expected) << "the ProgID keys, the class, the MIME type, the AppID entries and the "
                                            "MozillaPlugins entry are gone; their parents stay";
}

// With other servers already present, a full register and unregister must bring the dump back to
// exactly what it was before.
TEST_F(PluginRegistration, UnregisterLeavesOtherServersAsTheyWere)
{
    populateMachine();
    const std::vector<std::string> before = registry.dump();
    registerServer();
    // The other servers' entries must survive registration as well, not only unregistration.
    EXPECT_TRUE(registry.exists("HKCR\\CLSID\\{66666666-7777-8888-9999-AAAAAAAAAAAA}\\InprocServer32"));
    EXPECT_TRUE(registry.exists("HKCU\\Software\\MozillaPlugins\\@other.example/Viewer"));
    unregisterServer();
    EXPECT_EQ(registry.dump(), before);
}

// Stale data is planted under the class key and the plug-in key, which the scripts delete and
// rewrite, so a second registration must leave the same dump as the first.
TEST_F(PluginRegistration, RegisteringTwiceLeavesOneCopy)
{
    registerServer();
    const std::vector<std::string> once = registry.dump();

    // Left-overs of an older version under the keys that are deleted and rewritten.
    registry.create(ClsidKey + "\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}");
    registry.find(ClsidKey)->values["Stale"] = RegistryValue::string("old");
    registry.create(ClsidKey + "\\Programmable")->values[""] = RegistryValue::string("old");
    registry.create(ClsidKey + "\\Control\\Old");
    registry.find(MozillaKey)->values["Version"] = RegistryValue::string("0.9");
    registerServer();
    EXPECT_EQ(registry.dump(), once) << "the class key and the MozillaPlugins key are deleted and rewritten";

    // A third registration over an already clean state must also change nothing.
    registerServer();
    EXPECT_EQ(registry.dump(), once);
}

TEST_F(PluginRegistration, UnregisterKeepsKeysHoldingWhatTheScriptsDidNotWrite)
{
    // A ProgID key that another program extended keeps that part and so is not removed; the
    // scripts' own entries in it are.
    registerServer();
    // The key is added after registration, so the scripts never wrote it; it keeps the ProgID key
    // alive while the scripts' own subkeys are removed.
    registry.create("HKCR\\Qorin.Lumora\\Insertable");
    unregisterServer();
    EXPECT_TRUE(registry.exists("HKCR\\Qorin.Lumora\\Insertable"));
    EXPECT_FALSE(registry.exists("HKCR\\Qorin.Lumora\\CLSID"));
    EXPECT_FALSE(registry.exists("HKCR\\Qorin.Lumora\\CurVer"));
    EXPECT_FALSE(registry.exists("HKCR\\Qorin.Lumora.1"));
    EXPECT_FALSE(registry.exists(ClsidKey));
}

// The registrar lacks LIBID, so the control script cannot be preprocessed. The module script has
// already written its AppID entry by then and that entry is not rolled back, which shows it ran
// first.
TEST_F(PluginRegistration, RegisterRunsTheModuleScriptFirst)
{
    // Without LIBID the control script cannot be preprocessed: the module script has run by then.
    ServerRegistration partial(script("nplumora_module.rgs"), script("nplumora_control.rgs"));
    partial.registrar().addModuleReplacements(ModulePath);
    partial.registrar().addReplacement("THREADING", "Apartment");
    partial.registrar().addReplacement("APPID", KitAppId);
    std::string error;
    EXPECT_FALSE(partial.registerServer(registry, error));
    // The error must name the missing placeholder.
    EXPECT_NE(error.find("LIBID"), std::string::npos) << error;
    EXPECT_EQ(text("HKCR\\AppID\\" + KitAppId), "FireBreathWin");
    EXPECT_FALSE(registry.exists(ClsidKey));
}

// Each case runs one script on a fresh registrar and registry and reads back the value K gets, or
// for a key name whether the substituted key exists.
TEST(RegistrarPlaceholders, FilledAsTheRegistrarFillsThem)
{
    struct Case { const char* what; std::string module; std::string script; std::string expected; };
    const Case cases[] = {
        {"path with a quote and spaces", "C:\\A B\\Bob's\\x.dll", "HKCR { K = s '%MODULE%' }", "C:\\A B\\Bob's\\x.dll"},
        {"raw path", "C:\\x.dll", "HKCR { K = s '%MODULE_RAW%, 1' }", "C:\\x.dll, 1"},
        {"names without regard to case", "C:\\x.dll", "HKCR { K = s '%module%' }", "C:\\x.dll"},
        {"double percent", "C:\\x.dll", "HKCR { K = s '100%%' }", "100%"},
        {"in a key name", "C:\\x.dll", "HKCR { '%THREADING%' = s 'v' }", ""},
    };
    for (const Case& c : cases)
    {
        Registrar registrar;
        registrar.addModuleReplacements(c.module);
        registrar.addReplacement("THREADING", "Apartment");
        MemoryRegistry registry;
        std::string error;
        ASSERT_TRUE(registrar.run(c.script, registry, Registrar::Mode::Register, error)) << c.what << ": " << error;
        // The key-name case leaves expected empty and checks the key instead.
        if (std::string(c.what) == "in a key name")
            EXPECT_TRUE(registry.exists("HKCR\\Apartment")) << c.what;
        else
            EXPECT_EQ(registry.value("HKCR\\K", "")->text, c.expected) << c.what;
    }

    // A placeholder nobody defined fails the run, and the error names it.
    Registrar registrar;
    MemoryRegistry registry;
    std::string error;
    EXPECT_FALSE(registrar.run("HKCR { K = s '%UNKNOWN%' }", registry, Registrar::Mode::Register, error));
    EXPECT_NE(error.find("UNKNOWN"), std::string::npos) << error;
    // A value left open after a single percent sign is rejected too; only the result is checked
    // here.
    EXPECT_FALSE(registrar.run("HKCR { K = s '50% }", registry, Registrar::Mode::Register, error));
}

// Each script runs on its own registrar and registry; a failing parse must also leave an error
// message.
TEST(RegistrarScripts, Grammar)
{
    struct Case { const char* what; const char* script; bool parses; };
    const Case cases[] = {
        {"empty script", "", true},
        {"long root names", "HKEY_CLASSES_ROOT { A } HKEY_CURRENT_USER { B }", true},
        {"keywords without regard to case", "HKCR { forceremove A { VAL x = S 'y' } noremove B }", true},
        {"number and binary values", "HKCR { A { val n = d '0x20' val b = b '0aFF' val m = m 'x\\0y' } }", true},
        {"unknown root", "HKXX { A }", false},
        {"block without closing brace", "HKCR { A {", false},
        {"quote without closing quote", "HKCR { 'A }", false},
        {"compound key name", "HKCR { A\\B }", false},
        {"unknown value type", "HKCR { A = q 'x' }", false},
        {"number that is not a number", "HKCR { A { val n = d '12ab' } }", false},
        {"odd binary value", "HKCR { A { val b = b 'ABC' } }", false},
        {"named value without equals sign", "HKCR { A { val n s 'x' } }", false},
    };
    for (const Case& c : cases)
    {
        Registrar registrar;
        MemoryRegistry registry;
        std::string error;
        // The error is streamed so a wrongly rejected script shows why.
        EXPECT_EQ(registrar.run(c.script, registry, Registrar::Mode::Register, error), c.parses) << c.what << ": " << error;
        if (!c.parses)
            EXPECT_FALSE(error.empty()) << c.what;
    }

    Registrar registrar;
    MemoryRegistry registry;
    std::string error;
    // Traces the value forms: d '0x20' is hex and gives 32, b '0aFF' takes digit pairs in either
    // case and gives 0x0A, 0xFF, m splits at the \0 the script text contains into x and y, and a
    // doubled quote in 'it''s' gives one quote.
    ASSERT_TRUE(registrar.run("HKCR { A { val n = d '0x20' val b = b '0aFF' val m = m 'x\\0y' val q = s 'it''s' } }",
                              registry, Registrar::Mode::Register, error));
    EXPECT_EQ(registry.value("HKCR\\A", "n")->number, 32u);
    EXPECT_EQ(registry.value("HKCR\\A", "b")->bytes, (std::vector<uint8_t>{0x0A, 0xFF}));
    EXPECT_EQ(registry.value("HKCR\\A", "m")->strings, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(registry.value("HKCR\\A", "q")->text, "it's");
    // Looked up in lower case to show that key lookups ignore case.
    EXPECT_TRUE(registry.exists("hkey_classes_root\\a")) << "keys match without regard to case";
}

// Register first: Delete removes Old with its subtree and writes none of its block. Unregister
// then removes what the script wrote, except NoRemove entries and keys that still hold something.
TEST(RegistrarScripts, DeleteAndNoRemove)
{
    Registrar registrar;
    MemoryRegistry registry;
    std::string error;
    // Old has a subkey and a value, so removing Old must clear its whole subtree.
    registry.create("HKCR\\Old\\Deep")->values["v"] = RegistryValue::string("x");
    registry.create("HKCR\\Kept");
    const std::string script = "HKCR { Delete Old { Ignored } Kept { NoRemove val keep = s 'k' val drop = s 'd' "
                               "NoRemove Sub { Leaf } } Fresh = s 'f' }";
    ASSERT_TRUE(registrar.run(script, registry, Registrar::Mode::Register, error)) << error;
    EXPECT_FALSE(registry.exists("HKCR\\Old")) << "Delete removes the key with everything below it";
    EXPECT_FALSE(registry.exists("HKCR\\Old\\Ignored")) << "and writes nothing of its block";
    EXPECT_TRUE(registry.exists("HKCR\\Kept\\Sub\\Leaf"));

    // The same registrar and script are run again in removing mode against the registry just
    // registered.
    ASSERT_TRUE(registrar.run(script, registry, Registrar::Mode::Unregister, error)) << error;
    EXPECT_TRUE(registry.value("HKCR\\Kept", "keep")) << "a NoRemove value stays";
    EXPECT_FALSE(registry.value("HKCR\\Kept", "drop"));
    EXPECT_TRUE(registry.exists("HKCR\\Kept\\Sub")) << "a NoRemove key stays";
    EXPECT_FALSE(registry.exists("HKCR\\Kept\\Sub\\Leaf")) << "what the script wrote below it goes";
    // Kept survives because it still holds Sub and the keep value.
    EXPECT_TRUE(registry.exists("HKCR\\Kept")) << "its parent still holds Sub";
    EXPECT_FALSE(registry.exists("HKCR\\Fresh"));

    // Unregistering what was never registered changes nothing.
    MemoryRegistry empty;
    // Unregistering on a registry that holds only the root must succeed and leave just that root.
    ASSERT_TRUE(registrar.run(script, empty, Registrar::Mode::Unregister, error)) << error;
    EXPECT_EQ(empty.dump(), std::vector<std::string>{"HKCR"}) << "only the root, which is always there";
}
