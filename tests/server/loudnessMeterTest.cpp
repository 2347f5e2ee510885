// The service's loudness meter against two independent ones: libebur128 (the same sample rate,
// no histogram: to a thousandth of a LU) and ffmpeg's ebur128 filter (which prints a tenth).

#include "server/render/loudnessMeter.h"
#include "tests/server/serviceHarness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

// A test signal given as a function of channel and time, so samplesOf can produce it at any rate.
struct TSound {
    std::string name;
    int channels;
    double seconds;
    // The sample of channel `c` at second `t`; `noise` is white noise in [-1, 1).
    std::function<float(int c, double t, float noise)> sample;
};

// Frames are interleaved channel by channel and their count is truncated, so 12.35 s at 8000 Hz
// gives 98800 frames. The fixed seed makes the noise identical on every call, so each meter reads
// the same samples.
std::vector<float> samplesOf(const TSound& sound, int rate) {
    const std::size_t frames = static_cast<std::size_t>(sound.seconds * rate);
    std::vector<float> out(frames * sound.channels);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < sound.channels; ++c) {
            // One linear congruential step: the top 24 bits divided by 2^23 lie in [0, 2), and
            // minus 1 in [-1, 1).
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
            out[i * sound.channels + c] = sound.sample(c, static_cast<double>(i) / rate, noise);
        }
    return out;
}

// Feeds our meter in blocks of blockFrames, the last one partial, and every add must report
// success.
double ours(const std::vector<float>& samples, int channels, int rate, int blockFrames) {
    TLoudnessMeter meter(channels, rate);
    const std::size_t frames = samples.size() / channels;
    for (std::size_t at = 0; at < frames; at += blockFrames)
        EXPECT_TRUE(meter.add(samples.data() + at * channels,
                              static_cast<int>(std::min<std::size_t>(blockFrames, frames - at))));
    return meter.integrated();
}

double libebur128(const std::vector<float>& samples, int channels, int rate) {
    ebur128_state* state = ebur128_init(channels, rate, EBUR128_MODE_I);
    ebur128_add_frames_float(state, samples.data(), samples.size() / channels);
    double loudness = 0;
    ebur128_loudness_global(state, &loudness);
    ebur128_destroy(&state);
    return loudness;
}

// ffmpeg's summary, "-70.0" for silence as it prints it.
std::string ffmpeg(const std::vector<float>& samples, int channels, int rate) {
    const std::string path = makeTemporaryFolder("quarvel-loudness") + "/audio.f32";
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(samples.data(), sizeof(float), samples.size(), file);
    std::fclose(file);
    const std::string output =
        runCommand("ffmpeg -hide_banner -nostats -f f32le -ar " + std::to_string(rate) + " -ac " +
                   std::to_string(channels) + " -i '" + path + "' -af ebur128 -f null - 2>&1");
    std::remove(path.c_str());
    std::smatch match;
    // Only the text after the last "Summary:" is searched, so earlier per-frame lines can't match;
    // if it is absent, npos is clamped to the size, the summary is empty and the result is "".
    const std::string summary = output.substr(std::min(output.size(), output.rfind("Summary:")));
    return std::regex_search(summary, match, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)")) ? match[1].str() : "";
}

// A sine dbfs decibels under full scale: -20 gives an amplitude of 0.1.
float sine(double hz, double t, double dbfs) {
    return static_cast<float>(std::pow(10.0, dbfs / 20.0) * std::sin(2 * M_PI * hz * t));
}

// The table is built on the first call and kept, so every test sees the same sounds in the same
// order.
const std::vector<TSound>& sounds() {
    static const std::vector<TSound> table = {
        {"1 kHz both channels", 2, 10, [](int, double t, float) { return sine(997, t, -20); }},
        {"noise, one channel louder", 2, 12.35,
         [](int c, double, float n) { return n * (c == 0 ? 0.3f : 0.05f); }},
        // The high-pass: most of a 30 Hz tone is not counted; the shelf: 6 kHz counts 4 dB more.
        {"30 Hz and 6 kHz", 2, 8,
         [](int c, double t, float) { return c == 0 ? sine(30, t, -6) : sine(6000, t, -30); }},
        // The relative gate: the quiet half is more than 10 LU under the loud and is left out;
        // the absolute gate: the silence at the end too.
        {"loud, quiet, silent", 2, 20,
         [](int, double t, float n) { return t < 8 ? n * 0.5f : t < 16 ? n * 0.005f : 0.0f; }},
        {"quiet noise, mono", 1, 9.97, [](int, double, float n) { return n * 0.02f; }},
        {"a sweep, mono", 1, 10, [](int, double t, float) { return sine(20 * std::pow(1000.0, t / 10), t, -12); }},
    };
    return table;
}

// The list includes 11025 and 22500 Hz, so agreement to 0.001 LU must hold away from 44.1 and 48
// kHz as well.
TEST(LoudnessMeter, AgreesWithLibebur128AtEverySampleRate) {
    for (const TSound& sound : sounds())
        for (int rate : {8000, 11025, 22050, 22500, 44100, 48000}) {
            const std::vector<float> samples = samplesOf(sound, rate);
            const double expected = libebur128(samples, sound.channels, rate);
            EXPECT_NEAR(ours(samples, sound.channels, rate, 4096), expected, 0.001) << sound.name << " at " << rate;
        }
}

TEST(LoudnessMeter, AgreesWithFfmpegsEbur128Filter) {
    for (const TSound& sound : sounds()) {
        const std::vector<float> samples = samplesOf(sound, 44100);
        const std::string printed = ffmpeg(samples, sound.channels, 44100);
        ASSERT_FALSE(printed.empty()) << sound.name;
        // ffmpeg prints tenths, so 0.06 covers its rounding of up to 0.05 plus a little.
        EXPECT_NEAR(ours(samples, sound.channels, 44100, 4096), std::stod(printed), 0.06) << sound.name;
    }
}

// Uses the loud, quiet, silent sound, where both gates act; the whole signal in one add is the
// reference, and every block size must give the very same double.
TEST(LoudnessMeter, ReadsTheSameInAnyPieces) {
    const TSound& sound = sounds()[3];
    const std::vector<float> samples = samplesOf(sound, 44100);
    const double whole = ours(samples, 2, 44100, static_cast<int>(samples.size() / 2));
    for (int blockFrames : {1, 1000, 4410, 16384})
        EXPECT_EQ(ours(samples, 2, 44100, blockFrames), whole) << blockFrames;
}

TEST(LoudnessMeter, SilenceAndAudioShorterThanABlockHaveNoLoudness) {
    // All-zero audio falls under the absolute gate and has no loudness.
    EXPECT_EQ(ours(std::vector<float>(44100 * 2, 0.0f), 2, 44100, 4096), -INFINITY);
    // 17640 frames is 400 ms at 44.1 kHz, one gating block, so with one frame fewer no block
    // completes.
    EXPECT_EQ(ours(std::vector<float>(17640 * 2 - 2, 0.5f), 2, 44100, 4096), -INFINITY); // 1 frame short of 400 ms
    EXPECT_TRUE(std::isfinite(ours(std::vector<float>(17640 * 2, 0.5f), 2, 44100, 4096)));
    TLoudnessMeter surround(6, 44100);
    const std::vector<float> frame(6, 0.1f);
    // A six-channel meter refuses to add frames.
    EXPECT_FALSE(surround.add(frame.data(), 1));
}

} // namespace
