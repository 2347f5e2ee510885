// Feeds arbitrary bytes to the MIDI reader and, when they load, to the play time, the service's
// event sequence and how it shares the sequence out between two synthesizers; the one-pass play
// time must answer as the full load does or not at all.
#include "midi/midiSequence.h"
#include "midi/midiUnit.h"
#include "midi/playTimeScan.h"
#include "server/render/songSplit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace {

// Every note event goes to exactly one synthesizer, every other event to both.
void shareOut(const TMidiSequence& sequence) {
    TExclusiveClasses classes{};
    for (int key : {42, 44, 46}) {
        classes[9][key] = 1;
        classes[0][key] = 2;
    }
    const TKeyWork work = estimatedKeyWork(sequence);
    const TSongSplit split =
        worthSplitting(sequence, work) ? splitOfSong(sequence, work, classes) : TSongSplit{};
    for (const TTimedMidiEvent& event : sequence.events) {
        const int kind = event.status & 0xF0;
        const bool note = kind == 0x80 || kind == 0x90 || kind == 0xA0;
        if (note ? split.forFirst(event) == split.forSecond(event)
                 : !(split.forFirst(event) && split.forSecond(event))) {
            __builtin_trap();
        }
    }
}

void timeEvents(const TMidiProperties& properties) {
    std::string errorText;
    try {
        (void)midiPlayTime(properties, errorText);
    } catch (const std::domain_error&) {
        // a zero tick divisor; the list shows "?"
    }
    TMidiSequence sequence;
    if (buildMidiSequence(properties, sequence, errorText)) {
        shareOut(sequence);
    }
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
