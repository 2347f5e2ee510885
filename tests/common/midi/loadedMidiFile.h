#pragma once
// MIDI files made by the writer and loaded by the reader, for tests of what comes after loading.

#include "midi/midiUnit.h"
#include "tests/support/midiWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline TMidiFileWriter midiFileOf(std::vector<TMidiTrackWriter> tracks, int16_t division) {
    TMidiFileWriter file;
    file.format = tracks.size() > 1 ? 1 : 0;
    file.division = division;
    file.tracks = std::move(tracks);
    return file;
}

// A track of one middle C held from tick 0 to `offTick`.
inline TMidiTrackWriter oneNote(uint32_t offTick, int channel = 0) {
    TMidiTrackWriter track;
    track.noteOn(0, channel, 60, 100).noteOff(offTick, channel, 60);
    return track;
}

inline TMidiProperties loadedMidi(const TMidiFileWriter& file) {
    const std::vector<uint8_t> bytes = file.bytes();
    TMidiProperties properties;
    std::string errorText;
    EXPECT_TRUE(loadMidiData(bytes.data(), bytes.size(), "t.mid", false, properties, errorText)) << errorText;
    return properties;
}
