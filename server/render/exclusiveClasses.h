#pragma once
// The exclusive class of each key of each MIDI channel, as the presets a song chooses give it
// (0: none): a note of a class stops the sounding notes of the same class on its channel, as
// the closed hi-hat stops the open one.

#include <array>

using TExclusiveClasses = std::array<std::array<int, 128>, 16>;
