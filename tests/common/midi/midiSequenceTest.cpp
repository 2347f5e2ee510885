/*
 * Tests how a loaded TMidiProperties is turned into a TMidiSequence, a list of TTimedMidiEvent
 * carrying their times in seconds. The tests check that the last event falls where midiPlayTime
 * says, that events are timed along the tempo map and kept in time order, and that files that
 * cannot be timed fail with exact texts. They also check how capNoteOns drops note-ons within a
 * window of noteOnWindowSeconds, as bounded by maxNoteOnsInWindow and maxStrikesOfAKeyInWindow.
 * Input comes either from real loads (loadedMidi of midiFileOf) or from records built by hand,
 * with a tempo map in track 0's meta stream and events on channel 2.
 */
#include "midi/midiSequence.h"
#include "bench/benchSongs.h"
#include "midi/midiUnit.h"
#include "tests/common/midi/loadedMidiFile.h"
#include "tests/support/midiWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>

namespace {

using Bytes = std::vector<uint8_t>;

// One map and one channel stream, as the reader leaves them.
TMidiProperties constructed(Bytes map, Bytes channelStream, int16_t division = 96) {
    // Nothing is added here, so unlike a real load the channel stream has no inserted bank or
    // program events.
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
        // Traced at 480 ticks per quarter: the first 960 ticks at 500000 µs per quarter take 1 s,
        // and the next 960 at 250000 take 0.5 s. The note-off is therefore the last event, at 1.5
        // s.
        cases.push_back({"tempo halved mid-file", loadedMidi(midiFileOf({t}, 480))});
    }
    {
        TMidiTrackWriter conductor, tempoTrack, notes;
        conductor.meta(0, 0x01, "x");
        // The tempos stand in the second track and the notes in the third; the timing depends on
        // the reader moving the tempos into the first track.
        tempoTrack.tempo(960, 250000).tempo(1, 2000000);
        notes.noteOn(0, 4, 60, 1).noteOff(1920, 4, 60);
        cases.push_back(
            {"tempo changes of a later track", loadedMidi(midiFileOf({conductor, tempoTrack, notes}, 480))});
    }
    {
        TMidiTrackWriter t;
        t.tempo(0, 1000000).noteOn(0, 0, 60, 1).programChange(500, 0, 3).noteOff(500, 0, 60);
        // 0xE728 is the SMPTE division of 25 frames of 40 ticks, i.e. 1000 ticks a second. Either
        // way, the expected value is whatever midiPlayTime gives.
        cases.push_back({"SMPTE time", loadedMidi(midiFileOf({t}, int16_t(0xE728)))});
    }
    // The map must be stepped over the system-exclusive and 0xFE bytes to reach the tempo of
    // 1,000,000 µs at tick 48.
    cases.push_back(
        {"system exclusive and FE bytes in the map",
         constructed({0x00, 0xF0, 0x01, 0xF7, 0x00, 0xFE, 0x30, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40},
                     {0x00, 0x92, 0x3C, 0x01, 0x60, 0xD2, 0x20})});
    // The broken two-byte tempo stands at tick 7 + 112 = 119, after the last channel event at 96,
    // so it is never reached. It is no error here, unlike the same tempo before an event in
    // RefusesWhatCannotBeTimed.
    cases.push_back(
        {"a map that cannot be read after the last event",
         constructed({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x70, 0xFF, 0x51, 0x02, 0x07, 0xA1},
                     {0x00, 0x92, 0x3C, 0x01, 0x60, 0x82, 0x3C, 0x00})});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string playTimeError;
        // midiPlayTime reports problems through its text; an empty text means the value is usable.
        const double playTime = static_cast<double>(midiPlayTime(c.properties, playTimeError));
        ASSERT_EQ(playTimeError, "");
        TMidiSequence sequence;
        std::string error;
        ASSERT_TRUE(buildMidiSequence(c.properties, sequence, error)) << error;
        ASSERT_FALSE(sequence.events.empty());
        // EXPECT_DOUBLE_EQ allows a few units in the last place, so both computations must take
        // the same path to the same seconds.
        EXPECT_DOUBLE_EQ(sequence.lastEventSeconds, playTime);
        EXPECT_DOUBLE_EQ(sequence.events.back().seconds, playTime);
    }
}

TEST(MidiSequence, EventsAreTimedAlongTheMapAndPlayedInTimeOrder) {
    TMidiTrackWriter first, second;
    first.noteOn(0, 0, 60, 100).tempo(96, 1000000).noteOff(96, 0, 60);
    second.noteOn(48, 9, 36, 90).programChange(96, 9, 5);
    // Traced at 96 ticks per quarter with the default 0.5 s per quarter: channel 9's note at tick
    // 48 is at 0.25 s, and the tempo at tick 96 at 0.5 s. After that one quarter takes 1 s, so the
    // program change at tick 144 is at 1.0 s and the note-off at tick 192 at 1.5 s.
    const TMidiProperties properties = loadedMidi(midiFileOf({first, second}, 96));
    TMidiSequence sequence;
    std::string error;
    ASSERT_TRUE(buildMidiSequence(properties, sequence, error)) << error;
    // The reader puts a bank and program reset at the start of each channel stream; the rest
    // are the file's own events.
    std::vector<TTimedMidiEvent> own;
    // Only the reader's inserted events are controller and program changes at 0 s, so keeping
    // events after 0 s and note-ons drops exactly those.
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
    // 16 deltas of 2^28 - 1 still fit in 32 bits (2^32 - 16 ticks), while the 17th pushes the tick
    // count past 2^32 - 1.
    for (int event = 0; event < 17; ++event) // 17 deltas of 2^28 - 1 ticks
        beyond32Bits.insert(beyond32Bits.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0x82, 0x3C, 0x00});
    struct Case {
        const char* what;
        TMidiProperties properties;
        const char* error;
    };
    // 0xE700 is SMPTE with 25 frames of 0 ticks, which gives a division of zero.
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

// Velocity defaults to 100, so a note-on built here counts as a strike unless it is given 0.
TTimedMidiEvent timed(double seconds, uint8_t status, uint8_t key, uint8_t velocity = 100) {
    return {seconds, status, key, velocity};
}

// Both length and order must match, and seconds are compared exactly, not within a tolerance.
bool sameEvents(const std::vector<TTimedMidiEvent>& a, const std::vector<TTimedMidiEvent>& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](const TTimedMidiEvent& x, const TTimedMidiEvent& y) {
            return x.seconds == y.seconds && x.status == y.status && x.data1 == y.data1 && x.data2 == y.data2;
        });
}

// The most note-ons begun within any noteOnWindowSeconds.
std::size_t busiestWindow(const std::vector<TTimedMidiEvent>& events) {
    std::vector<double> onsets;
    for (const TTimedMidiEvent& event : events)
        if ((event.status & 0xF0) == 0x90 && event.data2 > 0)
            onsets.push_back(event.seconds);
    std::size_t most = 0, first = 0;
    for (std::size_t last = 0; last < onsets.size(); ++last) {
        // For a positive window the loop stops at the latest at `first` == `last`, so `first`
        // never passes the end.
        while (onsets[first] <= onsets[last] - noteOnWindowSeconds)
            ++first;
        most = std::max(most, last - first + 1);
    }
    return most;
}

TEST(MidiSequence, NoteOnsNoOneHearsAreLeftOut) {
    struct Case {
        const char* what;
        std::vector<TTimedMidiEvent> events;
        std::size_t leftOutLeast, leftOutMost;
    };
    std::vector<Case> cases;
    {
        std::vector<TTimedMidiEvent> events;
        for (int i = 0; i < 50000; ++i)
            events.push_back(timed(0, 0x90, 60));
        events.push_back(timed(1, 0x80, 60));
        cases.push_back({"50,000 note-ons of one key at one instant", events,
                         50000 - maxStrikesOfAKeyInWindow, 50000 - maxStrikesOfAKeyInWindow});
    }
    {
        std::vector<TTimedMidiEvent> events;
        for (int channel = 0; channel < 16; ++channel)
            for (int key = 40; key < 60; ++key)
                events.push_back(timed(0.5, uint8_t(0x90 | channel), uint8_t(key)));
        cases.push_back({"320 different keys at one instant", events, 320 - maxNoteOnsInWindow,
                         320 - maxNoteOnsInWindow});
    }
    {
        // A 120 bpm file at division 32767 whose 50,000 note-ons follow each other tick by tick:
        // 15 microseconds apart, 0.76 s in all. Each 10 ms keeps a key's few strikes.
        std::vector<TTimedMidiEvent> events;
        for (int i = 0; i < 50000; ++i)
            events.push_back(timed(i * 0.5 / 32767, 0x90, 60));
        // The note-ons cover 50,000 × 0.5 / 32767 ≈ 0.763 s, or 76 to 77 windows. Each window
        // keeps maxStrikesOfAKeyInWindow strikes, which gives the range of note-ons left out.
        cases.push_back({"50,000 note-ons of one key a tick apart", events,
                         50000 - 77 * maxStrikesOfAKeyInWindow, 50000 - 76 * maxStrikesOfAKeyInWindow});
    }
    {
        // The same, on 128 keys of 16 channels in turn: each 10 ms keeps the voices' worth.
        std::vector<TTimedMidiEvent> events;
        for (int i = 0; i < 50000; ++i)
            events.push_back(timed(i * 0.5 / 32767, uint8_t(0x90 | (i % 16)), uint8_t(i / 16 % 128)));
        cases.push_back({"50,000 note-ons of many keys a tick apart", events, 50000 - 77 * maxNoteOnsInWindow,
                         50000 - 76 * maxNoteOnsInWindow});
    }
    {
        // A key of each channel struck ten times at one instant, with note-offs (and note-ons of
        // velocity 0) between: two of each channel's strikes are left out.
        std::vector<TTimedMidiEvent> events;
        for (int i = 0; i < 10; ++i)
            for (uint8_t channel = 0; channel < 16; ++channel)
                events.insert(events.end(), {timed(0, uint8_t(0x90 | channel), 60),
                                             timed(0, uint8_t((i % 2 ? 0x80 : 0x90) | channel), 60, 0)});
        cases.push_back({"one key of 16 channels struck ten times at one instant", events, 32, 32});
    }
    {
        // A key struck about every millisecond: eight strikes, then a pause until the first of
        // them is 10 ms old; three of each eleven are left out.
        std::vector<TTimedMidiEvent> events;
        for (int i = 0; i < 1000; ++i)
            events.push_back(timed(i / 1024.0, 0x99, 38));
        // 1000 strikes at three left out of each eleven is about 272.7, hence the range 270 to
        // 275.
        cases.push_back({"one key struck every millisecond for a second", events, 270, 275});
    }
    {
        // A snare roll (50 strikes a second) over sustained strings.
        std::vector<TTimedMidiEvent> events;
        // Twelve note-ons at 0 s on channel 0, then a snare on channel 10 every 20 ms with its
        // note-off 10 ms later; nothing is dropped.
        for (int key = 48; key < 60; ++key)
            events.push_back(timed(0, 0x90, uint8_t(key)));
        for (int i = 0; i < 100; ++i)
            events.insert(events.end(), {timed(i / 50.0, 0x99, 38), timed(i / 50.0 + 0.01, 0x89, 38)});
        cases.push_back({"a snare roll over sustained strings", events, 0, 0});
    }
    {
        // Chords of 16 keys on 16 channels every 20 ms, and controllers, which nothing bounds here.
        std::vector<TTimedMidiEvent> events;
        for (int step = 0; step < 100; ++step)
            for (int channel = 0; channel < 16; ++channel) {
                events.push_back(timed(step * 0.02, uint8_t(0xB0 | channel), 7, 100));
                for (int key = 60; key < 76; ++key)
                    events.push_back(timed(step * 0.02, uint8_t(0x90 | channel), uint8_t(key)));
            }
        // All 256 note-ons at 0 s must be kept, so maxNoteOnsInWindow is at least 256. The volume
        // controllers count for nothing in the caps.
        cases.push_back({"256 note-ons every 20 ms", events, 0, 0});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // capNoteOns works on a copy, so the case's events stay as they were for the comparisons
        // below.
        std::vector<TTimedMidiEvent> events = c.events;
        const std::size_t leftOut = capNoteOns(events);
        EXPECT_GE(leftOut, c.leftOutLeast);
        EXPECT_LE(leftOut, c.leftOutMost);
        // capNoteOns removes events and returns their count, so kept plus dropped must equal the
        // input.
        EXPECT_EQ(events.size() + leftOut, c.events.size());
        EXPECT_LE(busiestWindow(events), maxNoteOnsInWindow);
        EXPECT_TRUE(std::is_sorted(events.begin(), events.end(),
                                   [](const auto& a, const auto& b) { return a.seconds < b.seconds; }));
        // Everything but note-ons stays.
        auto noteOns = [](const TTimedMidiEvent& e) { return (e.status & 0xF0) == 0x90 && e.data2 > 0; };
        std::vector<TTimedMidiEvent> othersBefore, othersAfter;
        // Note-offs, note-ons of velocity 0 and controllers must come out unchanged and in their
        // order.
        std::remove_copy_if(c.events.begin(), c.events.end(), std::back_inserter(othersBefore), noteOns);
        std::remove_copy_if(events.begin(), events.end(), std::back_inserter(othersAfter), noteOns);
        EXPECT_TRUE(sameEvents(othersBefore, othersAfter));
    }
}

// Songs people write lose nothing: their sequence, and so their audio, is what it was.
TEST(MidiSequence, SongsKeepEveryEvent) {
    std::vector<std::pair<std::string, TMidiProperties>> songs;
    for (const TBenchSong& song : benchSongs()) {
        TMidiProperties properties;
        std::string error;
        // Each bench song is written to a file so that it goes through the same loadMidiFile path
        // as any file; the file is removed once loaded.
        const std::string path = testing::TempDir() + "/capped-" + song.name + ".mid";
        ASSERT_TRUE(writeBytesToFile(path, song.bytes));
        ASSERT_TRUE(loadMidiFile(path, false, properties, error)) << error;
        std::remove(path.c_str());
        songs.emplace_back(song.name, std::move(properties));
    }
    // Debian's game music, where installed (scripts/setup --test installs it).
    for (const char* folder : {"/usr/share/games/openttd/baseset/openmsx", "/usr/share/planetblupi/music"}) {
        std::error_code missing;
        // With an error_code, a missing folder yields no entries instead of throwing. Files that
        // fail to load are skipped, so these folders can only add songs.
        for (const auto& entry : std::filesystem::directory_iterator(folder, missing)) {
            TMidiProperties properties;
            std::string error;
            if (entry.path().extension() == ".mid" &&
                loadMidiFile(entry.path().string(), false, properties, error))
                songs.emplace_back(entry.path().filename().string(), std::move(properties));
        }
    }
    for (const auto& [name, properties] : songs) {
        TMidiSequence sequence;
        std::string error;
        ASSERT_TRUE(buildMidiSequence(properties, sequence, error)) << name << ": " << error;
        // Any note-on dropped by the cap would change the song, so each song must have none left
        // out.
        EXPECT_EQ(sequence.noteOnsLeftOut, 0u) << name;
    }
    // Every bench song must have loaded; the installed folders may add more.
    EXPECT_GE(songs.size(), benchSongs().size());
}

} // namespace
