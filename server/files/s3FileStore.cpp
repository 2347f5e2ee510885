#include "server/files/s3FileStore.h"

#include "fileio/writeAllBytes.h"
#include "net/percentEncoding.h"
#include "server/files/s3Listing.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>
#include <thread>

namespace {

struct TCurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct TListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using TCurl = std::unique_ptr<CURL, TCurlDeleter>;
using THeaders = std::unique_ptr<curl_slist, TListDeleter>;

std::string environment(const char* name, const char* fallback = "") {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

std::size_t appendText(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

std::size_t writeDescriptor(char* data, std::size_t size, std::size_t count, void* target) {
    // A reader that went away stops the transfer.
    return writeAllBytes(*static_cast<int*>(target), data, size * count) ? size * count : 0;
}

// An ISO 8601 time of a listing ("2026-12-12T21:00:00.000Z") as seconds since 1970.
long long secondsOf(const std::string& iso) {
    std::tm parts{};
    if (iso.size() < 19 || !strptime(iso.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &parts))
        return 0;
    return static_cast<long long>(timegm(&parts));
}

} // namespace

TS3FileStore::TS3FileStore(std::string bucket, std::string endpoint)
    : bucket(std::move(bucket)), endpoint(std::move(endpoint)) {
    while (!this->endpoint.empty() && this->endpoint.back() == '/')
        this->endpoint.pop_back();
}

std::string TS3FileStore::keyOf(TFileKind kind, const std::string& name) {
    return (kind == TFileKind::Midi ? "midi/" : "audio/") + name;
}

std::string TS3FileStore::urlOf(const std::string& key) const {
    return endpoint + "/" + bucket + "/" + key;
}

namespace {

// A request signed by libcurl; the body is not hashed (sent as it is read).
TCurl signedRequest(const std::string& url, const std::string& credentials, const std::string& signing,
                    THeaders& headers) {
    TCurl curl(curl_easy_init());
    if (!curl)
        return curl;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_AWS_SIGV4, signing.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_USERPWD, credentials.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 10L);
    headers.reset(curl_slist_append(nullptr, "x-amz-content-sha256: UNSIGNED-PAYLOAD"));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    return curl;
}

long statusOf(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

} // namespace

bool TS3FileStore::open(std::string& error) {
    credentials = environment("AWS_ACCESS_KEY_ID") + ":" + environment("AWS_SECRET_ACCESS_KEY");
    signing = "aws:amz:" + environment("AWS_REGION", "us-east-1") + ":s3";
    if (credentials == ":") {
        error = "--storage s3 needs AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY";
        return false;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The bucket must answer a listing, or nothing can be stored.
    THeaders headers;
    TCurl curl = signedRequest(urlOf("?list-type=2&prefix=midi/"), credentials, signing, headers);
    std::string answer;
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &appendText);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
    const CURLcode code = curl_easy_perform(curl.get());
    if (code != CURLE_OK || statusOf(curl.get()) != 200) {
        error =
            "can't list the bucket " + bucket + " at " + endpoint + ": " +
            (code != CURLE_OK ? curl_easy_strerror(code) : "HTTP " + std::to_string(statusOf(curl.get())));
        return false;
    }
    return true;
}

bool TS3FileStore::store(TFileKind kind, const std::string& name, const std::string& localPath) {
    FILE* file = std::fopen(localPath.c_str(), "rb");
    if (!file)
        return false;
    struct stat status;
    if (::fstat(::fileno(file), &status) != 0) {
        std::fclose(file);
        return false;
    }
    THeaders headers;
    TCurl curl = signedRequest(urlOf(keyOf(kind, name)), credentials, signing, headers);
    std::string answer;
    curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, file);
    curl_easy_setopt(curl.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(status.st_size));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &appendText);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
    const bool stored = curl_easy_perform(curl.get()) == CURLE_OK && statusOf(curl.get()) == 200;
    std::fclose(file);
    if (stored)
        std::remove(localPath.c_str());
    return stored;
}

std::string TS3FileStore::localPath(TFileKind kind, const std::string& name, const std::string& copyPath) {
    const int descriptor = ::open(copyPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return "";
    THeaders headers;
    TCurl curl = signedRequest(urlOf(keyOf(kind, name)), credentials, signing, headers);
    int target = descriptor;
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &writeDescriptor);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &target);
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    const bool copied = curl_easy_perform(curl.get()) == CURLE_OK && statusOf(curl.get()) == 200;
    ::close(descriptor);
    if (!copied) {
        std::remove(copyPath.c_str());
        return "";
    }
    return copyPath;
}

int TS3FileStore::openForReading(TFileKind kind, const std::string& name, long long& size) {
    const std::string url = urlOf(keyOf(kind, name));
    {
        THeaders headers;
        TCurl curl = signedRequest(url, credentials, signing, headers);
        curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
        curl_off_t length = -1;
        if (curl_easy_perform(curl.get()) != CURLE_OK || statusOf(curl.get()) != 200 ||
            curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
            length < 0)
            return -1;
        size = length;
    }
    // The object streams through a pipe as the connection takes it; when the client goes, the
    // reading end closes and the transfer stops.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    // The connection's side does not wait for the store; the store's side waits for the connection.
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    std::thread([url, credentials = credentials, signing = signing, writeEnd = ends[1]]() mutable {
        THeaders headers;
        TCurl curl = signedRequest(url, credentials, signing, headers);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &writeDescriptor);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &writeEnd);
        curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
        curl_easy_perform(curl.get());
        ::close(writeEnd);
    }).detach();
    return ends[0];
}

void TS3FileStore::remove(TFileKind kind, const std::string& name) {
    THeaders headers;
    TCurl curl = signedRequest(urlOf(keyOf(kind, name)), credentials, signing, headers);
    std::string answer;
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, "DELETE");
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &appendText);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
    curl_easy_perform(curl.get());
}

void TS3FileStore::sweep(TFileKind kind, const std::vector<std::string>& listed,
                         std::chrono::seconds minimumAge) {
    const std::set<std::string> keep(listed.begin(), listed.end());
    const std::string prefix = keyOf(kind, "");
    const long long now = static_cast<long long>(std::time(nullptr));
    std::string token;
    do {
        std::string url = urlOf("?list-type=2&prefix=" + percentEncoded(prefix, unreservedPunctuation));
        if (!token.empty())
            url += "&continuation-token=" + percentEncoded(token, unreservedPunctuation);
        THeaders headers;
        TCurl curl = signedRequest(url, credentials, signing, headers);
        std::string answer;
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &appendText);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
        if (curl_easy_perform(curl.get()) != CURLE_OK || statusOf(curl.get()) != 200)
            return;
        for (const TS3Object& object : parseS3Listing(answer, token)) {
            const std::string name = object.key.substr(prefix.size());
            if (object.key.rfind(prefix, 0) != 0 || keep.count(name))
                continue;
            if (now - secondsOf(object.lastModified) < minimumAge.count())
                continue;
            remove(kind, name);
        }
    } while (!token.empty());
}
