#include "server/files/s3FileStore.h"

#include "fileio/writeAllBytes.h"
#include "server/files/s3Addresses.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <thread>

namespace {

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
std::optional<long long> secondsOf(const std::string& iso) {
    std::tm parts{};
    if (iso.size() < 19 || !strptime(iso.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &parts))
        return std::nullopt;
    return static_cast<long long>(timegm(&parts));
}

} // namespace

TS3FileStore::TS3FileStore(TS3Settings settings) : settings(std::move(settings)) {}

std::string TS3FileStore::keyOf(TFileKind kind, const std::string& name) {
    return (kind == TFileKind::Midi ? "midi/" : "audio/") + name;
}

std::string TS3FileStore::pathOf(const std::string& key) const {
    return s3ObjectPath(settings.bucket, key);
}

bool TS3FileStore::listPage(const std::string& prefix, const std::string& token, TS3ListingPage& page,
                            std::string& problem) const {
    std::vector<std::pair<std::string, std::string>> query = {{"list-type", "2"}, {"prefix", prefix}};
    if (!token.empty())
        query.emplace_back("continuation-token", token);
    TS3Request request(settings, access, "/" + s3UriEncoded(settings.bucket) + "/?" + s3Query(query),
                       TS3RequestKind::Small);
    std::string answer;
    curl_easy_setopt(request.handle(), CURLOPT_WRITEFUNCTION, &appendText);
    curl_easy_setopt(request.handle(), CURLOPT_WRITEDATA, &answer);
    if (!request.perform({200})) {
        problem = request.problem();
        return false;
    }
    page = parseS3Listing(answer);
    return true;
}

bool TS3FileStore::open(std::string& error) {
    access.credentials = environment("AWS_ACCESS_KEY_ID") + ":" + environment("AWS_SECRET_ACCESS_KEY");
    access.signing = "aws:amz:" + environment("AWS_REGION", "us-east-1") + ":s3";
    if (access.credentials == ":") {
        error = "--storage s3 needs AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY";
        return false;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The bucket must answer a listing, or nothing can be stored.
    TS3ListingPage page;
    std::string problem;
    if (!listPage(keyOf(TFileKind::Midi, ""), "", page, problem)) {
        error = "can't list the bucket " + settings.bucket + " at " + settings.endpoint + ": " + problem;
        return false;
    }
    return true;
}

bool TS3FileStore::answers(std::string& problem) {
    // The smallest listing: one key.
    const std::string query =
        s3Query({{"list-type", "2"}, {"max-keys", "1"}, {"prefix", keyOf(TFileKind::Midi, "")}});
    TS3Request request(settings, access, "/" + s3UriEncoded(settings.bucket) + "/?" + query,
                       TS3RequestKind::Small);
    std::string answer;
    curl_easy_setopt(request.handle(), CURLOPT_WRITEFUNCTION, &appendText);
    curl_easy_setopt(request.handle(), CURLOPT_WRITEDATA, &answer);
    if (request.perform({200}))
        return true;
    problem = request.problem();
    return false;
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
    TS3Request request(settings, access, pathOf(keyOf(kind, name)), TS3RequestKind::Transfer);
    std::string answer;
    curl_easy_setopt(request.handle(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(request.handle(), CURLOPT_READDATA, file);
    curl_easy_setopt(request.handle(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(status.st_size));
    curl_easy_setopt(request.handle(), CURLOPT_WRITEFUNCTION, &appendText);
    curl_easy_setopt(request.handle(), CURLOPT_WRITEDATA, &answer);
    const bool stored = request.perform({200});
    std::fclose(file);
    if (stored)
        std::remove(localPath.c_str());
    else if (!request.timedOut())
        // The store may have kept the object all the same (it went down before it answered):
        // the caller lists nothing under the name, so it goes now. A store that hung is not
        // asked again while the caller waits; the sweep removes what it may have kept.
        removeKey(keyOf(kind, name));
    return stored;
}

std::string TS3FileStore::localPath(TFileKind kind, const std::string& name, const std::string& copyPath) {
    const int descriptor = ::open(copyPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return "";
    TS3Request request(settings, access, pathOf(keyOf(kind, name)), TS3RequestKind::Transfer);
    int target = descriptor;
    curl_easy_setopt(request.handle(), CURLOPT_WRITEFUNCTION, &writeDescriptor);
    curl_easy_setopt(request.handle(), CURLOPT_WRITEDATA, &target);
    curl_easy_setopt(request.handle(), CURLOPT_FAILONERROR, 1L);
    const bool copied = request.perform({200});
    ::close(descriptor);
    if (!copied) {
        std::remove(copyPath.c_str());
        return "";
    }
    return copyPath;
}

bool TS3FileStore::storedSize(TFileKind kind, const std::string& name, long long& size, bool& missing) {
    TS3Request request(settings, access, pathOf(keyOf(kind, name)), TS3RequestKind::Small);
    curl_easy_setopt(request.handle(), CURLOPT_NOBODY, 1L);
    missing = false;
    if (!request.perform({200})) {
        // Only the store's own answer says the object is not there; a store that did not answer
        // says nothing about it.
        long status = 0;
        curl_easy_getinfo(request.handle(), CURLINFO_RESPONSE_CODE, &status);
        missing = status == 404;
        return false;
    }
    curl_off_t length = -1;
    if (curl_easy_getinfo(request.handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
        length < 0)
        return false;
    size = length;
    return true;
}

int TS3FileStore::openForReading(TFileKind kind, const std::string& name) {
    const std::string path = pathOf(keyOf(kind, name));
    // The object streams through a pipe as the connection takes it; when the client goes, the
    // reading end closes and the transfer stops.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    // The connection's side does not wait for the store; the store's side waits for the connection.
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    std::thread([settings = settings, access = access, path, writeEnd = ends[1]]() mutable {
        TS3Request request(settings, access, path, TS3RequestKind::Transfer);
        curl_easy_setopt(request.handle(), CURLOPT_WRITEFUNCTION, &writeDescriptor);
        curl_easy_setopt(request.handle(), CURLOPT_WRITEDATA, &writeEnd);
        curl_easy_setopt(request.handle(), CURLOPT_FAILONERROR, 1L);
        request.perform({200});
        ::close(writeEnd);
    }).detach();
    return ends[0];
}

bool TS3FileStore::removeKey(const std::string& key) const {
    TS3Request request(settings, access, pathOf(key), TS3RequestKind::Small);
    std::string answer;
    curl_easy_setopt(request.handle(), CURLOPT_CUSTOMREQUEST, "DELETE");
    curl_easy_setopt(request.handle(), CURLOPT_WRITEFUNCTION, &appendText);
    curl_easy_setopt(request.handle(), CURLOPT_WRITEDATA, &answer);
    return request.perform({200, 204});
}

bool TS3FileStore::remove(TFileKind kind, const std::string& name) {
    return removeKey(keyOf(kind, name));
}

// What a sweep could not do, for its log line.
struct TS3FileStore::TSweepShortfall {
    std::string stopped; // why the listing ended early
    int unchecked = 0;   // objects whose key or time could not be read
    int undeleted = 0;   // deletes that failed

    std::string line(const std::string& prefix, const std::string& bucket) const {
        if (stopped.empty() && unchecked == 0 && undeleted == 0)
            return "";
        return "the sweep of " + prefix + " in the bucket " + bucket + " kept files it could not check" +
               (stopped.empty() ? "" : ": " + stopped) +
               (unchecked ? ", " + std::to_string(unchecked) + " unreadable keys or times" : "") +
               (undeleted ? ", " + std::to_string(undeleted) + " deletes failed" : "");
    }
};

void TS3FileStore::sweepPage(const TS3ListingPage& page, const std::string& prefix,
                             const std::set<std::string>& keep, std::chrono::seconds minimumAge,
                             TSweepShortfall& shortfall, std::vector<std::string>& removed) const {
    const long long now = static_cast<long long>(std::time(nullptr));
    shortfall.unchecked += page.unreadableKeys;
    for (const TS3Object& object : page.objects) {
        if (object.key.rfind(prefix, 0) != 0 || keep.count(object.key.substr(prefix.size())))
            continue;
        // Without a readable age an object may be one another node is storing right now.
        const std::optional<long long> written = secondsOf(object.lastModified);
        if (minimumAge.count() > 0 && (!written || now - *written < minimumAge.count())) {
            shortfall.unchecked += !written;
            continue;
        }
        if (removeKey(object.key))
            removed.push_back(object.key.substr(prefix.size()));
        else
            ++shortfall.undeleted;
    }
}

TSweepOutcome TS3FileStore::sweep(TFileKind kind, const std::vector<std::string>& listed,
                                  std::chrono::seconds minimumAge) {
    const std::set<std::string> keep(listed.begin(), listed.end());
    const std::string prefix = keyOf(kind, "");
    TSweepShortfall shortfall;
    TSweepOutcome outcome;
    std::string token;
    for (int pages = 1;; ++pages) {
        TS3ListingPage page;
        std::string problem;
        if (!listPage(prefix, token, page, problem)) {
            shortfall.stopped = "listing page " + std::to_string(pages) + " failed (" + problem + ")";
            break;
        }
        sweepPage(page, prefix, keep, minimumAge, shortfall, outcome.removed);
        if (!page.truncated)
            break;
        // A continuation that does not move on would list the same page for ever.
        if (page.nextToken.empty() || page.nextToken == token) {
            shortfall.stopped = "listing page " + std::to_string(pages) + " is cut short without a way on";
            break;
        }
        token = page.nextToken;
    }
    outcome.shortfall = shortfall.line(prefix, settings.bucket);
    return outcome;
}
