#pragma once
// The channel events of a loaded MIDI file in play order, each with its time in seconds taken
// from the tempo map (the first track's meta stream) and the header's division, by the same map and
// the same event rule as the play time.

#include "midi/midiUnit.h"

#include <cstdint>
#include <string>
#include <vector>

struct TTimedMidiEvent {
    double seconds = 0;
    std::uint8_t status = 0; // 8n..En with the channel in the low nibble
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

struct TMidiSequence {
    std::vector<TTimedMidiEvent> events; // sorted by time; ties keep track and stream order
    double lastEventSeconds = 0;         // time of the last channel event: the play time
    std::string trackName;               // first non-empty track name, for the title tag
};

// False with a message for a zero division, unreadable stream data, a tempo map that cannot be
// read up to an event, or ticks past 2^32 - 1.
bool buildMidiSequence(const TMidiProperties& properties, TMidiSequence& sequence, std::string& error);
