#ifndef LUMORA_TESTS_HTTPTESTSERVER_H
#define LUMORA_TESTS_HTTPTESTSERVER_H

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib { class Server; }

// A real http server on 127.0.0.1 for tests: serves fixed bodies by path, counts every request
// it receives, and stops when destroyed.
class HttpTestServer
{
public:
    // port 0 picks a free port. When a fixed port is taken (also by another process), started()
    // is false: the port is never shared. host is a loopback address; a test of its own
    // (127.0.0.N) keeps other test processes' requests out.
    explicit HttpTestServer(int port = 0, const std::string& host = "127.0.0.1");
    ~HttpTestServer();

    bool started() const { return _port > 0; }
    int port() const { return _port; }
    // "http://<host>:<port>"
    std::string address() const;
    const std::string& host() const { return _host; }

    // Serves body (with the given content type) at path, e.g. "/images/wall.jpg".
    void serve(const std::string& path, const std::string& body,
               const std::string& contentType = "application/octet-stream");
    // Delays every answer by the given milliseconds (a slow server).
    void setDelayMs(int ms) { _delayMs = ms; }

    // Requests received for a path (answered or not), and in all.
    int requests(const std::string& path) const;
    int totalRequests() const;
    std::vector<std::string> requestedPaths() const;

    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

private:
    struct Resource { std::string body; std::string type; };

    std::string _host;
    std::unique_ptr<httplib::Server> _server;
    std::thread _thread;
    int _port = 0;
    std::atomic<int> _delayMs{0};
    mutable std::mutex _mutex;
    std::map<std::string, Resource> _resources;
    std::vector<std::string> _log;
};

// Reads a whole file; empty when it cannot be read.
std::string readWholeFile(const std::string& path);

#endif
