// The engine library leaves nothing of its own in the process-wide osgDB registry when it unloads:
// the registry outlives it, and would otherwise call into unmapped code at exit (read-file and
// find-file callbacks, file cache, the curl stand-in, the highlight entry of the options). The
// program does not link the library; it loads it as a browser loads the plug-in.
#include <osgDB/FileCache>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <string>

namespace {

const std::string kLibrary = std::string(LUMORA_BINARY_DIR) + "/lib/libbim.so";
osgDB::ReaderWriter* g_curlBefore = 0;

// What the registry holds when the library's static objects have gone: each missing withdrawal is
// one bit of the exit code. Runs as a handler at exit, registered before the library loads, so it
// runs after the library's static destructors and before the registry's own.
void checkRegistryAfterTheLibrary()
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    int left = 0;
    if (registry->getReadFileCallback())
        left |= 1;
    if (registry->getFindFileCallback())
        left |= 2;
    if (registry->getFileCache())
        left |= 4;
    if (registry->getOptions() && registry->getOptions()->getFileCache())
        left |= 8;
    if (registry->getOptions() && registry->getOptions()->getPluginData("HighLightVistor"))
        left |= 16;
    osgDB::ReaderWriter* curl = registry->getReaderWriterForExtension("curl");
    if (curl && curl != g_curlBefore)
        left |= 32;
    _exit(left);
}

TEST(LibraryUnload, TakesEverythingOfItsOwnOutOfTheRegistry)
{
    if (dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD))
        GTEST_SKIP() << "the engine library is linked into this program";

    // A process of its own: it loads the library as a browser loads the plug-in, puts the
    // library's objects into the registry and ends; the library's static objects go at its end
    // (a library with unique symbols stays loaded after dlclose), the registry after them.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        osgDB::Registry* registry = osgDB::Registry::instance();
        registry->loadLibrary(registry->createLibraryNameForExtension("curl"));
        g_curlBefore = registry->getReaderWriterForExtension("curl");
        atexit(checkRegistryAfterTheLibrary);
        void* library = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library)
            _exit(100);
        if (!registry->getReadFileCallback() || !registry->getFindFileCallback() ||
            registry->getReaderWriterForExtension("curl") == g_curlBefore)
            _exit(101);
        typedef osg::ref_ptr<osgDB::FileCache> (*ShareFileCache)(const std::string&);
        ShareFileCache shareFileCache = reinterpret_cast<ShareFileCache>(
            dlsym(library, "_ZN3bim14shareFileCacheERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"));
        if (!shareFileCache)
            _exit(102);
        osg::ref_ptr<osgDB::FileCache> cache = shareFileCache(std::string(LUMORA_BINARY_DIR) + "/scratch/library-unload-cache");
        osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
        options->setFileCache(cache.get());
        static int visitorStandIn = 0;
        options->setPluginData("HighLightVistor", &visitorStandIn);
        registry->setOptions(options.get());
        cache = 0;
        options = 0;
        dlclose(library);
        exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the process ended by signal " << WTERMSIG(status);
    const int left = WEXITSTATUS(status);
    EXPECT_EQ(left, 0) << "left in the registry (bits): 1 read-file callback, 2 find-file callback, 4 file cache, "
                          "8 the options' file cache, 16 the highlight entry, 32 the curl stand-in; "
                          "100 and up: the set-up failed";
}

} // namespace
