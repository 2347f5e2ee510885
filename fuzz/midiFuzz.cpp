// Feeds arbitrary bytes to the MIDI reader and, when they load, to the play time and the
// service's event sequence; the one-pass play time must answer as the full load does or not at all.
#include "midi/midiSequence.h"
#include "midi/midiUnit.h"
#include "midi/playTimeScan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace {

void timeEvents(const TMidiProperties& properties) {
    std::string errorText;
    try {
        (void)midiPlayTime(properties, errorText);
    } catch (const std::domain_error&) {
        // a zero tick divisor; the list shows "?"
    }
    TMidiSequence sequence;
    (void)buildMidiSequence(properties, sequence, errorText);
}

// The play time and the sequence also walk streams that no reader made: the first bytes pick a division and
// where the tempo map ends, the rest is the map followed by one channel stream.
void walkRawStreams(const uint8_t* data, std::size_t size) {
    if (size < 3) {
        return;
    }
    TMidiProperties properties;
    properties.division = int16_t((data[0] << 8) | data[1]);
    const std::size_t mapLength = std::min<std::size_t>(data[2], size - 3);
    properties.tracks.resize(1);
    properties.tracks[0].streams[-1].assign(data + 3, data + 3 + mapLength);
    properties.tracks[0].streams[1].assign(data + 3 + mapLength, data + size);
    timeEvents(properties);
}

// Where the one-pass scan answers, the bytes load and their play time is the same to the last bit.
void scanLikeTheFullLoad(const uint8_t* data, std::size_t size) {
    long double scanned = 0;
    if (!scanMidiPlayTime(data, size, scanned)) {
        return;
    }
    TMidiProperties properties;
    std::string errorText;
    if (!loadMidiData(data, size, "fuzz.mid", false, properties, errorText)) {
        __builtin_trap();
    }
    const long double full = midiPlayTime(properties, errorText);
    if (errorText == "garbled MIDI data!" || full != scanned) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    walkRawStreams(data, size);
    scanLikeTheFullLoad(data, size);
    for (const bool keepSysex : {false, true}) {
        TMidiProperties properties;
        std::string errorText;
        if (!loadMidiData(data, size, "fuzz.mid", keepSysex, properties, errorText)) {
            continue;
        }
        for (const TMidiTrack& track : properties.tracks) {
            for (int stream = -1; stream < 16; ++stream) {
                if (track.streamLengths[stream] != track.streams[stream].size()) {
                    __builtin_trap();
                }
            }
        }
        timeEvents(properties);
        clearMidiProperties(properties);
    }
    return 0;
}
