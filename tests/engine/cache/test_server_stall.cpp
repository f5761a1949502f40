// Servers that stall: a model read gives up after the stall bound, and an engine whose pager
// waits on a stalled cell is destroyed without waiting for the server (whatever the bound).
#include "EngineFixture.h"
#include "HostileHttpServer.h"
#include "HttpTestServer.h"
#include "SmallBuilding.h"

#include "cache/ServerFetch.h"

#include <osgDB/DatabasePager>

#include <chrono>
#include <filesystem>
#include <iostream>

namespace {

const std::string kNotLoaded = "file no load!";
const std::string kLoaded = "文件加载成功....";

class StalledServer : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        previous = bim::serverTimeouts();
        dir = scratchDirectory("server-stall");
        std::string error;
        ASSERT_TRUE(writeSmallBuilding(dir, error)) << error;
        ASSERT_TRUE(server.started());
        // No highlight lookup: only the hostile server is asked.
        engine->setModelConfigHost("");
    }
    void TearDown() override
    {
        EngineFixture::TearDown();
        bim::setServerTimeouts(previous);
    }

    void setStallSeconds(long seconds)
    {
        bim::ServerTimeouts bounds;
        bounds.stallSeconds = seconds;
        bim::setServerTimeouts(bounds);
    }

    // The root served, every cell file answered with the behaviour; the cells' paths.
    std::vector<std::string> serveBuilding(void (HostileHttpServer::*cellBehaviour)(const std::string&))
    {
        std::vector<std::string> cells;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
        {
            const std::string name = entry.path().filename().string();
            if (name == "building.tbm")
                server.serve("/" + name, readWholeFile(entry.path().string()));
            else if (entry.path().extension() == ".osgb")
            {
                (server.*cellBehaviour)("/" + name);
                cells.push_back("/" + name);
            }
        }
        return cells;
    }

    std::string load(const std::string& address)
    {
        std::string text = address;
        return engine->loadfile(text);
    }

    HostileHttpServer server;
    bim::ServerTimeouts previous;
    std::string dir;
};

// The two ways a server stalls: silent after its headers, or a byte a second.
struct StallCase { const char* name; void (HostileHttpServer::*behaviour)(const std::string&); };
const StallCase kStalls[] = {
    {"stall after the headers", &HostileHttpServer::stallAfterHeaders},
    {"one byte a second", &HostileHttpServer::oneBytePerSecond},
};

// The model itself stalls: loading ends with the stall bound, having given the answer up.
TEST_F(StalledServer, LoadingAStalledModelGivesUp)
{
    setStallSeconds(1);
    for (const StallCase& c : kStalls)
    {
        SCOPED_TRACE(c.name);
        const std::string path = "/" + std::to_string(&c - kStalls) + "/building.tbm";
        (server.*c.behaviour)(path);
        EXPECT_EQ(kNotLoaded, load(server.address() + path));
        EXPECT_EQ(server.requests(path), 1);
        EXPECT_TRUE(server.waitForAbandoned(path, 1)) << "the engine kept waiting for " << path;
    }
}

// A pager thread waits on a stalled cell when the engine goes: the engine's destruction ends the
// download. The stall bound is an hour, so only that can end it.
TEST_F(StalledServer, AnEngineGoesWithoutWaitingForAStalledCell)
{
    setStallSeconds(3600);
    for (const StallCase& c : kStalls)
    {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> cells = serveBuilding(c.behaviour);
        ASSERT_FALSE(cells.empty());
        ASSERT_EQ(kLoaded, load(server.address() + "/building.tbm"));

        // Frames until a pager thread has asked for a cell.
        const int before = server.totalRequests();
        for (int i = 0; i < 2000 && server.totalRequests() == before; ++i)
            frames(1);
        std::string asked;
        for (const std::string& cell : cells)
            if (server.requests(cell) > 0)
                asked = cell;
        ASSERT_FALSE(asked.empty()) << "no cell was asked for";

        const auto start = std::chrono::steady_clock::now();
        engine.reset();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::cout << "[ figure ] engine destroyed in " << took.count() << " s with a cell read of " << c.name
                  << " under way" << std::endl;
        EXPECT_TRUE(server.waitForAbandoned(asked, 1)) << "the download of " << asked << " went on";

        engine.reset(new osgMainApp);
        engine->initViewer(window->window(), width, height);
        ASSERT_TRUE(engine->hasGraphicsContext());
        engine->setModelConfigHost("");
    }
}

} // namespace
