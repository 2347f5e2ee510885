// Addresses, bypass lists and files to upload come from outside: the settings file, the
// service's replies and the user's folders. Checks the properties the transfers rely on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "net/multipartBody.h"
#include "net/networkSetupRules.h"
#include "net/proxyBypass.h"
#include "net/urlsUnit.h"

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

void checkSplitUrl(const std::string& url) {
    std::string scheme, host, path, port;
    if (!splitUrl(url, scheme, host, path, port))
        return;
    check(scheme == "http://" || scheme == "ftp://");
    check(isValidHost(host));
    check(path.empty() || path[0] == '/' || path[0] == '?');
    if (!port.empty())
        check(port.find_first_not_of("0123456789") == std::string::npos);
    // The address a transfer asks for splits into the same parts, a port of 0 into none.
    std::string againScheme, againHost, againPath, againPort;
    check(splitUrl(transferAddress(scheme, host, port, path), againScheme, againHost, againPath, againPort));
    check(againScheme == scheme && againHost == host && againPath == path);
    check(againPort == (port.find_first_not_of('0') == std::string::npos ? "" : port));
}

void checkBypass(const std::string& list) {
    const std::string curlList = proxyBypassForCurl(list);
    check(curlList.find(",,") == std::string::npos);
    const std::string joined = bypassListFromLines(bypassLines(list));
    check(joined.find(",,") == std::string::npos && (joined.empty() || joined.back() != ','));
    check(bypassListFromLines(bypassLines(joined)) == joined);
}

// A boundary accepted for a file must occur nowhere in it, whatever the window size and
// wherever the first drawn boundary sits in the file.
void checkBoundarySearch(std::string bytes, std::size_t bufferSize, std::size_t insertAt) {
    const auto seed = static_cast<std::uint32_t>(bytes.size() * 2654435761u);
    std::mt19937 firstDraw(seed);
    const std::string planted = drawBoundary(firstDraw);
    bytes.insert(std::min(insertAt, bytes.size()), planted);
    const int file = ::memfd_create("upload", 0);
    if (file < 0)
        return;
    if (::write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
        ::lseek(file, 0, SEEK_SET) == 0) {
        std::mt19937 random(seed);
        std::string boundary;
        const TBoundarySearch result = findUniqueBoundary(file, {}, bufferSize, random, boundary);
        check(result != TBoundarySearch::seekFailed && result != TBoundarySearch::readFailed);
        check(boundary.size() == boundaryLength);
        if (result == TBoundarySearch::unique)
            check(bytes.find(boundary) == std::string::npos && boundary != planted);
        check(::lseek(file, 0, SEEK_CUR) == 0);
    }
    ::close(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkSplitUrl(text);
    checkBypass(text);
    (void)testButtonEnabled(text, text);
    (void)proxyPortFromText(text);
    if (size > 1)
        checkBoundarySearch(text.substr(2), 41 + data[0], static_cast<std::size_t>(data[1]) * 13);
    return 0;
}
