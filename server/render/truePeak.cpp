/*
 * Builds a four-times oversampling filter once, then measures true peaks channel by channel. The
 * scanner deinterleaves input into per-channel histories and scans them in chunks of 31 frames. A
 * chunk is filtered only when its largest sample times the filter's gain exceeds the caller's
 * threshold. The meter passes its running peak as that threshold, so only stretches that could
 * raise it pay for the filter. Calls go add any number of times, then finish, which leaves the
 * scanner as newly built.
 */
#include "server/render/truePeak.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr double kaiserBeta = 5.0;

// The modified Bessel function of the first kind, order 0, by its series.
double besselI0(double x) {
    double sum = 1, term = 1;
    // Stops once a term falls below 1e-12 of the sum, or after 49 terms; each term is the previous
    // one times (x/2k)².
    for (int k = 1; k < 50 && term > 1e-12 * sum; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// Four floats in one register: the four sums a vector instruction adds at once.
using TFourFloats = float __attribute__((vector_size(16)));

TFourFloats fourAt(const float* values) {
    TFourFloats four;
    std::memcpy(&four, values, sizeof four);
    return four;
}

} // namespace

TInterSampleFilter::TInterSampleFilter() {
    // Integer division gives 12, so ratio runs from about -0.98 to 0.98 and the window never
    // reaches zero inside the taps.
    const double halfLength = taps / 2;
    bound = 0;
    for (int point = 0; point < points; ++point) {
        // Points 0, 1 and 2 lie at 0.25, 0.5 and 0.75 of the way from window[before - 1] to
        // window[before].
        const double fraction = (point + 1) / 4.0;
        double sum = 0;
        std::array<double, taps> values{};
        for (int tap = 0; tap < taps; ++tap) {
            // With fraction 0.25, tap 11 gives t = -0.25 and tap 12 gives 0.75. Since fraction is
            // never whole, t is never 0, and the sinc never divides by zero.
            const double t = (tap - (before - 1)) - fraction; // from the point to this sample
            const double sinc = std::sin(M_PI * t) / (M_PI * t);
            const double ratio = t / halfLength;
            const double window =
                besselI0(kaiserBeta * std::sqrt(std::max(0.0, 1 - ratio * ratio))) / besselI0(kaiserBeta);
            values[tap] = sinc * window;
            sum += values[tap];
        }
        // The sum of the coefficients' magnitudes bounds a point by the window's largest sample.
        // Because the coefficients sum to 1, this sum is at least 1.
        double magnitudes = 0;
        for (int tap = 0; tap < taps; ++tap) {
            // Dividing by the sum makes a constant signal come out as the same constant at every
            // point.
            coefficients[point][tap] = static_cast<float>(values[tap] / sum);
            magnitudes += std::fabs(values[tap] / sum);
        }
        // Rounded up a little: the float sums may come out above the exact one.
        bound = std::max(bound, static_cast<float>(magnitudes * 1.0001));
    }
}

float TInterSampleFilter::largestBetween(const float* window) const {
    // Magnitudes start from 0, so the result is never negative.
    float largest = 0;
    for (const auto& point : coefficients) {
        float value = 0;
        for (int tap = 0; tap < taps; ++tap)
            value += point[tap] * window[tap];
        largest = std::max(largest, std::fabs(value));
    }
    return largest;
}

void TInterSampleFilter::raiseToPointsBetween(const float* samples, int gaps, float* largest) const {
    static_assert(points == 3, "one pair of sums per point below");
    // Eight gaps are two four-lane vectors. The caller must provide gaps + taps - 1 readable
    // samples.
    constexpr int groupGaps = 8;
    int gap = 0;
    for (; gap + groupGaps <= gaps; gap += groupGaps) {
        // Per point the sums of gaps gap to gap + 3 (low) and gap + 4 to gap + 7 (high).
        TFourFloats quarterLow{}, quarterHigh{}, halfLow{}, halfHigh{}, threeQuartersLow{},
            threeQuartersHigh{};
        const float* window = samples + gap;
        for (int tap = 0; tap < taps; ++tap) {
            // Lane j of low holds window[tap + j] for gap gap + j. Lane j of high holds window[tap
            // + 4 + j] for gap gap + 4 + j.
            const TFourFloats low = fourAt(window + tap), high = fourAt(window + tap + 4);
            quarterLow += coefficients[0][tap] * low;
            quarterHigh += coefficients[0][tap] * high;
            halfLow += coefficients[1][tap] * low;
            halfHigh += coefficients[1][tap] * high;
            threeQuartersLow += coefficients[2][tap] * low;
            threeQuartersHigh += coefficients[2][tap] * high;
        }
        for (int lane = 0; lane < 4; ++lane) {
            float& lowGap = largest[gap + lane];
            lowGap = std::max({lowGap, std::fabs(quarterLow[lane]), std::fabs(halfLow[lane]),
                               std::fabs(threeQuartersLow[lane])});
            float& highGap = largest[gap + 4 + lane];
            highGap = std::max({highGap, std::fabs(quarterHigh[lane]), std::fabs(halfHigh[lane]),
                                std::fabs(threeQuartersHigh[lane])});
        }
    }
    // The fewer than eight gaps that remain go one at a time.
    for (; gap < gaps; ++gap)
        largest[gap] = std::max(largest[gap], largestBetween(samples + gap));
}

// Each history starts with reach frames of silence, so the first frames are filtered as if silence
// came before them.
TTruePeakScanner::TTruePeakScanner(int channels)
    : channels(channels), history(static_cast<std::size_t>(channels), std::vector<float>(reach, 0.0f)) {}

void TTruePeakScanner::add(const float* interleaved, int frames, float threshold,
                           std::vector<float>& framePeaks) {
    // An empty block changes nothing and scans nothing.
    if (frames <= 0)
        return;
    // The vectors grow to hold the kept frames plus the new ones and never shrink.
    const std::size_t needed = static_cast<std::size_t>(length) + static_cast<std::size_t>(frames);
    for (std::vector<float>& samples : history)
        if (samples.size() < needed)
            samples.resize(needed);
    if (channels == 2) { // both channels in one pass over the input
        float* left = history[0].data() + length;
        float* right = history[1].data() + length;
        for (int i = 0; i < frames; ++i) {
            left[i] = interleaved[2 * i];
            right[i] = interleaved[2 * i + 1];
        }
    } else {
        for (int channel = 0; channel < channels; ++channel) {
            float* to = history[channel].data() + length;
            for (int i = 0; i < frames; ++i)
                to[i] = interleaved[static_cast<std::size_t>(i) * channels + channel];
        }
    }
    // Scanning gives out every frame that now has reach frames after it.
    length += frames;
    scan(threshold, framePeaks);
}

void TTruePeakScanner::finish(float threshold, std::vector<float>& framePeaks) {
    for (std::vector<float>& samples : history) {
        // Appending reach frames of silence completes the last reach frames added.
        samples.resize(std::max(samples.size(), static_cast<std::size_t>(length + reach)));
        std::fill_n(samples.begin() + length, reach, 0.0f);
    }
    length += reach;
    scan(threshold, framePeaks);
    // After scan keeps the last 2 * reach frames, this puts silence before the next frame and
    // length back at reach, as after construction.
    for (std::vector<float>& samples : history)
        std::fill_n(samples.begin(), reach, 0.0f);
    length = reach;
}

namespace {

// The largest magnitude of values[0] to values[count - 1], four lanes at a time: the highest
// and the lowest value, which gives the same as the largest std::fabs in any order.
float largestMagnitude(const float* values, int count) {
    // Both start at 0, so an all-negative input still gives a non-negative result through -lowest.
    TFourFloats highest{}, lowest{};
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const TFourFloats four = fourAt(values + i);
        // Comparing vectors gives a per-lane mask, and the conditional selects per lane.
        highest = four > highest ? four : highest;
        lowest = four < lowest ? four : lowest;
    }
    float largest = 0;
    for (int lane = 0; lane < 4; ++lane)
        largest = std::max({largest, highest[lane], -lowest[lane]});
    for (; i < count; ++i)
        largest = std::max(largest, std::fabs(values[i]));
    return largest;
}

} // namespace

void TTruePeakScanner::scan(float threshold, std::vector<float>& framePeaks) {
    // Example: after a first add of 100 frames, length is 112 and end is 100. Frames 12 to 99
    // (input frames 0 to 87) go out, twelve behind the input.
    const int end = length - reach; // frames [reach, end) are complete
    for (int first = reach; first < end; first += chunkFrames) {
        const int last = std::min(first + chunkFrames, end); // exclusive
        float largest = 0;
        for (const std::vector<float>& samples : history)
            largest = std::max(largest, largestMagnitude(&samples[first - reach], last - first + 2 * reach));
        // A chunk passes this test only if its largest sample times the gain is at most the
        // threshold. Since the gain is at least 1, that largest sample is then at most the
        // threshold, and every frame of the chunk gets it.
        if (largest * filter.gain() <= threshold) {
            framePeaks.insert(framePeaks.end(), static_cast<std::size_t>(last - first), largest);
            continue;
        }
        // gaps[k]: the points between frames first - 1 + k and first + k.
        gaps.assign(static_cast<std::size_t>(last - first + 1), 0.0f);
        // Every channel raises the same gap values, so each gap holds its largest point over all
        // channels.
        for (const std::vector<float>& samples : history)
            filter.raiseToPointsBetween(&samples[first - TInterSampleFilter::before], last - first + 1,
                                        gaps.data());
        for (int i = first; i < last; ++i) {
            // A frame's peak takes in the gap before it, the gap after it and its own samples.
            float peak = std::max(gaps[i - first], gaps[i - first + 1]);
            for (const std::vector<float>& samples : history)
                peak = std::max(peak, std::fabs(samples[i]));
            framePeaks.push_back(peak);
        }
    }
    if (end > reach) {
        // The last 2 * reach frames stay: the reach before the next frame and those after it.
        for (std::vector<float>& samples : history)
            std::copy(samples.begin() + (end - reach), samples.begin() + length, samples.begin());
        // Example: with length 112 and end 100, frames 88 to 111 move to the front and length
        // becomes 24.
        length -= end - reach;
    }
}

void TTruePeakMeter::add(const float* interleaved, int frames) {
    framePeaks.clear();
    // The running peak is the threshold, so chunks that cannot raise it are passed over. At first
    // it is 0, which passes over only silence.
    scanner.add(interleaved, frames, peak, framePeaks);
    for (float value : framePeaks)
        peak = std::max(peak, value);
}

double TTruePeakMeter::finishDb() {
    framePeaks.clear();
    scanner.finish(peak, framePeaks);
    for (float value : framePeaks)
        peak = std::max(peak, value);
    // A peak of 1 gives 0 dBTP; a peak of 0.5 gives about -6.02.
    return peak > 0 ? 20 * std::log10(peak) : -std::numeric_limits<double>::infinity();
}
