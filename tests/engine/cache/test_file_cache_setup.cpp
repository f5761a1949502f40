// Where the cache directory goes and what setCachePath installs in the osgDB registry.
#include "EngineFixture.h"
#include "test_file_cache_support.h"

#include "cache/CacheDirectory.h"
#include "cache/ServerFileCache.h"

#include <bim/MyReadFileCallback.h>
#include <bim/osgMainApp.h>

#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace {

// Sets or unsets an environment variable for one scope.
class ScopedEnvironment
{
public:
    // The constructor copies any previous value before changing the variable, so that the
    // destructor can put it back; a null value unsets the variable instead of setting it.
    ScopedEnvironment(const char* name, const char* value) : _name(name)
    {
        // The pointer returned by getenv may not stay valid after setenv or unsetenv, so the old
        // value is copied into _old first.
        if (const char* old = std::getenv(name))
            _old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // A variable that was absent before the scope is unset again, not left with the scope's value.
    ~ScopedEnvironment()
    {
        if (_old)
            setenv(_name.c_str(), _old->c_str(), 1);
        else
            unsetenv(_name.c_str());
    }

private:
    std::string _name;
    // Empty when the variable was absent, which tells an absent variable apart from one that was
    // set.
    std::optional<std::string> _old;
};

struct DirectoryCase
{
    const char* name;
    std::string base;
    const char* fileCacheVariable;   // null: OSG_FILE_CACHE unset
    std::string expected;            // "<fallback>" stands for the fallback directory
};

// cacheDirectoryFor appends "cache" straight to the base without adding a separator. For example,
// "/opt/lumora/plugin" gives "/opt/lumora/plugincache". An OSG_FILE_CACHE value of three or more
// characters replaces the result, and a shorter one gives the fallback directory.
TEST(CacheDirectory, FollowsBaseAndFileCacheVariable)
{
    // Pins the fallback so that the expected values do not depend on XDG_CACHE_HOME or HOME on the
    // machine running the test.
    bim::setFallbackCacheDirectory("/var/tmp/lumora-fallback");
    const DirectoryCase cases[] = {
        {"base ending with a separator", "/opt/lumora/plugin/", nullptr, "/opt/lumora/plugin/cache"},
        {"base without a separator gives a sibling", "/opt/lumora/plugin", nullptr, "/opt/lumora/plugincache"},
        {"empty base is relative to the working directory", "", nullptr, "cache"},
        {"variable replaces the directory", "/opt/lumora/", "/srv/cache", "/srv/cache"},
        {"variable of three characters is kept", "/opt/lumora/", "abc", "abc"},
        {"empty variable falls back", "/opt/lumora/", "", "<fallback>"},
        {"variable of one character falls back", "/opt/lumora/", "c", "<fallback>"},
        {"variable of two characters falls back", "/opt/lumora/", "ca", "<fallback>"},
    };
    for (const DirectoryCase& c : cases)
    {
        // Swaps the placeholder for the fallback pinned above before comparing.
        const std::string expected = c.expected == "<fallback>" ? "/var/tmp/lumora-fallback" : c.expected;
        EXPECT_EQ(bim::cacheDirectoryFor(c.base, c.fileCacheVariable), expected) << c.name;
    }
    // An empty setting brings back the computed default, as the next test checks.
    bim::setFallbackCacheDirectory("");
}

// The default is an absolute XDG_CACHE_HOME, or else HOME plus "/.cache", followed by the
// application's own subdirectory. A directory set explicitly overrides both.
TEST(CacheDirectory, FallbackDefaultsToTheUsersCacheDirectory)
{
    {
        ScopedEnvironment xdg("XDG_CACHE_HOME", "/home/someone/.xdg-cache");
        EXPECT_EQ(bim::fallbackCacheDirectory(), "/home/someone/.xdg-cache/lumora");
    }
    {
        // Unsetting XDG_CACHE_HOME forces the HOME branch.
        ScopedEnvironment xdg("XDG_CACHE_HOME", nullptr);
        ScopedEnvironment home("HOME", "/home/someone");
        EXPECT_EQ(bim::fallbackCacheDirectory(), "/home/someone/.cache/lumora");
    }
    {
        ScopedEnvironment xdg("XDG_CACHE_HOME", "relative/cache");
        ScopedEnvironment home("HOME", "/home/someone");
        EXPECT_EQ(bim::fallbackCacheDirectory(), "/home/someone/.cache/lumora")
            << "a relative XDG_CACHE_HOME is ignored";
    }
    {
        ScopedEnvironment xdg("XDG_CACHE_HOME", "/x");
        bim::setFallbackCacheDirectory("/custom/place");
        EXPECT_EQ(bim::fallbackCacheDirectory(), "/custom/place") << "the setting wins over the default";
        bim::setFallbackCacheDirectory("");
        // After the setting is cleared, the XDG_CACHE_HOME from this scope is used again.
        EXPECT_EQ(bim::fallbackCacheDirectory(), "/x/lumora");
    }
}

// The registry is a process-wide singleton whose options setCachePath replaces, so the fixture
// saves them and puts them back. Members are built in declaration order, so OSG_FILE_CACHE is
// already unset when engine is constructed, and it is restored only after engine is destroyed.
class SetCachePath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registry = osgDB::Registry::instance();
        savedOptions = registry->getOptions();
        scratch = scratchDirectory("file_cache_setup");
    }
    // Only the options are put back; the file cache and the read-file callback installed on the
    // registry stay.
    void TearDown() override { registry->setOptions(savedOptions.get()); }

    osgDB::Registry* registry = nullptr;
    osg::ref_ptr<osgDB::Options> savedOptions;
    std::string scratch;
    ScopedEnvironment noVariable{"OSG_FILE_CACHE", nullptr};
    osgMainApp engine;
};

TEST_F(SetCachePath, InstallsOneCacheOnRegistryAndOptionsAndTheCallback)
{
    // With no options in force, setCachePath takes its branch that creates options and logs that
    // it did.
    registry->setOptions(nullptr);
    cachetest::ScopedNotifyRecorder log;
    engine.setCachePath(scratch + "/");

    // The base scratch + "/" ends with a separator, so the directory is scratch + "/cache".
    const std::string directory = scratch + "/cache";
    osgDB::Options* options = registry->getOptions();
    ASSERT_NE(options, nullptr) << "options are created when the registry has none";
    EXPECT_NE(log.text().find("cache Path " + directory + "\n"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("setCachePath 创建options"), std::string::npos) << log.text();

    EXPECT_EQ(osgDB::fileType(directory), osgDB::DIRECTORY);
    ASSERT_NE(registry->getFileCache(), nullptr);
    EXPECT_EQ(registry->getFileCache(), options->getFileCache()) << "the same cache object on both";
    EXPECT_NE(dynamic_cast<bim::ServerFileCache*>(registry->getFileCache()), nullptr);
    EXPECT_EQ(registry->getFileCache()->getFileCachePath(), directory);
    EXPECT_EQ(options->getOptionString(), "WriteImageHint=IncludeData");
    EXPECT_NE(dynamic_cast<MyReadFileCallback*>(registry->getReadFileCallback()), nullptr);
}

// Options already in force keep their other state, but their option string is overwritten. The
// creation log line must not appear, because nothing was created.
TEST_F(SetCachePath, KeepsExistingOptionsButReplacesTheirOptionString)
{
    osg::ref_ptr<osgDB::Options> existing = new osgDB::Options("Compressor=zlib noTexturesInIVEFile");
    registry->setOptions(existing.get());
    cachetest::ScopedNotifyRecorder log;
    engine.setCachePath(scratch + "/");

    // Pager threads may be copying the options in force: they are replaced by an edited copy,
    // never edited in place.
    ASSERT_NE(registry->getOptions(), nullptr);
    EXPECT_NE(registry->getOptions(), existing.get());
    EXPECT_EQ(registry->getOptions()->getOptionString(), "WriteImageHint=IncludeData");
    EXPECT_EQ(existing->getOptionString(), "Compressor=zlib noTexturesInIVEFile");
    EXPECT_EQ(log.text().find("setCachePath 创建options"), std::string::npos) << log.text();
}

// A different directory gets a new cache object, while the same directory keeps the current one.
TEST_F(SetCachePath, SecondCallInstallsNewCacheForAnotherDirectoryAndKeepsTheCallback)
{
    engine.setCachePath(scratch + "/first");
    osg::ref_ptr<osgDB::FileCache> firstCache = registry->getFileCache();
    osg::ref_ptr<osgDB::ReadFileCallback> firstCallback = registry->getReadFileCallback();

    engine.setCachePath(scratch + "/second");
    EXPECT_NE(registry->getFileCache(), firstCache.get());
    // osgDB calls the callback through a plain pointer while other threads read: it is installed
    // once per process and stays.
    EXPECT_EQ(registry->getReadFileCallback(), firstCallback.get());
    EXPECT_NE(firstCallback.get(), nullptr);

    // The same directory again keeps its cache object.
    osg::ref_ptr<osgDB::FileCache> secondCache = registry->getFileCache();
    engine.setCachePath(scratch + "/second");
    EXPECT_EQ(registry->getFileCache(), secondCache.get());
    // The base "…/second" has no trailing separator, so the directory is "…/secondcache", by the
    // rule tested in CacheDirectory.
    EXPECT_EQ(registry->getFileCache()->getFileCachePath(), scratch + "/secondcache");
}

// OSG_FILE_CACHE, here far longer than two characters, overrides the base passed to setCachePath,
// and setCachePath creates that directory.
TEST_F(SetCachePath, FileCacheVariableChoosesTheDirectory)
{
    const std::string chosen = scratch + "/from-variable";
    // Overrides the fixture's unset variable for this test only; it is destroyed first, which
    // leaves the variable unset again.
    ScopedEnvironment variable("OSG_FILE_CACHE", chosen.c_str());
    engine.setCachePath(scratch + "/");
    EXPECT_EQ(registry->getFileCache()->getFileCachePath(), chosen);
    EXPECT_EQ(osgDB::fileType(chosen), osgDB::DIRECTORY);
}

} // namespace
