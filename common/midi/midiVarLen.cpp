// The variable-length quantities of the track encoding.
#include "midi/midiInternal.h"

using namespace midiInternal;

// Each byte adds its low seven bits below the value so far, and a set high bit means another byte
// follows; for example, 81 00 gives (1 << 7) + 0 = 128, and position ends just past the last byte.
bool readVarLen(const uint8_t* data, uint32_t length, uint32_t& position, uint32_t& value) {
    if (position >= length) {
        return false;
    }
    uint8_t byte = data[position];
    value = byte & 0x7F;
    while (byte & 0x80) {
        ++position;
        if (position >= length) {
            return false;
        }
        byte = data[position];
        value = (value << 7) + (byte & 0x7F);
    }
    ++position;
    return true;
}

bool writeVarLen(uint8_t* buffer, uint32_t capacity, uint32_t& position, uint32_t value) {
    if (position >= capacity) {
        return false;
    }
    // Five bytes of seven bits each hold any 32-bit value.
    uint8_t bytes[5];
    const unsigned count = encodeVarLen(value, bytes);
    for (unsigned i = 0; i < count; ++i) {
        buffer[position] = bytes[i];
        ++position;
        // The byte is written before this check, so on failure the written part stays in the
        // buffer and position equals capacity.
        if (position >= capacity) {
            return false;
        }
    }
    return true;
}
