/*
 * Writes small MIDI files into a fresh temporary folder and checks midiFilePlayTime on each of
 * them, on a missing path and on a file grown to 1 GiB. It then checks that midiFilePlayTimes over
 * a list of paths, with several thread counts, returns the same values in the same order as
 * calling midiFilePlayTime path by path. The fixture creates the folder before each test and
 * deletes it, with everything in it, afterwards.
 */
#include "midi/playTimeAnalysis.h"
#include "tests/support/midiWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace {

namespace fs = std::filesystem;

class PlayTimeAnalysisTest : public testing::Test {
protected:
    void SetUp() override {
        // The random number in the name keeps test runs that share a temporary directory from
        // writing into each other's folder.
        folder_ = fs::temp_directory_path() / ("quarvel-analysis-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
};

// Builds a format-0 song of one track: a tempo at tick 0 and one note from tick 0 to offTick. With
// division 96 and tempo 500000 µs per quarter note, 192 * 125 ticks is 250 quarters of 0.5 s each,
// so 125 s; 96 ticks more add 0.5 s.
std::vector<uint8_t> songWith(int16_t division, uint32_t offTick, uint32_t tempo) {
    TMidiTrackWriter track;
    track.tempo(0, tempo).noteOn(0, 0, 60, 1).noteOff(offTick, 0, 60);
    TMidiFileWriter file;
    file.format = 0;
    file.division = division;
    file.tracks.push_back(track);
    return file.bytes();
}

TEST_F(PlayTimeAnalysisTest, EveryFailureGivesNoTimeAndManyFilesGiveTheTimesOfOneByOne) {
    const std::vector<std::pair<std::vector<uint8_t>, std::optional<long double>>> cases = {
        {songWith(96, 192 * 125, 500000), 125.0L},
        {songWith(96, 192 * 125 + 96, 500000), 125.5L},
        {songWith(0, 96, 500000), std::nullopt}, // zero divisor
        {songWith(96, 96, 0), 0.0L},             // garbled: the time reached, none
        {{'M', 'T', 'h', 'd'}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string path = (folder_ / ("f" + std::to_string(i) + ".mid")).string();
        ASSERT_TRUE(writeBytesToFile(path, cases[i].first));
        EXPECT_EQ(midiFilePlayTime(path), cases[i].second) << i;
    }
    EXPECT_EQ(midiFilePlayTime((folder_ / "missing.mid").string()), std::nullopt);
    // A good song that grew beyond any real MIDI file is not read.
    const std::string huge = (folder_ / "huge.mid").string();
    ASSERT_TRUE(writeBytesToFile(huge, songWith(96, 96, 500000)));
    // Extending the file pads it with zero bytes after the valid song, so only its size differs
    // from a readable file.
    fs::resize_file(huge, std::uintmax_t(1) << 30);
    EXPECT_EQ(midiFilePlayTime(huge), std::nullopt);

    // Many files on several threads: the same times in the same order as one by one.
    std::vector<std::string> paths;
    std::vector<std::optional<long double>> oneByOne;
    // Paths repeat with i % 6, and f5 was never written, so the list holds repeated files and a
    // missing one.
    for (int i = 0; i < 40; ++i) {
        paths.push_back((folder_ / ("f" + std::to_string(i % 6) + ".mid")).string());
        oneByOne.push_back(midiFilePlayTime(paths.back()));
    }
    // Both 0 and 100 threads are tried; 100 is more threads than the 40 paths.
    for (const unsigned threads : {0u, 1u, 3u, 100u}) {
        EXPECT_EQ(midiFilePlayTimes(paths, threads), oneByOne) << threads;
    }
    EXPECT_TRUE(midiFilePlayTimes({}).empty());
}

} // namespace
