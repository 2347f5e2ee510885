#pragma once
// Which notes of a song the second of two synthesizers plays. Each channel's keys are shared
// out so that either synthesizer gets about half of every channel's work: the presets of
// different channels cost too differently for a count of notes to weigh whole channels against
// each other (a harp's notes ring several times as long as a string section's). A channel's
// other events (programs, controllers, pitch bend, channel pressure) go to both synthesizers,
// so a note sounds the same on either. Keys that cut each other off stay together (the
// SoundFont's exclusive classes: the closed hi-hat stops the open one), and so does every key
// of a channel that plays portamento, legato or mono, where a note depends on the one before.

#include "midi/midiSequence.h"
#include "server/render/exclusiveClasses.h"
#include "server/render/keyWork.h"

#include <array>
#include <bitset>

struct TSongSplit {
    std::array<std::bitset<128>, 16> secondKeys; // by channel

    bool splits() const;
    // Whether the second synthesizer plays the event, and whether the first does: a note's events
    // go to one of them, any other event to both.
    bool forSecond(const TTimedMidiEvent& event) const;
    bool forFirst(const TTimedMidiEvent& event) const;
};

// Whether a second synthesizer would pay: its reverb, chorus and mixing cost the same whether it
// plays or not (about 2 ms per second of song with FluidR3_GM, as much as five to ten sounding
// notes), so a sparse song is played on one.
bool worthSplitting(const TMidiSequence& sequence, const TKeyWork& work);

// No split (splits() false) where one share would get too little to pay for its thread.
TSongSplit splitOfSong(const TMidiSequence& sequence, const TKeyWork& work, const TExclusiveClasses& classes);
