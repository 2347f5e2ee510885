// Names of uploads reach mail subjects and bodies: whatever the bytes, a subject is printable
// ASCII on folded lines and a body is valid UTF-8.

#include "server/node/mailEncoding.h"
#include "text/utf8Text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    const std::string subject = encodedHeaderValue(name);
    for (std::size_t i = 0; i < subject.size(); ++i) {
        const char c = subject[i];
        const bool fold = c == '\n' && i + 1 < subject.size() && subject[i + 1] == ' ';
        if (!fold && (c < ' ' || c > '~'))
            std::abort();
    }
    if (!isValidUtf8(mailText(name)))
        std::abort();
    return 0;
}
