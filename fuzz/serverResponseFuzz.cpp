// Checks arbitrary bytes as a service response and uses them as request values.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/urlsUnit.h"
#include "service/serverSupportUnit.h"

namespace {

// Aborting turns a failed property into a crash that the fuzzer records.
void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string response(reinterpret_cast<const char*>(data), size);
    std::string message, address;
    if (checkServerResponse(response, message, address)) {
        check(!message.empty());
        if (!address.empty()) {
            std::string scheme, host, path, port;
            check(splitUrl(address, scheme, host, path, port));
            // A reply that carries an address must produce exactly this upgrade prompt around it.
            check(message == "Client application too old. Please upgrade. Go to\n\n" + address + "\n\nnow?");
        }
    } else {
        // A reply that fails the check is passed through unchanged as the reply's text.
        check(classifyServiceReply(true, response).text == response);
    }
    check(removeSpaces(response).find(' ') == std::string::npos);

    // Values from the user end up escaped: nothing in them can start another key.
    const std::string script = serviceScriptAddress("127.0.0.10:8417");
    const std::string url = buildRequestUrl("127.0.0.10:8417", response, response, "viewfunds");
    // Assumes the request URL begins with the script address, so what follows is only the query.
    const std::string query = url.substr(script.size());
    check(query.rfind("?LNG=us&VER=1.0&UID=", 0) == 0);
    check(query.size() >= 14 && query.compare(query.size() - 14, 14, "&CMD=viewfunds") == 0);
    std::size_t ampersands = 0;
    for (char c : query)
        ampersands += c == '&';
    // The prefix holds two ampersands and the suffix one, so exactly one more separates the two
    // escaped values; any ampersand from the input would raise the count.
    check(ampersands == 4);
    return 0;
}
