#include "server/files/s3Request.h"

#include "server/metrics/serviceMetrics.h"

#include <algorithm>

TS3Request::TS3Request(const TS3Settings& settings, const TS3Access& access, const std::string& path,
                       TS3RequestKind kind)
    : curl(curl_easy_init()) {
    if (!curl)
        return;
    const std::string url = settings.endpoint + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The path is signed as it is sent: libcurl must not fold "." and ".." segments of a key.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, access.signing.c_str());
    curl_easy_setopt(curl, CURLOPT_USERPWD, access.credentials.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, settings.requestSeconds);
    // Less than a byte a second is a stall, not a slow store. libcurl averages the speed over
    // its last seconds, so a download held up by a slow reader (a pipe to a slow client) still
    // counts a whole buffer over the wait and is not taken for a stalled store.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, settings.stallSeconds);
    if (kind == TS3RequestKind::Small)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, settings.requestSeconds);
    headers = curl_slist_append(nullptr, "x-amz-content-sha256: UNSIGNED-PAYLOAD");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
}

TS3Request::~TS3Request() {
    if (curl)
        curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
}

bool TS3Request::perform(std::initializer_list<long> expected) {
    if (!curl) {
        failure = "libcurl could not start a request";
        return false;
    }
    const CURLcode code = curl_easy_perform(curl);
    outOfTime = code == CURLE_OPERATION_TIMEDOUT;
    if (code != CURLE_OK) {
        failure = curl_easy_strerror(code);
        serviceMetrics().storeErrors.with().add();
        return false;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (std::find(expected.begin(), expected.end(), status) == expected.end()) {
        failure = "HTTP " + std::to_string(status);
        serviceMetrics().storeErrors.with().add();
        return false;
    }
    failure.clear();
    return true;
}
