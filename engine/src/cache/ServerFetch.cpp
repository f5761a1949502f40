/*
 * Fetches one address with libcurl under process-wide bounds. The bounds are read from the
 * environment when timeoutSetting is first used and kept in atomics, so setServerTimeouts can
 * change them while other threads download. fetchFromServer reads the bounds on each call and
 * merges them with what connectionOptions parses from the option string and environment: proxy,
 * connect time, whole-transfer cap and peer verification. Each call owns its easy handle, collects
 * the body through appendBody, and lets abortWhenPagerStops end the download once the calling
 * pager thread is told to stop.
 */
#include "ServerFetch.h"

#include <osg/Notify>
#include <osgDB/AuthenticationMap>
#include <osgDB/DatabasePager>
#include <osgDB/Registry>

#include <OpenThreads/Thread>

#include <curl/curl.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace bim {

namespace {

// A positive number of seconds from the environment, or fallback.
double secondsFromEnvironment(const char* name, double fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = 0;
    const double seconds = std::strtod(text, &end);
    // Rejects trailing text ("2s" stops at 's'), NaN and zero (both fail seconds > 0.0), negatives
    // and anything over a day, so "2.5" gives 2.5 but "2s" gives the fallback.
    if (end == text || *end != '\0' || !(seconds > 0.0) || seconds > 86400.0)
    {
        // In one call to the handler: the first download may be a pager thread's.
        osg::ref_ptr<osg::NotifyHandler> handler = osg::getNotifyHandler();
        if (handler.valid() && osg::isNotifyEnabled(osg::WARN))
            handler->notify(osg::WARN, (std::string(name) + "=" + text + " is not a number of seconds; " +
                                        std::to_string(fallback) + " s is used\n").c_str());
        return fallback;
    }
    return seconds;
}

struct TimeoutSetting
{
    TimeoutSetting()
    {
        const ServerTimeouts defaults;
        // The default 2000 ms becomes a 2.0 s fallback, and an environment value of "0.25" becomes
        // lround(250.0) = 250 ms.
        connectMs = std::lround(secondsFromEnvironment("LUMORA_SERVER_CONNECT_TIMEOUT", defaults.connectMs / 1000.0) * 1000.0);
        // libcurl measures a stall in whole seconds.
        stallSeconds = std::lround(std::ceil(secondsFromEnvironment("LUMORA_SERVER_STALL_TIMEOUT", double(defaults.stallSeconds))));
    }

    std::atomic<long> connectMs;
    std::atomic<long> stallSeconds;
};

TimeoutSetting& timeoutSetting()
{
    // Constructed on the first call, which happens during the first download or the first get or
    // set of the timeouts; the environment is read once per process.
    static TimeoutSetting setting;
    return setting;
}

// What the read options (then the environment) say about the connection, as the curl reader
// reads them.
struct ConnectionOptions
{
    std::string proxy;
    long connectSeconds = 0;
    long wholeTransferSeconds = 0;
    long verifyPeer = 1;
};

ConnectionOptions connectionOptions(const osgDB::Options* options)
{
    ConnectionOptions result;
    std::string proxy, proxyPort;
    if (options)
    {
        std::istringstream words(options->getOptionString());
        std::string word;
        // Words without '=' are skipped, and a repeated key keeps its last value. atol turns
        // non-numeric text into 0, which fetchFromServer treats as "not set" for both timeouts.
        while (words >> word)
        {
            const std::string::size_type equals = word.find('=');
            if (equals == std::string::npos)
                continue;
            const std::string key = word.substr(0, equals);
            const std::string value = word.substr(equals + 1);
            if (key == "OSG_CURL_PROXY")
                proxy = value;
            else if (key == "OSG_CURL_PROXYPORT")
                proxyPort = value;
            else if (key == "OSG_CURL_CONNECTTIMEOUT")
                result.connectSeconds = std::atol(value.c_str());
            else if (key == "OSG_CURL_TIMEOUT")
                result.wholeTransferSeconds = std::atol(value.c_str());
            else if (key == "OSG_CURL_SSL_VERIFYPEER")
                result.verifyPeer = std::atol(value.c_str());
        }
    }
    // A proxy in the environment replaces the option string's proxy and its port. An unset
    // environment port clears the port, which falls back to 8080.
    if (const char* environmentProxy = std::getenv("OSG_CURL_PROXY"))
    {
        proxy = environmentProxy;
        const char* environmentPort = std::getenv("OSG_CURL_PROXYPORT");
        proxyPort = environmentPort ? environmentPort : "";
    }
    if (!proxy.empty())
        result.proxy = proxy + ":" + (proxyPort.empty() ? std::string("8080") : proxyPort);
    return result;
}

size_t appendBody(char* data, size_t size, size_t count, void* reply)
{
    static_cast<ServerReply*>(reply)->body.append(data, size * count);
    // Returning the full count tells libcurl every byte was taken; any other count would abort the
    // transfer with a write error.
    return size * count;
}

// Called by libcurl at least once a second, also while nothing arrives: a database-pager thread
// told to stop (its pager is being cancelled) gives its download up.
int abortWhenPagerStops(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Threads not started by OpenThreads, or not belonging to a pager, give null here, and their
    // downloads continue.
    const osgDB::DatabasePager::DatabaseThread* pagerThread =
        dynamic_cast<const osgDB::DatabasePager::DatabaseThread*>(OpenThreads::Thread::CurrentThread());
    return pagerThread && pagerThread->getDone() ? 1 : 0;
}

struct EasyHandleRelease
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

} // namespace

ServerTimeouts serverTimeouts()
{
    ServerTimeouts timeouts;
    timeouts.connectMs = timeoutSetting().connectMs.load();
    timeouts.stallSeconds = timeoutSetting().stallSeconds.load();
    return timeouts;
}

void setServerTimeouts(const ServerTimeouts& timeouts)
{
    // Non-positive values restore the defaults, so connectMs 0 becomes 2000.
    timeoutSetting().connectMs = timeouts.connectMs > 0 ? timeouts.connectMs : ServerTimeouts().connectMs;
    timeoutSetting().stallSeconds = timeouts.stallSeconds > 0 ? timeouts.stallSeconds : ServerTimeouts().stallSeconds;
}

ServerReply fetchFromServer(const std::string& address, const osgDB::Options* options, bool headOnly)
{
    ServerReply reply;
    // The handle is cleaned up on every return path, including the early error returns below.
    std::unique_ptr<CURL, EasyHandleRelease> handle(curl_easy_init());
    if (!handle)
    {
        reply.error = "no curl handle";
        return reply;
    }
    CURL* curl = handle.get();
    const ServerTimeouts bounds = serverTimeouts();
    const ConnectionOptions connection = connectionOptions(options);
    // The buffer must stay alive through curl_easy_perform; it starts empty so that a failure with
    // no detailed text can be detected.
    char errorText[CURL_ERROR_SIZE] = "";

    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    // Timeouts without signals: pager threads download at the same time.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A positive OSG_CURL_CONNECTTIMEOUT wins: 5 becomes 5000 ms; otherwise the process bound
    // applies.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     connection.connectSeconds > 0 ? connection.connectSeconds * 1000L : bounds.connectMs);
    // Together with LOW_SPEED_TIME, averaging under 1024 bytes a second for stallSeconds aborts
    // the transfer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, bounds.stallSeconds);
    if (connection.wholeTransferSeconds > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, connection.wholeTransferSeconds);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Progress must be enabled, or libcurl never calls the transfer-info callback that stops pager
    // downloads.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenPagerStops);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, connection.verifyPeer);
    if (!connection.proxy.empty())
        curl_easy_setopt(curl, CURLOPT_PROXY, connection.proxy.c_str());

    // An authentication map on the options takes precedence over the registry's map.
    const osgDB::AuthenticationMap* authentication = options && options->getAuthenticationMap()
                                                         ? options->getAuthenticationMap()
                                                         : osgDB::Registry::instance()->getAuthenticationMap();
    const osgDB::AuthenticationDetails* details =
        authentication ? authentication->getAuthenticationDetails(address) : 0;
    const std::string userAndPassword = details ? details->username + ":" + details->password : std::string();
    if (details)
    {
        curl_easy_setopt(curl, CURLOPT_USERPWD, userAndPassword.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(details->httpAuthentication));
    }

    // A HEAD request installs no write callback, so the body stays empty.
    if (headOnly)
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    else
    {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    }

    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK)
    {
        // libcurl's detailed message is preferred over the generic text for the code. The body is
        // cleared so a partial download is never returned.
        reply.error = *errorText ? std::string(errorText) : std::string(curl_easy_strerror(code));
        reply.body.clear();
        return reply;
    }
    // Set even for error statuses such as 404; the status is that of the last answer after
    // redirects.
    reply.transferred = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    char* contentType = 0;
    // The content-type text belongs to the handle, so it is copied before the handle is cleaned
    // up.
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        reply.contentType = contentType;
    return reply;
}

} // namespace bim
