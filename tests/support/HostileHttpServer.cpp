/*
 * Runs a small HTTP server on a port the kernel picks; for each path the test sets the answer: a
 * body, a status after an optional delay, a redirect to the same path, headers followed by
 * silence, or one body byte a second. One acceptor thread polls the listener and a wake pipe, and
 * each connection gets its own answering thread. Per-path request and abandonment counts are kept
 * under one mutex, and a condition variable lets tests wait until a count reaches a number. The
 * destructor sets the stop flag and makes the wake pipe readable, which ends every poll, then
 * joins every thread.
 */
#include "HostileHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

// Content-Length sent for STALL and TRICKLE: 1 << 20 is 1048576 bytes, which at one byte a second
// would take over twelve days, so the client never sees the body end.
const int kAnnouncedLength = 1 << 20;
// Only turns a hang into a failure: the waits are for events.
const auto kWaitCeiling = std::chrono::minutes(5);

// Sends everything; false when the client has gone.
bool sendAll(int socket, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size())
    {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE; a
        // zero or negative result is taken as the client being gone.
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

// Reason phrases for the listed codes; any other code gets the word Status.
std::string reason(int status)
{
    switch (status)
    {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

std::string head(int status, const std::string& type, long length, const std::string& extra = std::string())
{
    // For example head(404, "text/plain", 10) gives the status line "HTTP/1.1 404 Not Found",
    // Content-Type and Content-Length 10 headers, any extra headers, Connection: close and the
    // blank line.
    return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra + "Connection: close\r\n\r\n";
}

} // namespace

// Each failing setup step returns early, before the acceptor thread starts, so the destructor's
// joinable check then skips the join.
HostileHttpServer::HostileHttpServer(const std::string& host) : _host(host)
{
    if (::pipe2(_wake, O_CLOEXEC) != 0)
        return;
    _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_listener < 0)
        return;
    // Neither SO_REUSEPORT nor SO_REUSEADDR: the port is this server's alone.
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    // Port 0 lets the kernel choose a free port; getsockname below reads the chosen one back.
    address.sin_port = 0;
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        ::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(_listener, 64) != 0)
        return;
    socklen_t length = sizeof(address);
    if (::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    _port = ntohs(address.sin_port);
    // Started last, once _port is known, so address() is complete before any request arrives.
    _acceptor = std::thread([this] { acceptLoop(); });
}

HostileHttpServer::~HostileHttpServer()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _changed.notify_all();
    if (_wake[1] >= 0)
    {
        const char byte = 0;
        (void)!::write(_wake[1], &byte, 1);   // stays readable: wakes every poll from now on
    }
    // The acceptor is joined first, so no connection threads are added while the remaining ones
    // are joined.
    if (_acceptor.joinable())
        _acceptor.join();
    for (Connection& connection : _connections)
        if (connection.thread.joinable())
            connection.thread.join();
    if (_listener >= 0)
        ::close(_listener);
    for (int fd : _wake)
        if (fd >= 0)
            ::close(fd);
}

std::string HostileHttpServer::address() const
{
    return "http://" + _host + ":" + std::to_string(_port);
}

// A later call for the same path replaces the earlier behaviour.
void HostileHttpServer::set(const std::string& path, const Behaviour& behaviour)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _behaviours[path] = behaviour;
}

void HostileHttpServer::serve(const std::string& path, const std::string& body, const std::string& contentType)
{
    set(path, Behaviour{SERVE, body, contentType, 200});
}

void HostileHttpServer::stallAfterHeaders(const std::string& path)
{
    set(path, Behaviour{STALL, std::string(), "application/octet-stream", 200});
}

void HostileHttpServer::oneBytePerSecond(const std::string& path)
{
    set(path, Behaviour{TRICKLE, std::string(), "application/octet-stream", 200});
}

void HostileHttpServer::answerStatus(const std::string& path, int status, int delayMs)
{
    set(path, Behaviour{STATUS, "status " + std::to_string(status), "text/plain", status, delayMs});
}

void HostileHttpServer::answerOtherPaths(int status, int delayMs)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Used for every path that has no behaviour of its own.
    _otherPaths = Behaviour{STATUS, "status " + std::to_string(status), "text/plain", status, delayMs};
}

// The Location header sent in answer points back to this same path, so a client that follows it
// asks again forever.
void HostileHttpServer::redirectLoop(const std::string& path)
{
    set(path, Behaviour{REDIRECT, std::string(), "text/plain", 302});
}

int HostileHttpServer::requests(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _requests.find(path);
    return found == _requests.end() ? 0 : found->second;
}

int HostileHttpServer::totalRequests() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    int total = 0;
    for (const auto& entry : _requests)
        total += entry.second;
    return total;
}

int HostileHttpServer::abandoned(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _abandoned.find(path);
    return found == _abandoned.end() ? 0 : found->second;
}

// Waits, for at most kWaitCeiling, until counts[path] reaches n or the server stops, reading
// counts only with _mutex held. It returns whether the count was reached, so a stop or the ceiling
// gives false.
bool HostileHttpServer::waitFor(const std::map<std::string, int>& counts, const std::string& path, int n) const
{
    std::unique_lock<std::mutex> lock(_mutex);
    const auto reached = [&] {
        auto found = counts.find(path);
        return found != counts.end() && found->second >= n;
    };
    // The predicate is checked again on every notify and after any spurious wakeup.
    _changed.wait_for(lock, kWaitCeiling, [&] { return reached() || _stopping; });
    return reached();
}

bool HostileHttpServer::waitForRequests(const std::string& path, int n) const
{
    return waitFor(_requests, path, n);
}

bool HostileHttpServer::waitForAbandoned(const std::string& path, int n) const
{
    return waitFor(_abandoned, path, n);
}

bool HostileHttpServer::stopping() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _stopping;
}

void HostileHttpServer::acceptLoop()
{
    for (;;)
    {
        pollfd fds[2] = {{_listener, POLLIN, 0}, {_wake[0], POLLIN, 0}};
        // A failing poll, such as one interrupted by a signal, is simply retried.
        if (::poll(fds, 2, -1) < 0)
            continue;
        // The wake pipe is checked before accepting, so once stopping starts a waiting connection
        // is not served.
        if (fds[1].revents)
            return;
        const int socket = ::accept4(_listener, 0, 0, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        // The lock guards _connections while finished threads are pruned and the new one is added.
        std::lock_guard<std::mutex> lock(_mutex);
        // Threads of answers that have ended are joined as new ones start.
        for (auto it = _connections.begin(); it != _connections.end();)
        {
            if (it->finished)
            {
                it->thread.join();
                it = _connections.erase(it);
            }
            else
                ++it;
        }
        _connections.emplace_back();
        Connection* connection = &_connections.back();
        // The flag is set only after the answer and the close, under the lock, so the pruning
        // above joins only threads that have finished.
        connection->thread = std::thread([this, socket, connection] {
            answer(socket);
            ::close(socket);
            std::lock_guard<std::mutex> lock(_mutex);
            connection->finished = true;
        });
    }
}

bool HostileHttpServer::clientClosedWithin(int socket, int ms) const
{
    // Returns true only when the client closed within ms; a timeout or the wake pipe becoming
    // readable gives false.
    pollfd fds[2] = {{socket, POLLIN | POLLRDHUP, 0}, {_wake[0], POLLIN, 0}};
    if (::poll(fds, 2, ms) <= 0 || fds[1].revents)
        return false;
    char byte;
    // MSG_PEEK leaves any waiting data unread; recv gives 0 on an orderly close and a negative
    // value on an error, both taken as the client being gone.
    return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

void HostileHttpServer::answer(int socket)
{
    // The request's head: "GET /path HTTP/1.1" and headers, up to the empty line.
    std::string request;
    // Reads until the blank line that ends the head, or stops after 64 KiB; a closed socket or the
    // wake pipe ends the answer without any reply.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536)
    {
        pollfd fds[2] = {{socket, POLLIN, 0}, {_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || fds[1].revents)
            return;
        char buffer[4096];
        const ssize_t n = ::recv(socket, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return;
        request.append(buffer, std::size_t(n));
    }
    // For "GET /a HTTP/1.1", methodEnd is 3 and pathEnd is 6, so path is substr(4, 2), which is
    // "/a".
    const std::string::size_type methodEnd = request.find(' ');
    const std::string::size_type pathEnd = request.find(' ', methodEnd + 1);
    if (methodEnd == std::string::npos || pathEnd == std::string::npos)
        return;
    const bool headOnly = request.compare(0, methodEnd, "HEAD") == 0;
    const std::string path = request.substr(methodEnd + 1, pathEnd - methodEnd - 1);

    Behaviour behaviour;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The request is counted before its behaviour is looked up, and waiters are notified after
        // the lock is released.
        ++_requests[path];
        auto found = _behaviours.find(path);
        behaviour = found != _behaviours.end() ? found->second : _otherPaths;
    }
    _changed.notify_all();

    // A delayed answer ends early when the client gives up or the server stops.
    bool clientGone = behaviour.delayMs > 0 && clientClosedWithin(socket, behaviour.delayMs);
    if (!clientGone)
    {
        switch (behaviour.kind)
        {
        case SERVE:
        case STATUS:
            // A HEAD request still gets the body's length in the headers, but no body.
            clientGone = !sendAll(socket, head(behaviour.status, behaviour.type, long(behaviour.body.size())) +
                                              (headOnly ? std::string() : behaviour.body));
            break;
        case REDIRECT:
            clientGone = !sendAll(socket, head(302, behaviour.type, 0, "Location: " + address() + path + "\r\n"));
            break;
        case STALL:
            clientGone = !sendAll(socket, head(200, behaviour.type, kAnnouncedLength));
            // With no timeout, clientClosedWithin returns false only once the wake pipe is
            // readable, and the stopping() check then ends the loop.
            while (!clientGone && !headOnly && !stopping())
                clientGone = clientClosedWithin(socket, -1);
            break;
        case TRICKLE:
            clientGone = !sendAll(socket, head(200, behaviour.type, kAnnouncedLength));
            // Each byte waits up to a second for the client to close, then sends one x.
            for (int sent = 0; !clientGone && !headOnly && sent < kAnnouncedLength && !stopping(); ++sent)
                clientGone = clientClosedWithin(socket, 1000) || !sendAll(socket, "x");
            break;
        }
    }
    // Every answer cut short by the client is counted as abandoned under its path.
    if (clientGone)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            ++_abandoned[path];
        }
        _changed.notify_all();
    }
    ::shutdown(socket, SHUT_WR);
}
