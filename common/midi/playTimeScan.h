#pragma once
// The play time read in one pass over a file's bytes, without loading the file: no streams are
// built, every track is walked once where it lies, and only the tick of each track's last channel
// event and the events of the tempo map are kept. It answers for the files that loadMidiData
// loads and whose play time midiPlayTime works out without remark, with the very same value to
// the last bit; every other file (one the reader refuses, a tempo of 0, ticks past 2^32 - 1, a
// zero tick divisor) is left to the full load, which gives its outcome and message.

#include <cstddef>
#include <cstdint>

// True with the play time of the bytes of a MIDI file (bare or RIFF RMID) as loadMidiData (without
// system-exclusive events) and midiPlayTime give it; false when the full load must decide.
bool scanMidiPlayTime(const uint8_t* data, std::size_t size, long double& seconds);
