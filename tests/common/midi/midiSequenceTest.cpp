#include "midi/midiSequence.h"
#include "midi/midiUnit.h"
#include "tests/common/midi/loadedMidiFile.h"
#include "tests/support/midiWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

using Bytes = std::vector<uint8_t>;

// One map and one channel stream, as the reader leaves them.
TMidiProperties constructed(Bytes map, Bytes channelStream, int16_t division = 96) {
    TMidiProperties properties;
    properties.division = division;
    properties.tracks.resize(1);
    properties.tracks[0].streams[-1] = std::move(map);
    properties.tracks[0].streams[2] = std::move(channelStream);
    return properties;
}

// The service renders for as long as the client shows and the upload check measured.
TEST(MidiSequence, LastEventComesAtThePlayTime) {
    struct Case {
        const char* what;
        TMidiProperties properties;
    };
    std::vector<Case> cases;
    {
        TMidiTrackWriter t;
        t.tempo(0, 500000).noteOn(0, 0, 60, 1).tempo(960, 250000).noteOn(0, 1, 62, 1).noteOff(960, 0, 60);
        cases.push_back({"tempo halved mid-file", loadedMidi(midiFileOf({t}, 480))});
    }
    {
        TMidiTrackWriter conductor, tempoTrack, notes;
        conductor.meta(0, 0x01, "x");
        tempoTrack.tempo(960, 250000).tempo(1, 2000000);
        notes.noteOn(0, 4, 60, 1).noteOff(1920, 4, 60);
        cases.push_back(
            {"tempo changes of a later track", loadedMidi(midiFileOf({conductor, tempoTrack, notes}, 480))});
    }
    {
        TMidiTrackWriter t;
        t.tempo(0, 1000000).noteOn(0, 0, 60, 1).programChange(500, 0, 3).noteOff(500, 0, 60);
        cases.push_back({"SMPTE time", loadedMidi(midiFileOf({t}, int16_t(0xE728)))});
    }
    cases.push_back(
        {"system exclusive and FE bytes in the map",
         constructed({0x00, 0xF0, 0x01, 0xF7, 0x00, 0xFE, 0x30, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40},
                     {0x00, 0x92, 0x3C, 0x01, 0x60, 0xD2, 0x20})});
    cases.push_back(
        {"a map that cannot be read after the last event",
         constructed({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x70, 0xFF, 0x51, 0x02, 0x07, 0xA1},
                     {0x00, 0x92, 0x3C, 0x01, 0x60, 0x82, 0x3C, 0x00})});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string playTimeError;
        const double playTime = static_cast<double>(midiPlayTime(c.properties, playTimeError));
        ASSERT_EQ(playTimeError, "");
        TMidiSequence sequence;
        std::string error;
        ASSERT_TRUE(buildMidiSequence(c.properties, sequence, error)) << error;
        ASSERT_FALSE(sequence.events.empty());
        EXPECT_DOUBLE_EQ(sequence.lastEventSeconds, playTime);
        EXPECT_DOUBLE_EQ(sequence.events.back().seconds, playTime);
    }
}

TEST(MidiSequence, EventsAreTimedAlongTheMapAndPlayedInTimeOrder) {
    TMidiTrackWriter first, second;
    first.noteOn(0, 0, 60, 100).tempo(96, 1000000).noteOff(96, 0, 60);
    second.noteOn(48, 9, 36, 90).programChange(96, 9, 5);
    const TMidiProperties properties = loadedMidi(midiFileOf({first, second}, 96));
    TMidiSequence sequence;
    std::string error;
    ASSERT_TRUE(buildMidiSequence(properties, sequence, error)) << error;
    // The reader puts a bank and program reset at the start of each channel stream; the rest
    // are the file's own events.
    std::vector<TTimedMidiEvent> own;
    std::copy_if(
        sequence.events.begin(), sequence.events.end(), std::back_inserter(own),
        [](const TTimedMidiEvent& event) { return event.seconds > 0 || (event.status & 0xF0) == 0x90; });
    struct Expected {
        double seconds;
        uint8_t status, data1, data2;
    };
    const Expected expected[] = {
        {0, 0x90, 60, 100}, {0.25, 0x99, 36, 90}, {1.0, 0xC9, 5, 0}, {1.5, 0x80, 60, 64}};
    ASSERT_EQ(own.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(own[i].seconds, expected[i].seconds);
        EXPECT_EQ(own[i].status, expected[i].status);
        EXPECT_EQ(own[i].data1, expected[i].data1);
        EXPECT_EQ(own[i].data2, expected[i].data2);
    }
}

TEST(MidiSequence, RefusesWhatCannotBeTimed) {
    Bytes beyond32Bits;
    for (int event = 0; event < 17; ++event) // 17 deltas of 2^28 - 1 ticks
        beyond32Bits.insert(beyond32Bits.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0x82, 0x3C, 0x00});
    struct Case {
        const char* what;
        TMidiProperties properties;
        const char* error;
    };
    const Case cases[] = {
        {"zero division", constructed({}, {0x00, 0x92, 0x3C, 0x01}, int16_t(0xE700)),
         "the file's time division is zero"},
        {"tempo of two bytes before an event",
         constructed({0x10, 0xFF, 0x51, 0x02, 0x07, 0xA1}, {0x00, 0x92, 0x3C, 0x01, 0x20, 0x82, 0x3C, 0x00}),
         "garbled tempo map"},
        {"status outside 8n to En", constructed({}, {0x00, 0xF2, 0x00, 0x00}), "garbled MIDI data"},
        {"event cut short", constructed({}, {0x00, 0x92, 0x3C}), "garbled MIDI data"},
        {"ticks past 32 bits", constructed({}, beyond32Bits), "the file's ticks run past 2^32 - 1"},
    };
    for (const Case& c : cases) {
        TMidiSequence sequence;
        std::string error;
        EXPECT_FALSE(buildMidiSequence(c.properties, sequence, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

} // namespace
