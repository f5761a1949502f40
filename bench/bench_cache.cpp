// File cache and image fallback figures: what a cached read saves over fetching the source from
// a (loopback) server, what the entry check costs next to parsing the entry, what the image map
// saves over a fetch, and what a zip archive costs over a plain model file.
//
//   bench_cache [elements]      (default 3000 elements in the model)
#include "HttpTestServer.h"
#include "test_file_cache_support.h"
#include "test_zip_support.h"

#include "cache/CachedRead.h"
#include "cache/EntryCheck.h"
#include "cache/ServerFileCache.h"

#include <bim/MyReadFileCallback.h>

#include <osg/Group>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

// Times how the bench's model reads compare, in milliseconds per call: a generated model of N quad
// elements is served over a loopback HTTP server as .osgb and inside a zip, and also written as a
// local file. Each source is read directly, through the file cache, and as a plain file, and the
// cache's entry check is timed alone. Missing-image reads are then timed, first from the server
// and then from a callback's image map. Each figure comes from one untimed warm-up and then the
// average of the timed repeats, printed beside the ratio baseline/ms. Everything lives in a temp
// directory that is cleared at the start and at the end.
double millisecondsPer(int repeats, const std::function<void()>& work)
{
    work();   // warm up
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i)
        work();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(end - start).count() / repeats;
}

// Builds one group with `elements` children, each a quad named by its index; 3 gives element[0],
// element[1], element[2].
osg::ref_ptr<osg::Node> building(int elements)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    for (int i = 0; i < elements; ++i)
        group->addChild(cachetest::quadModel("element[" + std::to_string(i) + "]").get());
    return group;
}

// The last column is baselineMs / ms: a read of 2 ms against a 10 ms baseline prints 5.00x, and a
// baseline row always prints 1.00x.
void line(const char* what, double ms, double baselineMs)
{
    std::printf("%-52s %10.3f ms   %8.2fx\n", what, ms, baselineMs / ms);
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is not a number, and max clamps that or a negative count to 1
    // element.
    const int elements = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3000;
    const std::string dir = std::filesystem::temp_directory_path().string() + "/lumora-bench-cache";
    // The cache lives under dir/cache, so wiping dir first keeps entries from an earlier run from
    // serving the first reads.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);

    HttpTestServer server;
    if (!server.started())
    {
        std::fprintf(stderr, "bench_cache: no loopback server\n");
        return 1;
    }
    const std::string model = cachetest::modelBytes(*building(elements));
    server.serve("/models/b.osgb", model);
    server.serve("/models/b.zip", cachetest::zipBytes(dir + "/b.zip", {{"b.osgb", model}}));
    const std::string local = dir + "/b.osgb";
    cachetest::writeFile(local, model);

    osg::ref_ptr<bim::ServerFileCache> cache = new bim::ServerFileCache(dir + "/cache");
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options("WriteImageHint=IncludeData");
    options->setFileCache(cache.get());
    const std::string address = server.address() + "/models/b.osgb";
    const std::string zipAddress = server.address() + "/models/b.zip";

    std::printf("model: %d elements, %.1f KiB\n\n", elements, model.size() / 1024.0);
    std::printf("%-52s %13s   %9s\n", "", "per read", "vs source");

    const int repeats = 5;
    const double source = millisecondsPer(repeats, [&] { osgDB::readRefNodeFile(address, options.get()); });
    line("source over http (baseline)", source, source);
    // The untimed read first puts the entry in the cache, so the timed reads measure the "entry
    // present" case.
    bim::readNodeThroughCache(address, options.get());
    const double cached = millisecondsPer(repeats, [&] { bim::readNodeThroughCache(address, options.get()); });
    line("through the cache, entry present", cached, source);
    const double plain = millisecondsPer(repeats, [&] { osgDB::readRefNodeFile(local); });
    line("same bytes as a local file, registry file read", plain, source);
    const std::string entry = cache->createCacheFileName(address);
    const double check = millisecondsPer(repeats * 4, [&] {
        bim::EntryCheck c;
        bim::computeEntryCheck(entry, c);
    });
    line("entry check alone (size and hash)", check, source);
    // E.g. a check of 0.5 ms within a cached read of 2 ms prints 25.0%.
    std::printf("  entry check share of a cached read: %.1f%%\n\n", 100.0 * check / cached);

    const double zipSource = millisecondsPer(repeats, [&] { osgDB::readRefNodeFile(zipAddress, options.get()); });
    line("zip archive over http (baseline)", zipSource, zipSource);
    // As at the .osgb address, one untimed read first fills the zip address's entry.
    bim::readNodeThroughCache(zipAddress, options.get());
    const double zipCached = millisecondsPer(repeats, [&] { bim::readNodeThroughCache(zipAddress, options.get()); });
    line("zip address through the cache (kept as .osgb)", zipCached, zipSource);
    std::printf("\n");

    // Image fallback: a missing local texture fetched from the server, then from the map.
    server.serve("/tex/wall.png", cachetest::imageBytes(*cachetest::solidImage(osg::Vec4ub(1, 2, 3, 255), 256, 256), "png"));
    osgDB::Registry* registry = osgDB::Registry::instance();
    registry->getDataFilePathList().push_back(server.address() + "/tex");
    osg::ref_ptr<MyReadFileCallback> callback = new MyReadFileCallback;
    // A fresh callback per call starts with an empty image map, so every timed read goes to the
    // server.
    const double fetch = millisecondsPer(repeats * 4, [&] {
        osg::ref_ptr<MyReadFileCallback> fresh = new MyReadFileCallback;
        fresh->readImage("textures/wall.png", 0);
    });
    line("missing image fetched from the server (baseline)", fetch, fetch);
    // Priming the shared callback once puts the image in its map for the timed reads that follow.
    callback->readImage("textures/wall.png", 0);
    const double mapped = millisecondsPer(repeats * 40, [&] { callback->readImage("textures/wall.png", 0); });
    line("missing image again, from the image map", mapped, fetch);

    std::filesystem::remove_all(dir);
    return 0;
}
