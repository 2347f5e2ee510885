#pragma once
// How much synthesis each key of each MIDI channel asks for in a song: the seconds its notes
// sound, held by the key or the sustain pedal, and a release each. What the split between two
// synthesizers weighs the keys of one channel by: their presets differ too much from channel
// to channel for such a count to compare channels.

#include "midi/midiSequence.h"

#include <array>

using TKeyWork = std::array<std::array<double, 128>, 16>;

TKeyWork estimatedKeyWork(const TMidiSequence& sequence);
