// The one-pass play time against the full load: the same value to the last bit where it answers,
// and the full load's outcome through midiFilePlayTime where it leaves a file to it.
#include "midi/playTimeScan.h"
#include "midi/midiUnit.h"
#include "midi/playTimeAnalysis.h"
#include "tests/common/midi/loadedMidiFile.h"
#include "tests/support/benchMidiFolders.h"
#include "tests/support/midiWriter.h"
#include "tests/support/temporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

namespace {

using Bytes = std::vector<uint8_t>;

// The play time as the full load gives it: none when the bytes do not load or the divisor is 0.
std::optional<long double> fullLoadPlayTime(const Bytes& bytes) {
    TMidiProperties properties;
    std::string errorText;
    if (!loadMidiData(bytes.data(), bytes.size(), "t.mid", false, properties, errorText)) {
        return std::nullopt;
    }
    try {
        return midiPlayTime(properties, errorText);
    } catch (const std::domain_error&) {
        return std::nullopt;
    }
}

// Whether the scan answered, after checking that an answer is the full load's to the last bit.
bool scanAnswersLikeTheFullLoad(const Bytes& bytes, const std::string& what) {
    long double scanned = -1;
    if (!scanMidiPlayTime(bytes.data(), bytes.size(), scanned)) {
        return false;
    }
    const std::optional<long double> full = fullLoadPlayTime(bytes);
    EXPECT_TRUE(full.has_value()) << what;
    EXPECT_EQ(scanned, full.value_or(-2)) << what;
    return true;
}

TEST(PlayTimeScanTest, AnswersAsTheFullLoadOrLeavesTheFileToIt) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool answered; // by the scan; otherwise the full load decides
    };
    std::vector<Case> cases;
    const auto add = [&cases](const char* what, const TMidiFileWriter& file, bool answered) {
        cases.push_back({what, file.bytes(), answered});
    };
    add("one note, no tempo", midiFileOf({oneNote(1920)}, 96), true);
    {
        // Odd tempos make every stretch's rounding show: the map must be summed stretch by stretch
        // at the ticks where its events lie, text events included.
        TMidiTrackWriter conductor;
        conductor.tempo(0, 333333).meta(7, 0x01, "text").tempo(13, 777777).trackName(5, "no point here");
        conductor.meta(11, 0x58, std::string("\x04\x02\x18\x08", 4)).tempo(0, 123457);
        for (int text = 0; text < 60; ++text) {
            conductor.meta(uint32_t(1 + text % 3), 0x01, "point");
        }
        TMidiTrackWriter later;
        later.tempo(20, 654321).tempo(0, 111111).meta(3, 0x01, "not in the map").tempo(17, 999999);
        add("tempo changes of several tracks at shared ticks",
            midiFileOf({conductor, later, oneNote(5000, 3)}, 97), true);
    }
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        // Text events between tempo changes split the stretches: sums of many short stretches
        // round differently from one long one.
        TMidiTrackWriter conductor;
        for (uint32_t event = 0; event < 40; ++event) {
            if ((event + seed) % 5 == 0) {
                conductor.tempo(seed * 7 % 13, 100000 + seed * 77777 + event * 3331);
            } else {
                conductor.meta((event * seed) % 11, 0x01, "split");
            }
        }
        add("text events between tempo changes",
            midiFileOf({conductor, oneNote(3000 + seed, 1)}, int16_t(89 + seed)), true);
    }
    {
        // On a shared tick the later track's tempo counts: its event comes after the first track's.
        TMidiTrackWriter first;
        first.tempo(100, 400000);
        TMidiTrackWriter second;
        second.tempo(100, 800000);
        TMidiTrackWriter third;
        third.tempo(100, 300000).tempo(0, 600000);
        add("tempos of three tracks on one tick", midiFileOf({first, second, third, oneNote(300, 9)}, 96),
            true);
    }
    {
        TMidiTrackWriter t;
        t.noteOn(0, 0, 60, 1).noteOff(960, 0, 60).meta(1000, 0x01, "late").endOfTrack(1880);
        t.noteOn(50, 0, 61, 1); // after End-of-Track: not read
        add("End-of-Track ends the walk", midiFileOf({t}, 96), true);
    }
    {
        TMidiTrackWriter t;
        t.noteOn(0, 2, 60, 1).bytes({0x83, 0x60, 0x3C, 0x00}).sysex(10, {0x7E, 0x7F, 0xF7});
        t.bytes({0x81, 0x80, 0x00, 0x3C, 0x40}).programChange(0, 5, 1).raw(3, {0xD5, 0x20});
        add("running status, a sysex, a three-byte delta, Cn and Dn", midiFileOf({t}, 96), true);
    }
    {
        TMidiTrackWriter t;
        t.tempo(0, 500000).meta(0, 0x01, "text only").endOfTrack(5000);
        add("meta events only", midiFileOf({t}, 96), true);
    }
    {
        TMidiTrackWriter t;
        t.tempo(0, 1000000).noteOn(0, 0, 60, 1).noteOff(1000, 0, 60);
        add("SMPTE time", midiFileOf({t}, int16_t(0xE728)), true);
    }
    {
        TMidiFileWriter file = midiFileOf({oneNote(10), oneNote(20, 1)}, 96);
        file.extraChunksAfterFirstTrack.push_back(midiChunk("XFIH", {1, 2, 3}));
        add("a foreign chunk between the tracks", file, false);
    }
    {
        TMidiTrackWriter t;
        t.noteOn(0, 0, 60, 1).tempo(10, 0).noteOff(500, 0, 60);
        add("a tempo of 0", midiFileOf({t}, 96), false);
    }
    add("a zero tick divisor", midiFileOf({oneNote(10)}, int16_t(0xE700)), false);
    {
        TMidiTrackWriter t;
        t.noteOn(0xFFFFFFF, 0, 60, 1).noteOff(0xFFFFFFF, 0, 60).noteOn(0xFFFFFFF, 0, 61, 1);
        t.noteOff(0xFFFFFFF, 0, 61).noteOn(0xFFFFFFF, 0, 62, 1).noteOff(0xFFFFFFF, 0, 62);
        t.noteOn(0xFFFFFFF, 0, 63, 1).noteOff(0xFFFFFFF, 0, 63).noteOn(0xFFFFFFF, 0, 64, 1);
        t.noteOff(0xFFFFFFF, 0, 64).noteOn(0xFFFFFFF, 0, 65, 1).noteOff(0xFFFFFFF, 0, 65);
        t.noteOn(0xFFFFFFF, 0, 66, 1).noteOff(0xFFFFFFF, 0, 66).noteOn(0xFFFFFFF, 0, 67, 1);
        t.noteOff(0xFFFFFFF, 0, 67).noteOn(0xFFFFFFF, 0, 68, 1).noteOff(0xFFFFFFF, 0, 68);
        add("ticks past 2^32 - 1", midiFileOf({t}, 96), false);
    }
    {
        TMidiTrackWriter t;
        t.raw(0, {0xFF, 0x51, 0x02, 0x07, 0xA1}).noteOn(0, 0, 60, 1);
        add("a tempo of two bytes", midiFileOf({t}, 96), false);
    }
    {
        TMidiTrackWriter t;
        t.bytes({0x00, 0x3C, 0x40});
        add("a data byte before any status", midiFileOf({t}, 96), false);
    }
    {
        TMidiFileWriter file = midiFileOf({oneNote(10), oneNote(20, 1)}, 96);
        file.declaredTrackCount = 3;
        add("fewer tracks than declared", file, false);
    }
    for (const Case& c : cases) {
        EXPECT_EQ(scanAnswersLikeTheFullLoad(c.bytes, c.what), c.answered) << c.what;
    }
    const Bytes rmid = rmidWrap(cases[1].bytes); // several tracks' tempo changes
    EXPECT_TRUE(scanAnswersLikeTheFullLoad(rmid, "RMID")) << "RMID";

    // Files the scan leaves to the full load get its outcome all the same.
    TemporaryFolder folder;
    std::vector<std::string> paths;
    std::vector<std::optional<long double>> expected;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        paths.push_back(folder.file("f" + std::to_string(index) + ".mid"));
        ASSERT_TRUE(writeBytesToFile(paths.back(), cases[index].bytes));
        expected.push_back(fullLoadPlayTime(cases[index].bytes));
    }
    EXPECT_EQ(midiFilePlayTimes(paths, 2), expected);
    EXPECT_TRUE(expected[16].has_value()) << "a tempo of 0 gives the time reached";
}

// The benchmark's folders (the large songs shrunk): every file answered by the scan, with the
// full load's time, and the folder analysis gives the same times.
TEST(PlayTimeScanTest, BenchFoldersGiveTheFullLoadsTimes) {
    TemporaryFolder folder;
    const std::vector<std::pair<TBenchFolderKind, int>> kinds = {
        {TBenchFolderKind::small, 120}, {TBenchFolderKind::large1, 4}, {TBenchFolderKind::large0, 4}};
    for (const auto& [kind, count] : kinds) {
        const std::string path = folder.file(benchFolderKindName(kind));
        ASSERT_TRUE(writeBenchFolder(kind, path, count, 0.05));
        std::vector<std::string> paths;
        std::vector<std::optional<long double>> expected;
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            Bytes bytes;
            std::ifstream file(entry.path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            EXPECT_TRUE(scanAnswersLikeTheFullLoad(bytes, entry.path().string())) << entry.path();
            paths.push_back(entry.path().string());
            expected.push_back(fullLoadPlayTime(bytes));
        }
        EXPECT_EQ(midiFilePlayTimes(paths), expected) << benchFolderKindName(kind);
    }
}

} // namespace
