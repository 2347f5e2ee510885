// Track names from uploaded MIDI files become title tags: whatever the bytes, the title is
// valid UTF-8, and a name that already was stays as it is.

#include "server/render/titleText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    const std::string title = titleText(name);
    if (!isValidUtf8(title))
        std::abort();
    if (isValidUtf8(name) && title != name)
        std::abort();
    return 0;
}
