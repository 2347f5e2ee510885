#pragma once
// Small MIDI files for the service tests, made by code.

#include "tests/support/midiWriter.h"

#include <string>

inline std::string asText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A format-1 file: a named tempo track and a few piano notes; plays `quarters` quarter notes
// at 120 bpm (0.5 s each).
inline std::string shortSong(int quarters = 2, const std::string& name = "Test song") {
    TMidiFileWriter file;
    file.format = 1;
    file.division = 96;
    TMidiTrackWriter tempo;
    tempo.trackName(0, name).tempo(0, 500000).endOfTrack(0);
    TMidiTrackWriter notes;
    notes.programChange(0, 0, 0);
    for (int i = 0; i < quarters; ++i)
        notes.noteOn(0, 0, 60 + (i % 12), 100).noteOff(96, 0, 60 + (i % 12));
    notes.endOfTrack(0);
    file.tracks = {tempo, notes};
    return asText(file.bytes());
}
