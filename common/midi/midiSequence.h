#pragma once
// The channel events of a loaded MIDI file in play order, each with its time in seconds taken
// from the tempo map (the first track's meta stream) and the header's division, by the same map and
// the same event rule as the play time.

#include "midi/midiUnit.h"

#include <cstddef>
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
    std::size_t noteOnsLeftOut = 0;      // by capNoteOns
};

// Note-ons begun within 10 ms sound at once to the ear, and to the synthesizer, which takes
// events in 64-frame blocks (1.3 to 2.9 ms).
constexpr double noteOnWindowSeconds = 0.010;
// A synthesizer sounds 256 voices at most (FluidSynth's default polyphony, which the service
// keeps), and every note-on takes at least one: more note-ons than that within the window take
// voices from notes begun a few milliseconds before, which are not heard either.
constexpr std::size_t maxNoteOnsInWindow = 256;
// A file whose tracks double a part on one channel strikes a key twice or three times at one
// instant (five times, at most, in Debian's game music). Each strike of a key sends every voice
// of it still sounding into its release once more, one event each: a key struck tick after
// tick fills the synthesizer's event queue ("Ringbuffer full") for no sound anyone hears.
constexpr std::size_t maxStrikesOfAKeyInWindow = 8;

// Leaves out the note-ons no one hears, in events sorted by time: every note-on past
// maxStrikesOfAKeyInWindow of its channel and key, or past maxNoteOnsInWindow in all, within
// noteOnWindowSeconds of those kept. Everything else stays, note-offs of left-out notes too (a
// note-off of a key that does not sound changes nothing). Returns how many were left out.
std::size_t capNoteOns(std::vector<TTimedMidiEvent>& events);

// False with a message for a zero division, unreadable stream data, a tempo map that cannot be
// read up to an event, or ticks past 2^32 - 1. The events are capped by capNoteOns; the play
// time is that of every event of the file, so it stays the one the upload check measured.
bool buildMidiSequence(const TMidiProperties& properties, TMidiSequence& sequence, std::string& error);
