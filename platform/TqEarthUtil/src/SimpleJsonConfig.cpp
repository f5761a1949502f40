/*
 * Loads a set of names from a local file or an http(s) address. loadJsonFile picks the reader by
 * the path's form; either reader fills one string capped at kMaxDocumentBytes, and parseNames
 * extracts the names with jsoncpp. Any failure logs the reason and returns false.
 */
#include <TqEarthUtil/SimpleJsonConfig.h>

#include <osg/Notify>

#include <curl/curl.h>
#include <json/json.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace TqEarthUtil {
namespace {

// Any scheme counts, so an ftp or file address is refused instead of being opened as a local file
// name.
bool isAddress(const std::string& path)
{
    return path.find("://") != std::string::npos;
}

bool isHttpAddress(const std::string& path)
{
    return path.compare(0, 7, "http://") == 0 || path.compare(0, 8, "https://") == 0;
}

struct Download
{
    std::string body;
    bool tooLarge = false;
};

// curl write callback. Returning anything but bytes makes curl abort with a write error, and
// tooLarge lets fetchAddress tell that apart from a network failure. With 16 MiB less 100 bytes
// already held, a 4096-byte chunk is refused.
size_t appendBody(char* data, size_t size, size_t count, void* user)
{
    Download* download = static_cast<Download*>(user);
    const size_t bytes = size * count;
    if (download->body.size() + bytes > SimpleJsonConfig::kMaxDocumentBytes)
    {
        download->tooLarge = true;
        return 0; // ends the transfer
    }
    download->body.append(data, bytes);
    return bytes;
}

bool fetchAddress(const std::string& address, std::string& body, std::string& error)
{
    // curl_global_init must run once before any handle is made; call_once keeps concurrent first
    // loads from racing on it.
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
    {
        error = "no http client";
        return false;
    }

    Download download;
    char curlError[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, curlError);
    // No signals are used, so the timeouts work from any thread.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, SimpleJsonConfig::kConnectTimeoutMs);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, SimpleJsonConfig::kTransferTimeoutMs);
    // Redirects are not followed: a 3xx answer fails below as an http status.
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &download);

    const CURLcode result = curl_easy_perform(curl.get());
    // Checked before result, because the abort from appendBody also leaves result not OK.
    if (download.tooLarge)
    {
        error = "document larger than the limit";
        return false;
    }
    if (result != CURLE_OK)
    {
        error = curlError[0] ? curlError : curl_easy_strerror(result);
        return false;
    }
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // Only 2xx counts, so the body of a 404 page is never parsed as names.
    if (status < 200 || status >= 300)
    {
        error = "http status " + std::to_string(status);
        return false;
    }
    body.swap(download.body);
    return true;
}

bool readLocalFile(const std::string& path, std::string& body, std::string& error)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in)
    {
        error = "cannot open the file";
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<unsigned long long>(size) > SimpleJsonConfig::kMaxDocumentBytes)
    {
        error = size < 0 ? "cannot read the file" : "document larger than the limit";
        return false;
    }
    in.seekg(0, std::ios::beg);
    body.assign(static_cast<size_t>(size), '\0');
    // An empty file skips the read and reaches the parser as an empty document.
    if (size > 0 && !in.read(&body[0], size))
    {
        error = "cannot read the file";
        return false;
    }
    return true;
}

bool parseNames(const std::string& document, std::set<std::string>& names, std::string& error)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    Json::Value root;
    std::string parseErrors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(document.data(), document.data() + document.size(), &root, &parseErrors))
    {
        error = "not JSON: " + parseErrors;
        return false;
    }

    const Json::Value* list = 0;
    // A top-level array wins. An object needs a "names" member that is an array; otherwise the
    // document is refused rather than read as empty.
    if (root.isArray())
        list = &root;
    else if (root.isObject() && root.isMember("names") && root["names"].isArray())
        list = &root["names"];
    if (!list)
    {
        error = "neither an array of names nor an object with a \"names\" array";
        return false;
    }

    for (const Json::Value& item : *list)
    {
        // An empty name would match every unnamed node.
        if (item.isString() && !item.asString().empty())
            names.insert(item.asString());
    }
    return true;
}

} // namespace

SimpleJsonConfig::SimpleJsonConfig()
{
}

SimpleJsonConfig::~SimpleJsonConfig()
{
}

bool SimpleJsonConfig::loadJsonFile(std::string path)
{
    // Cleared first, so a failed load never leaves the names of an earlier one.
    _values.clear();

    std::string document;
    std::string error;
    bool fetched = false;
    if (isHttpAddress(path))
        fetched = fetchAddress(path, document, error);
    else if (isAddress(path))
        error = "only http and https addresses are read";
    else
        fetched = readLocalFile(path, document, error);

    std::set<std::string> names;
    if (!fetched || !parseNames(document, names, error))
    {
        OSG_WARN << "SimpleJsonConfig: no names read from " << path << ": " << error << std::endl;
        return false;
    }

    // The new set replaces the old one only after the parse has succeeded.
    _values.swap(names);
    OSG_INFO << "SimpleJsonConfig: " << _values.size() << " names read from " << path << std::endl;
    return true;
}

std::set<std::string> SimpleJsonConfig::getValues()
{
    return _values;
}

} // namespace TqEarthUtil
