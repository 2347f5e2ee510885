/*
 * Tests midiPlayTime on MIDI files built by the writer and loaded by the reader, and on
 * TMidiProperties filled by hand. In those, the per-channel streams are keyed by channel and the
 * file-wide tempo map sits under -1. Expected times follow from tick counts, the division and the
 * tempo map, at 500000 µs per quarter until a tempo event changes it. Further checks cover when
 * errorText is cleared or set, that a zero divisor throws std::domain_error, and that garbled data
 * stops the walk with a partial time.
 */
#include "midi/midiUnit.h"
#include "tests/common/midi/loadedMidiFile.h"
#include "tests/support/midiWriter.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(MidiPlayTimeTest, TimesAgainstDivisionAndTempoMap) {
    struct Case {
        const char* what;
        TMidiFileWriter file;
        long double seconds;
    };
    std::vector<Case> cases;
    // 1920 ticks at division 96 are 20 quarters, and at 0.5 s each they give 10 s.
    cases.push_back({"division 96, no tempo", midiFileOf({oneNote(1920)}, 96), 10});
    {
        TMidiTrackWriter t;
        t.tempo(0, 500000).noteOn(0, 0, 60, 1).noteOff(1920, 0, 60);
        cases.push_back({"division 96, default tempo given", midiFileOf({t}, 96), 10});
    }
    {
        TMidiTrackWriter t;
        t.tempo(0, 500000).noteOn(0, 0, 60, 1).tempo(960, 250000).noteOff(960, 0, 60);
        // 960 ticks at 0.5 s per quarter give 1 s, and the next 960 at 0.25 s per quarter give 0.5
        // s.
        cases.push_back({"division 480, tempo halved mid-file", midiFileOf({t}, 480), 1.5L});
    }
    {
        TMidiTrackWriter conductor;
        conductor.meta(0, 0x01, "x");
        TMidiTrackWriter tempoTrack;
        tempoTrack.tempo(960, 250000);
        // The tempo event sits in the second track while the note is on channel 4 of the third,
        // yet the 1.5 s result still follows.
        cases.push_back({"tempo change of a later track applies to every track",
                         midiFileOf({conductor, tempoTrack, oneNote(1920, 4)}, 480), 1.5L});
    }
    {
        TMidiTrackWriter t;
        t.noteOn(0, 0, 60, 1).noteOff(960, 0, 60).meta(1000, 0x01, "late").endOfTrack(1880);
        // Only the note-off at tick 960 counts: 10 quarters at 0.5 s give 5 s, though the text
        // event and End-of-Track come later.
        cases.push_back({"End-of-Track and text after the last note do not count", midiFileOf({t}, 96), 5});
    }
    // 25 frames of 40 ticks make 1000 ticks per second, so the 1000-tick note lasts 1 s.
    cases.push_back({"SMPTE 25 frames of 40 ticks", midiFileOf({oneNote(1000)}, int16_t(0xE728)), 1});
    {
        TMidiTrackWriter t;
        t.tempo(0, 1000000).noteOn(0, 0, 60, 1).noteOff(1000, 0, 60);
        // Twice the 500000 default tempo doubles the SMPTE time to 2 s.
        cases.push_back({"tempo scales SMPTE time too", midiFileOf({t}, int16_t(0xE728)), 2});
    }
    {
        TMidiTrackWriter t;
        t.tempo(0, 500000).meta(0, 0x01, "text only").endOfTrack(5000);
        cases.push_back({"meta events only", midiFileOf({t}, 96), 0});
    }
    {
        // The tick from 100 to 101 runs at the tempo set at 100.
        TMidiTrackWriter t;
        t.noteOn(0, 0, 60, 1).tempo(100, 1000000).tempo(1, 2000000).noteOff(99, 0, 60);
        // 100 ticks at the default tempo give 0.5 s, one tick at 1 s per quarter 0.01 s, and 99
        // ticks at 2 s per quarter 1.98 s.
        cases.push_back({"tempo changes one tick apart", midiFileOf({t}, 100), 0.5L + 0.01L + 1.98L});
    }
    {
        TMidiTrackWriter t;
        t.noteOn(0, 0, 60, 1).tempo(50, 1000000).tempo(0, 250000).noteOff(50, 0, 60);
        // 50 ticks at 0.5 s per quarter give 0.25 s; the 0.25 s tempo then rules the last 50
        // ticks, giving 0.125 s.
        cases.push_back(
            {"two tempo events on one tick: the later wins", midiFileOf({t}, 100), 0.25L + 0.125L});
    }
    {
        TMidiTrackWriter t;
        t.noteOn(0, 0, 60, 1).noteOff(96, 0, 60).noteOn(0, 1, 60, 1).noteOff(480, 1, 60);
        // Channel 1 ends at tick 576, later than channel 0 at 96 and channel 2 at 192, and six
        // quarters at 0.5 s are 3 s.
        cases.push_back({"the longest channel stream counts", midiFileOf({t, oneNote(192, 2)}, 96), 3});
    }
    cases.push_back({"a file without tracks", midiFileOf({}, 96), 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TMidiProperties properties = loadedMidi(c.file);
        std::string errorText = "left from before";
        const long double seconds = midiPlayTime(properties, errorText);
        EXPECT_NEAR(double(seconds), double(c.seconds), 1e-12);
        // With no channel stream the error text is left untouched; otherwise a successful walk
        // clears it.
        if (properties.channelTrackCount == 0) {
            EXPECT_EQ(errorText, "left from before");
        } else {
            EXPECT_EQ(errorText, "");
        }
    }
}

TEST(MidiPlayTimeTest, ZeroDivisorThrows) {
    // Division 0 and an SMPTE division with 0 ticks per frame both leave nothing to divide by.
    for (const int16_t division : {int16_t(0), int16_t(0xE700)}) {
        const TMidiProperties properties = loadedMidi(midiFileOf({oneNote(96)}, division));
        std::string errorText;
        EXPECT_THROW(midiPlayTime(properties, errorText), std::domain_error) << division;
    }
}

TEST(MidiPlayTimeTest, GarbledDataStopsTheWalk) {
    // Channel 0 ends at tick 96 before the zero tempo at 500 and counts; channel 1 reaches it.
    TMidiTrackWriter t;
    // The delta of 404 after tick 96 puts the zero tempo at tick 500, where channel 1's note
    // begins.
    t.noteOn(0, 0, 60, 1).noteOff(96, 0, 60).tempo(404, 0).noteOn(0, 1, 60, 1).noteOff(100, 1, 60);
    TMidiProperties properties = loadedMidi(midiFileOf({t}, 96));
    std::string errorText;
    EXPECT_NEAR(double(midiPlayTime(properties, errorText)), 0.5, 1e-12);
    // The error text reports the garbled data even though a partial time comes back.
    EXPECT_EQ(errorText, "garbled MIDI data!");

    // Streams not made by the reader: a status outside 8n to En, an event cut short, a bad map.
    struct Case {
        const char* what;
        Bytes channelStream;
        Bytes map;
    };
    const std::vector<Case> cases = {
        {"system status in a channel stream", {0x00, 0xF2, 0x00, 0x00}, {}},
        {"event cut short", {0x00, 0x90, 0x3C}, {}},
        {"delta cut short", {0x00, 0x90, 0x3C, 0x01, 0x81}, {}},
        {"tempo cut short in the map", {0x60, 0x90, 0x3C, 0x01}, {0x00, 0xFF, 0x51, 0x03, 0x07}},
        {"tempo of two bytes in the map", {0x60, 0x90, 0x3C, 0x01}, {0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}},
        {"channel event in the map", {0x60, 0x90, 0x3C, 0x01}, {0x00, 0x90, 0x3C, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMidiProperties constructed;
        constructed.tracks.resize(1);
        // Key -1 holds the file-wide tempo map, and the other keys are channel numbers.
        constructed.tracks[0].streams[-1] = c.map;
        // Channel 0 runs from tick 0 to 0x30 = 48, which at the default tempo and a division of 96
        // gives the 0.25 s expected when the map is empty.
        constructed.tracks[0].streams[0] = {0x00, 0x90, 0x3C, 0x01, 0x30, 0x80, 0x3C, 0x00};
        // In the last three cases channel 5 is well formed, so the fault lies in the map alone.
        constructed.tracks[0].streams[5] = c.channelStream;
        errorText.clear();
        const long double seconds = midiPlayTime(constructed, errorText);
        EXPECT_EQ(errorText, "garbled MIDI data!");
        // Channel 0 comes first; with a bad map it fails too and nothing is counted.
        EXPECT_NEAR(double(seconds), c.map.empty() ? 0.25 : 0.0, 1e-12);
    }
}

TEST(MidiPlayTimeTest, FileMapSkipsSysexAndPlaceholderBytes) {
    TMidiProperties constructed;
    constructed.tracks.resize(1);
    // The sysex and placeholder bytes at tick 0 must be skipped for the walk to reach the tempo
    // event 48 ticks later.
    constructed.tracks[0].streams[-1] = {0x00, 0xF0, 0x01, 0xF7, 0x00, 0xFE, 0x30,
                                         0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40};
    // Channel 3's note runs from tick 0 to 0x60 = 96.
    constructed.tracks[0].streams[3] = {0x00, 0x93, 0x3C, 0x01, 0x60, 0x83, 0x3C, 0x00};
    std::string errorText;
    // 48 ticks at 0.5 s per quarter, 48 at 1 s per quarter, division 96.
    EXPECT_NEAR(double(midiPlayTime(constructed, errorText)), 0.25 + 0.5, 1e-12);
    EXPECT_EQ(errorText, "");
}

} // namespace
