// Feeds arbitrary bytes to the MIDI reader and, when they load, to the play time.
#include "midi/midiUnit.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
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
        try {
            (void)midiPlayTime(properties, errorText);
        } catch (const std::domain_error&) {
            // a zero tick divisor; the list shows "?"
        }
        clearMidiProperties(properties);
    }
    return 0;
}
