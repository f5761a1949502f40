#ifndef LUMORA_TESTS_HOSTILEHTTPSERVER_H
#define LUMORA_TESTS_HOSTILEHTTPSERVER_H

#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A loopback http server that misbehaves on purpose, for tests of what the engine does with bad
// servers. Each path has a behaviour: answer normally, stall after the headers, send one byte a
// second, answer an error status, or redirect to itself without end; other paths answer 404. It
// counts the requests of each path and the answers the client gave up on (closed its connection
// before the answer ended). It owns its port (a free one, not shared with other processes), closes
// every connection after one answer, and ends every stalled answer when destroyed.
class HostileHttpServer
{
public:
    explicit HostileHttpServer(const std::string& host = "127.0.0.1");
    ~HostileHttpServer();

    bool started() const { return _port > 0; }
    int port() const { return _port; }
    // "http://<host>:<port>"
    std::string address() const;

    // 200 with the body.
    void serve(const std::string& path, const std::string& body,
               const std::string& contentType = "application/octet-stream");
    // 200 with headers announcing 1 MiB, then nothing until the client or the server gives up.
    void stallAfterHeaders(const std::string& path);
    // 200 with headers announcing 1 MiB, then one byte a second.
    void oneBytePerSecond(const std::string& path);
    // The status (500, 503, 404...) with a short text body, after delayMs milliseconds.
    void answerStatus(const std::string& path, int status, int delayMs = 0);
    // What paths without a behaviour of their own get (404 unless set): the status, after delayMs.
    void answerOtherPaths(int status, int delayMs = 0);
    // 302 to the same address, every time.
    void redirectLoop(const std::string& path);

    int requests(const std::string& path) const;
    int totalRequests() const;
    // Answers of the path the client gave up on before they ended.
    int abandoned(const std::string& path) const;

    // Wait until the path had n requests (abandoned answers) or the server stops. The waits are
    // for events; their ceiling of several minutes only turns a hang into a failure.
    bool waitForRequests(const std::string& path, int n) const;
    bool waitForAbandoned(const std::string& path, int n) const;

    HostileHttpServer(const HostileHttpServer&) = delete;
    HostileHttpServer& operator=(const HostileHttpServer&) = delete;

private:
    enum Kind { SERVE, STALL, TRICKLE, STATUS, REDIRECT };
    struct Behaviour
    {
        Kind kind;
        std::string body;
        std::string type;
        int status;
        int delayMs = 0;
    };
    struct Connection
    {
        std::thread thread;
        bool finished = false;
    };

    void acceptLoop();
    void answer(int socket);
    // Waits for the client to close (true), for the server to stop, or for ms milliseconds.
    bool clientClosedWithin(int socket, int ms) const;
    bool stopping() const;
    void set(const std::string& path, const Behaviour& behaviour);
    bool waitFor(const std::map<std::string, int>& counts, const std::string& path, int n) const;

    std::string _host;
    int _port = 0;
    int _listener = -1;
    int _wake[2] = {-1, -1};
    std::thread _acceptor;

    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    bool _stopping = false;
    std::map<std::string, Behaviour> _behaviours;
    Behaviour _otherPaths{STATUS, "not found", "text/plain", 404};
    std::map<std::string, int> _requests;
    std::map<std::string, int> _abandoned;
    std::list<Connection> _connections;
};

#endif
