// The true-peak meter against ffmpeg's ebur128 filter and against a peak known by construction;
// the limiter against libebur128's reading of what it lets through.

#include "server/render/peakLimiter.h"
#include "server/render/truePeak.h"
#include "tests/server/serviceHarness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr int rate = 44100;

struct TSignal {
    std::string name;
    std::vector<float> stereo;
};

// dBTP of interleaved stereo by libebur128 (four times oversampled, filter of its own).
double ebur128TruePeak(const std::vector<float>& stereo) {
    ebur128_state* state = ebur128_init(2, rate, EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(state, stereo.data(), stereo.size() / 2);
    double peak = 0;
    for (unsigned channel = 0; channel < 2; ++channel) {
        double channelPeak = 0;
        ebur128_true_peak(state, channel, &channelPeak);
        peak = std::max(peak, channelPeak);
    }
    ebur128_destroy(&state);
    return 20 * std::log10(peak);
}

// dBTP by ffmpeg's ebur128 filter, which prints it in steps of 0.1 dB.
double ffmpegTruePeak(const std::vector<float>& stereo) {
    const std::string path = makeTemporaryFolder("quarvel-true-peak") + "/audio.f32";
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(stereo.data(), sizeof(float), stereo.size(), file);
    std::fclose(file);
    const std::string output = runCommand("ffmpeg -hide_banner -nostats -f f32le -ar 44100 -ac 2 -i '" +
                                          path + "' -af ebur128=peak=true -f null - 2>&1");
    std::remove(path.c_str());
    std::smatch match;
    const std::string summary = output.substr(std::min(output.size(), output.rfind("Summary:")));
    return std::regex_search(summary, match, std::regex(R"(Peak:\s+(-?[0-9.]+) dBFS)")) ? std::stod(match[1])
                                                                                        : 100.0;
}

double ourTruePeak(const std::vector<float>& stereo, int blockFrames) {
    TTruePeakMeter meter(2);
    for (std::size_t at = 0; at < stereo.size(); at += 2 * static_cast<std::size_t>(blockFrames))
        meter.add(stereo.data() + at,
                  static_cast<int>(std::min<std::size_t>(2 * blockFrames, stereo.size() - at) / 2));
    return meter.finishDb();
}

// Raised-cosine fades of 50 ms at both ends: a sudden start or end would ring between the
// samples, each meter's filter its own way.
std::vector<float> faded(std::vector<float> stereo) {
    const std::size_t frames = stereo.size() / 2, fade = rate / 20;
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t edge = std::min({i, frames - 1 - i, fade});
        const float envelope =
            static_cast<float>(0.5 - 0.5 * std::cos(M_PI * static_cast<double>(edge) / fade));
        stereo[2 * i] *= envelope;
        stereo[2 * i + 1] *= envelope;
    }
    return stereo;
}

// A sine at a quarter of the rate, its samples 45 degrees off its crests: every sample lies
// 3 dB under the true peak, which is `amplitude`.
std::vector<float> quarterRateSine(float amplitude, double seconds) {
    std::vector<float> stereo;
    for (int i = 0; i < static_cast<int>(seconds * rate); ++i) {
        const float value = amplitude * static_cast<float>(std::sin(M_PI / 2 * i + M_PI / 4));
        stereo.push_back(value);
        stereo.push_back(-value);
    }
    return faded(stereo);
}

// A 1 kHz square of its odd harmonics up to 15 kHz: it rings between the samples.
std::vector<float> square(float amplitude, double seconds) {
    std::vector<float> stereo;
    for (int i = 0; i < static_cast<int>(seconds * rate); ++i) {
        double value = 0;
        for (int harmonic = 1; harmonic * 1000 < 15000; harmonic += 2)
            value += std::sin(2 * M_PI * 1000 * harmonic * i / rate) / harmonic;
        stereo.push_back(amplitude * static_cast<float>(value));
        stereo.push_back(0.5f * amplitude * static_cast<float>(value));
    }
    return faded(stereo);
}

// Plucked notes, four a second: ten harmonics of 330 Hz rising in 2 ms and dying away.
std::vector<float> plucks(float amplitude, double seconds) {
    std::vector<float> stereo;
    for (int i = 0; i < static_cast<int>(seconds * rate); ++i) {
        const double t = static_cast<double>(i % (rate / 4)) / rate;
        const double envelope = std::min(1.0, t / 0.002) * std::exp(-t / 0.05);
        double value = 0;
        for (int harmonic = 1; harmonic <= 10; ++harmonic)
            value += std::cos(2 * M_PI * 330 * harmonic * t + harmonic) / harmonic;
        stereo.push_back(amplitude * static_cast<float>(0.4 * envelope * value));
        stereo.push_back(amplitude * static_cast<float>(0.3 * envelope * value));
    }
    return faded(stereo);
}

// Bursts of noise that decay within 0.1 s, four a second, one channel louder: drum hits.
std::vector<float> hits(float amplitude, double seconds) {
    std::vector<float> stereo;
    uint32_t state = 3;
    for (int i = 0; i < static_cast<int>(seconds * rate); ++i) {
        state = state * 1664525u + 1013904223u;
        const float noise = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 2 - 1;
        const float envelope = std::exp(-static_cast<float>(i % (rate / 4)) / (0.02f * rate));
        const float value = amplitude * envelope * noise;
        stereo.push_back(value);
        stereo.push_back(0.7f * value);
    }
    // A gentle low-pass: real drums have little energy right at the top of the band.
    for (std::size_t i = 2; i < stereo.size(); ++i)
        stereo[i] = 0.6f * stereo[i] + 0.4f * stereo[i - 2];
    return stereo;
}

// A quiet 440 Hz tone.
std::vector<float> tone(float amplitude, double seconds) {
    std::vector<float> stereo;
    for (int i = 0; i < static_cast<int>(seconds * rate); ++i) {
        const float value = amplitude * static_cast<float>(std::sin(2 * M_PI * 440 * i / rate));
        stereo.push_back(value);
        stereo.push_back(0.8f * value);
    }
    return stereo;
}

// Band-limited audio: every meter that oversamples four times should read the same peak.
std::vector<TSignal> bandLimitedSignals(float amplitude) {
    return {{"quarter-rate sine", quarterRateSine(amplitude, 1)},
            {"square", square(amplitude, 1)},
            {"plucks", plucks(amplitude, 1)}};
}

std::vector<float> limited(const std::vector<float>& stereo, double ceilingDb, int blockFrames) {
    TPeakLimiter limiter;
    limiter.open(2, rate, ceilingDb);
    std::vector<float> output;
    for (std::size_t at = 0; at < stereo.size(); at += 2 * static_cast<std::size_t>(blockFrames))
        limiter.process(stereo.data() + at,
                        static_cast<int>(std::min<std::size_t>(2 * blockFrames, stereo.size() - at) / 2),
                        output);
    limiter.finish(output);
    return output;
}

// Every frame's true peak the plain way: each channel with `reach` zeros before and after, the
// filter applied gap by gap.
std::vector<float> plainFramePeaks(const std::vector<float>& stereo) {
    constexpr int reach = TInterSampleFilter::before;
    const TInterSampleFilter filter;
    const std::size_t frames = stereo.size() / 2;
    std::vector<float> peaks(frames, 0.0f);
    for (int channel = 0; channel < 2; ++channel) {
        std::vector<float> padded(frames + 2 * reach, 0.0f);
        for (std::size_t i = 0; i < frames; ++i)
            padded[reach + i] = stereo[2 * i + channel];
        for (std::size_t i = 0; i < frames; ++i) {
            const float* frame = &padded[reach + i];
            peaks[i] = std::max({peaks[i], std::fabs(*frame),
                                 filter.largestBetween(frame - TInterSampleFilter::before),
                                 filter.largestBetween(frame + 1 - TInterSampleFilter::before)});
        }
    }
    return peaks;
}

std::vector<float> scannedFramePeaks(const std::vector<float>& stereo, float threshold, int blockFrames) {
    TTruePeakScanner scanner(2);
    std::vector<float> peaks;
    for (std::size_t at = 0; at < stereo.size(); at += 2 * static_cast<std::size_t>(blockFrames))
        scanner.add(stereo.data() + at,
                    static_cast<int>(std::min<std::size_t>(2 * blockFrames, stereo.size() - at) / 2),
                    threshold, peaks);
    scanner.finish(threshold, peaks);
    return peaks;
}

// The limiter the plain way, over the whole signal at once: the lowest allowed gain over each
// span by brute force, then the release and the smoothing frame by frame.
std::vector<float> plainLimited(const std::vector<float>& stereo, double ceilingDb) {
    const int lookahead = static_cast<int>(std::lround(0.005 * rate));
    const double releaseKeep = std::exp(-1.0 / (0.05 * rate));
    const float ceiling = static_cast<float>(std::pow(10.0, ceilingDb / 20.0));
    const std::size_t frames = stereo.size() / 2;
    // lookahead - 1 frames before the first and after the last allow any gain.
    std::vector<float> allowed(static_cast<std::size_t>(lookahead) - 1, 1.0f);
    for (float peak : plainFramePeaks(stereo))
        allowed.push_back(peak > ceiling ? ceiling / peak : 1.0f);
    allowed.insert(allowed.end(), static_cast<std::size_t>(lookahead) - 1, 1.0f);
    std::vector<double> reductions;
    double held = 0;
    for (std::size_t j = static_cast<std::size_t>(lookahead) - 1; j < allowed.size(); ++j) {
        const float lowest =
            *std::min_element(allowed.begin() + static_cast<std::ptrdiff_t>(j + 1 - lookahead),
                              allowed.begin() + static_cast<std::ptrdiff_t>(j + 1));
        held = std::max(1.0 - lowest, held * releaseKeep);
        if (held < 1e-9)
            held = 0;
        reductions.push_back(held);
    }
    std::vector<float> output(stereo.size());
    double sum = 0;
    for (std::size_t j = 0; j < reductions.size(); ++j) {
        const double leaving = j >= static_cast<std::size_t>(lookahead) ? reductions[j - lookahead] : 0.0;
        sum += reductions[j] - leaving;
        bool reducing = false;
        for (std::size_t k = j + 1 >= static_cast<std::size_t>(lookahead) ? j + 1 - lookahead : 0; k <= j;
             ++k)
            reducing = reducing || reductions[k] > 0;
        if (!reducing)
            sum = 0;
        if (j + 1 < static_cast<std::size_t>(lookahead))
            continue;
        const std::size_t frame = j + 1 - lookahead;
        const float gain = static_cast<float>(1.0 - sum / lookahead);
        if (frame < frames) {
            output[2 * frame] = stereo[2 * frame] * gain;
            output[2 * frame + 1] = stereo[2 * frame + 1] * gain;
        }
    }
    return output;
}

} // namespace

TEST(TruePeak, MeterAgreesWithFfmpegAndWithAKnownPeak) {
    // By construction: the crests fall between the samples.
    EXPECT_NEAR(ourTruePeak(quarterRateSine(0.5f, 0.5), 4096), 20 * std::log10(0.5), 0.01);
    for (const TSignal& signal : bandLimitedSignals(0.8f)) {
        SCOPED_TRACE(signal.name);
        const double reference = ffmpegTruePeak(signal.stereo);
        for (int blockFrames : {4096, 1000, 7}) {
            SCOPED_TRACE(blockFrames);
            EXPECT_NEAR(ourTruePeak(signal.stereo, blockFrames), reference, 0.05 + 0.02);
        }
    }
    EXPECT_EQ(ourTruePeak(std::vector<float>(2000, 0.0f), 512), -INFINITY);
}

TEST(TruePeak, FilterInGroupsGivesEachGapsPeakToTheBit) {
    const TInterSampleFilter filter;
    std::vector<float> samples;
    uint32_t state = 7;
    for (int i = 0; i < 100; ++i) {
        state = state * 1664525u + 1013904223u;
        samples.push_back(static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 2 - 1);
    }
    for (int gaps : {1, 7, 8, 9, 16, 32, 33, 70}) {
        SCOPED_TRACE(gaps);
        // Some gaps start above what the filter finds: they must keep their value.
        std::vector<float> largest(static_cast<std::size_t>(gaps));
        for (int k = 0; k < gaps; ++k)
            largest[k] = k % 3 == 0 ? 1.5f : 0.0f;
        std::vector<float> expected = largest;
        for (int k = 0; k < gaps; ++k)
            expected[k] = std::max(expected[k], filter.largestBetween(&samples[k]));
        filter.raiseToPointsBetween(samples.data(), gaps, largest.data());
        EXPECT_TRUE(largest == expected);
    }
}

TEST(TruePeak, ScannerGivesEveryFramesPeakInAnyBlocks) {
    // Hits rise over the threshold and die away under it; the last block comes out partial.
    const std::vector<float> stereo = hits(0.9f, 0.3);
    const std::vector<float> expected = plainFramePeaks(stereo);
    const float threshold = 0.5f;
    ASSERT_GT(*std::max_element(expected.begin(), expected.end()), threshold);
    for (int blockFrames : {1, 7, 31, 1000, 4096, 20000}) {
        SCOPED_TRACE(blockFrames);
        EXPECT_TRUE(scannedFramePeaks(stereo, 0.0f, blockFrames) == expected);
        const std::vector<float> peaks = scannedFramePeaks(stereo, threshold, blockFrames);
        ASSERT_EQ(peaks.size(), expected.size());
        for (std::size_t i = 0; i < peaks.size(); ++i) {
            if (expected[i] > threshold)
                ASSERT_EQ(peaks[i], expected[i]) << "frame " << i;
            else
                ASSERT_LE(peaks[i], threshold) << "frame " << i;
        }
    }
}

TEST(PeakLimiter, GivesWhatThePlainComputationGivesInAnyBlocks) {
    for (float amplitude : {1.2f, 3.0f}) {
        // Between the hits a quiet tone long enough for the gain to come back to rest at 1.
        std::vector<float> stereo = hits(amplitude, 0.4);
        const std::vector<float> quiet = tone(0.2f, 1.6);
        stereo.insert(stereo.end(), quiet.begin(), quiet.end());
        const std::vector<float> more = hits(amplitude, 0.3);
        stereo.insert(stereo.end(), more.begin(), more.end());
        const std::vector<float> expected = plainLimited(stereo, -1.0);
        ASSERT_FALSE(expected == stereo);
        for (int blockFrames : {1, 100, 4096, 20000}) {
            SCOPED_TRACE(std::to_string(amplitude) + " in blocks of " + std::to_string(blockFrames));
            EXPECT_TRUE(limited(stereo, -1.0, blockFrames) == expected);
        }
    }
}

TEST(PeakLimiter, KeepsTheTruePeakUnderTheCeiling) {
    for (float amplitude : {1.0f, 2.0f, 4.0f}) { // up to 13 dB above the ceiling
        std::vector<TSignal> signals = bandLimitedSignals(amplitude);
        signals.push_back({"noise hits", hits(amplitude, 1)}); // up to the top of the band
        for (const TSignal& signal : signals)
            for (int blockFrames : {4096, 333}) {
                SCOPED_TRACE(signal.name + " at " + std::to_string(amplitude) + " in blocks of " +
                             std::to_string(blockFrames));
                const std::vector<float> output = limited(signal.stereo, -1.2, blockFrames);
                ASSERT_EQ(output.size(), signal.stereo.size());
                EXPECT_LE(ourTruePeak(output, 4096), -1.2 + 0.01);
                // Another meter's filter reads the many peaks held right at the ceiling a little
                // differently: within the margin a WAV file keeps below the -1 dBTP promise.
                EXPECT_LE(ebur128TruePeak(output), -1.2 + 0.2);
                // It holds the peaks down, it doesn't flatten the sound.
                EXPECT_GT(ourTruePeak(output, 4096), -1.2 - 0.5);
            }
    }
}

TEST(PeakLimiter, AudioBelowTheCeilingPassesBitForBit) {
    const std::vector<float> quiet = hits(0.3f, 1);
    ASSERT_LT(ebur128TruePeak(quiet), -3);
    for (int blockFrames : {4096, 100, 1})
        EXPECT_TRUE(limited(quiet, -1.0, blockFrames) == quiet) << blockFrames;
}

TEST(PeakLimiter, BothChannelsGetTheSameGainAndItRecovers) {
    // Loud hits on the left, a quiet tone on the right; a second later the hits stop.
    std::vector<float> stereo = hits(3.0f, 1);
    const std::vector<float> quietTone = tone(0.1f, 2);
    stereo.resize(quietTone.size(), 0.0f);
    for (std::size_t i = 0; i < stereo.size(); i += 2)
        stereo[i + 1] = quietTone[i];
    const std::vector<float> output = limited(stereo, -1.0, 4096);
    ASSERT_EQ(output.size(), stereo.size());
    for (std::size_t i = 0; i < rate; i += 2) { // the first half second
        if (std::fabs(stereo[i]) > 0.01f && std::fabs(stereo[i + 1]) > 0.01f) {
            ASSERT_NEAR(output[i] / stereo[i], output[i + 1] / stereo[i + 1], 1e-4) << "frame " << i / 2;
        }
    }
    // Half a second after the last hit (ten release time constants) the tone is untouched.
    for (std::size_t i = 3 * rate; i < output.size(); i += 2)
        ASSERT_NEAR(output[i + 1], stereo[i + 1], 1e-5) << "frame " << i / 2;
}
