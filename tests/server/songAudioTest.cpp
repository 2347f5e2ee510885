// Kept audio comes back as it went in, whether it stayed in memory or partly went to the file.

#include "server/render/songAudio.h"
#include "tests/support/temporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Samples step by 0.25 from `start`, so a sample that comes back in the wrong place or from the
// wrong block breaks the equality checks below.
std::vector<float> ramp(std::size_t samples, float start) {
    std::vector<float> values(samples);
    for (std::size_t i = 0; i < samples; ++i)
        values[i] = start + static_cast<float>(i) * 0.25f;
    return values;
}

// Gathers every block that `read` hands over; `frames` counts frames, so a block holds `frames *
// channels` floats. Returning true asks for the next block, and each block must be no longer than
// `readBlockFrames`.
std::vector<float> readAll(TSongAudio& audio, int channels) {
    std::vector<float> values;
    std::string error;
    EXPECT_TRUE(audio.read(
        [&](const float* samples, int frames) {
            EXPECT_LE(frames, TSongAudio::readBlockFrames);
            values.insert(values.end(), samples, samples + static_cast<std::size_t>(frames) * channels);
            return true;
        },
        error))
        << error;
    return values;
}

} // namespace

TEST(SongAudio, ComesBackInOrderFromMemoryAndFile) {
    TemporaryFolder folder;
    struct TCase {
        int channels;
        std::size_t memoryBytes; // odd sizes split no frame
        bool spills;
    };
    // The seven blocks add up to 23317 frames, which is 186536 bytes in stereo and fits in 1 MiB,
    // so nothing spills. 4002 bytes is a whole number of neither mono (4-byte) nor stereo (8-byte)
    // frames. Zero bytes sends everything to the file.
    for (const TCase& test :
         {TCase{2, 1u << 20, false}, TCase{2, 4002, true}, TCase{1, 4002, true}, TCase{2, 0, true}}) {
        SCOPED_TRACE(std::to_string(test.channels) + " channels, " + std::to_string(test.memoryBytes) +
                     " bytes");
        TSongAudio audio(test.channels, folder.path().string(), test.memoryBytes);
        std::vector<float> expected;
        std::string error;
        for (int block = 0; block < 7; ++block) {
            // Block lengths run 1000, 1777, up to 5662 frames, so blocks end away from any round
            // boundary.
            const int frames = 1000 + 777 * block;
            const std::vector<float> samples =
                ramp(static_cast<std::size_t>(frames) * test.channels, static_cast<float>(expected.size()));
            ASSERT_TRUE(audio.append(samples.data(), frames, error)) << error;
            expected.insert(expected.end(), samples.begin(), samples.end());
        }
        EXPECT_EQ(audio.spilled(), test.spills);
        EXPECT_EQ(audio.frames(), static_cast<long long>(expected.size()) / test.channels);
        EXPECT_TRUE(readAll(audio, test.channels) == expected);
        // Read again, after more was added.
        const std::vector<float> more = ramp(static_cast<std::size_t>(10) * test.channels, -5);
        ASSERT_TRUE(audio.append(more.data(), 10, error)) << error;
        expected.insert(expected.end(), more.begin(), more.end());
        EXPECT_TRUE(readAll(audio, test.channels) == expected);
        // The file is never seen in the folder.
        EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    }
}

TEST(SongAudio, AFolderThatCantHoldTheFileIsAnError) {
    // 100 stereo frames are 800 bytes, far over the 16-byte memory, so `append` must spill into a
    // folder that does not exist.
    TSongAudio audio(2, "/nonexistent/quarvel", 16);
    const std::vector<float> samples = ramp(200, 0);
    std::string error;
    EXPECT_FALSE(audio.append(samples.data(), 100, error));
    EXPECT_NE(error.find("can't keep the rendered audio"), std::string::npos) << error;
}

TEST(SongAudio, ReadingStopsWhenAskedAndAppendingGoesOnAtTheEnd) {
    TemporaryFolder folder;
    // 4096 bytes hold 1024 mono samples, so almost all of the 20000 go to the file.
    TSongAudio audio(1, folder.path().string(), 4096);
    std::vector<float> expected = ramp(20000, 0);
    std::string error;
    ASSERT_TRUE(audio.append(expected.data(), 20000, error)) << error;
    for (int stopAfter : {1, 3}) { // in memory, in the file
        int calls = 0;
        // The callback returns false on call number `stopAfter`. `read` then returns false with no
        // error, because a stop asked for by the caller is not a failure.
        EXPECT_FALSE(audio.read([&](const float*, int) { return ++calls < stopAfter; }, error));
        EXPECT_EQ(calls, stopAfter);
        EXPECT_TRUE(error.empty()) << error;
        const std::vector<float> more = ramp(100, -1000.0f * stopAfter);
        // Appending after an interrupted read must still add at the end, as the final full read
        // checks.
        ASSERT_TRUE(audio.append(more.data(), 100, error)) << error;
        expected.insert(expected.end(), more.begin(), more.end());
    }
    EXPECT_TRUE(readAll(audio, 1) == expected);
}
