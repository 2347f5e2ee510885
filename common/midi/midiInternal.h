#pragma once
// What the files of the MIDI reader and the play time share: the message texts, the small
// readers of the track encoding, and the splitting of one track chunk. Used only inside midi/.

#include "midi/midiUnit.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace midiInternal {

// Numbers of the file's chunk heads: big-endian in MIDI, little-endian in RIFF.
inline uint32_t bigEndian32(const uint8_t* bytes) {
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
}
inline uint16_t bigEndian16(const uint8_t* bytes) {
    return uint16_t((bytes[0] << 8) | bytes[1]);
}
inline uint32_t littleEndian32(const uint8_t* bytes) {
    return (uint32_t(bytes[3]) << 24) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[1]) << 8) | bytes[0];
}

// Where the Standard MIDI File starts inside a RIFF RMID file of size bytes: just after the
// head of its "data" chunk, with room for at least the MIDI header. False when there is none.
inline bool riffMidiDataStart(const uint8_t* data, std::size_t size, std::size_t& start) {
    std::size_t chunk = 12;
    while (true) {
        if (chunk > size || size - chunk < 8) {
            return false;
        }
        if (std::memcmp(data + chunk, "data", 4) == 0) {
            break;
        }
        const uint32_t chunkSize = littleEndian32(data + chunk + 4);
        chunk += 8 + std::size_t(chunkSize) + (chunkSize & 1);
    }
    start = chunk + 8;
    return size - start >= 14;
}

inline const char* const outOfMemoryText = "out of memory!";
inline const char* const garbledText = "garbled MIDI data!";

inline std::string fileText(const std::string& path, const char* what) {
    return "file \n\n" + path + "\n\n" + what;
}
inline std::string unexpectedEndText(const std::string& path) {
    return "unexpected end of file \n\n" + path;
}
// One text for every kind of malformed event data inside a track chunk.
inline std::string corruptText(const std::string& path) {
    return fileText(path, "is corrupt!");
}

// Data bytes that follow a channel status, or -1 for a status that is not a channel event: the
// one rule of the reader, the play time and the service's sequence.
constexpr int channelDataBytes(uint8_t status) {
    switch (status >> 4) {
    case 0x8:
    case 0x9:
    case 0xA:
    case 0xB:
    case 0xE:
        return 2;
    case 0xC:
    case 0xD:
        return 1;
    default:
        return -1;
    }
}

// A table by status byte for the walks over channel events: channelDataBytes(status) +
// statusBytes for a channel status, 0 for every other byte.
template <int statusBytes> struct TChannelEventBytes {
    std::array<uint8_t, 256> of{};
    constexpr TChannelEventBytes() {
        for (unsigned status = 0; status < 256; ++status) {
            const int dataBytes = channelDataBytes(uint8_t(status));
            of[status] = uint8_t(dataBytes < 0 ? 0 : statusBytes + dataBytes);
        }
    }
};

// 1 when a status byte takes two data bytes (8n, 9n, An, Bn and En), else 0 (Cn, Dn, data
// bytes and the system statuses); one shift of a constant.
constexpr uint32_t twoDataBytes(uint8_t status) {
    return (0x4F00u >> (status >> 4)) & 1;
}

constexpr bool twoDataBytesFollowsTheRule() {
    for (unsigned status = 0; status < 256; ++status)
        if ((twoDataBytes(uint8_t(status)) == 1) != (channelDataBytes(uint8_t(status)) == 2))
            return false;
    return true;
}
static_assert(twoDataBytesFollowsTheRule());

// readVarLen with the common one-byte quantity read in line.
inline bool readQuantity(const uint8_t* data, uint32_t length, uint32_t& position, uint32_t& value) {
    if (position < length && data[position] < 0x80) {
        value = data[position++];
        return true;
    }
    return readVarLen(data, length, position, value);
}

// Encodes a quantity; returns the number of bytes (1 to 5) written to `out`.
inline unsigned encodeVarLen(uint32_t value, uint8_t* out) {
    if (value < 0x80) {
        out[0] = uint8_t(value);
        return 1;
    }
    if (value < 0x4000) {
        out[0] = uint8_t(0x80 | (value >> 7));
        out[1] = uint8_t(value & 0x7F);
        return 2;
    }
    uint8_t groups[5];
    unsigned count = 0;
    do {
        groups[count++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    for (unsigned i = 0; i < count; ++i) {
        out[i] = groups[count - 1 - i] | (i + 1 < count ? 0x80 : 0x00);
    }
    return count;
}

// Skips the length and data of a meta (after its type byte) or system-exclusive event (after its
// status). Fails when the length cannot be read or the data runs past `length`.
inline bool skipLengthAndData(const uint8_t* data, uint32_t length, uint32_t& position) {
    uint32_t dataLength = 0;
    if (!readVarLen(data, length, position, dataLength) || dataLength > length - position) {
        return false;
    }
    position += dataLength;
    return true;
}

// Splits one track chunk into a new track at the end of `properties.tracks`, in working areas
// that this thread keeps from track to track and from file to file.
bool splitTrackInReusedAreas(const uint8_t* data, uint32_t length, bool keepSysex, const std::string& path,
                             TMidiProperties& properties, std::string& errorText);
// Gives back what an unusually large track made this thread's working areas take.
void trimReusedAreas();

} // namespace midiInternal
