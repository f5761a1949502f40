#include "HttpTestServer.h"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <sstream>

HttpTestServer::HttpTestServer(int port, const std::string& host) : _host(host), _server(new httplib::Server)
{
    // One request per connection, so that stopping never waits for an idle client connection;
    // a new connection still gets time for its request to arrive on a busy machine.
    _server->set_keep_alive_timeout(2);
    _server->set_keep_alive_max_count(1);
    // The library's default sets SO_REUSEPORT, which lets a second process bind the same address
    // and port and take some of this server's requests: SO_REUSEADDR only (a port left in
    // TIME_WAIT can be bound again, one that is listening cannot).
    _server->set_socket_options([](socket_t socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    _server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _log.push_back(request.path);
        }
        if (_delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(_delayMs.load()));
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = _resources.find(request.path);
        if (found == _resources.end())
        {
            response.status = 404;
            response.set_content("not found", "text/plain");
            return;
        }
        response.set_content(found->second.body, found->second.type.c_str());
    });

    if (port == 0)
        _port = _server->bind_to_any_port(_host.c_str());
    else
        _port = _server->bind_to_port(_host.c_str(), port) ? port : 0;
    if (_port <= 0)
    {
        _port = 0;
        return;
    }
    _thread = std::thread([this] { _server->listen_after_bind(); });
    while (!_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpTestServer::~HttpTestServer()
{
    if (_thread.joinable())
    {
        _server->stop();
        _thread.join();
    }
}

std::string HttpTestServer::address() const
{
    return "http://" + _host + ":" + std::to_string(_port);
}

void HttpTestServer::serve(const std::string& path, const std::string& body, const std::string& contentType)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _resources[path] = Resource{body, contentType};
}

int HttpTestServer::requests(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    int n = 0;
    for (const std::string& p : _log)
        n += p == path ? 1 : 0;
    return n;
}

int HttpTestServer::totalRequests() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<int>(_log.size());
}

std::vector<std::string> HttpTestServer::requestedPaths() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _log;
}

std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}
