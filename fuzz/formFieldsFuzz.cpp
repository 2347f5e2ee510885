// Input: a form body as posted to the service's pages.

#include "server/http/formFields.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    std::size_t total = 0;
    for (const auto& [name, value] : formFields(body))
        total += name.size() + value.size();
    // Decoding only shrinks: every field comes out of the body's own bytes.
    if (total > size)
        __builtin_trap();
    return 0;
}
