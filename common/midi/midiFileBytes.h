#pragma once
// A MIDI file read whole into memory, as loadMidiFile reads it, for callers that look at the
// bytes themselves before (or instead of) loading them with loadMidiData.

#include "midi/midiUnit.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Reads the file at `path` into memory that this thread keeps from file to file: `data` stays
// valid until the next read or load on this thread. Fails, with loadMidiFile's message and the
// header values read in `properties`, when the file cannot be opened, is no regular file or
// empty, is larger than any real MIDI file, ends early, or starts with bytes that cannot begin a
// MIDI file. The file's buffer is kept however large it grew, for the next file; call
// trimMidiFileBytes when done with a folder.
bool readMidiFileBytes(const std::string& path, TMidiProperties& properties, const uint8_t*& data,
                       std::size_t& size, std::string& errorText);

// Gives back what an unusually large file made this thread's buffer take.
void trimMidiFileBytes();
