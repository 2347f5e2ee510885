#include "server/render/truePeak.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kaiserBeta = 5.0;

// The modified Bessel function of the first kind, order 0, by its series.
double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 50 && term > 1e-12 * sum; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

} // namespace

TInterSampleFilter::TInterSampleFilter() {
    const double halfLength = taps / 2;
    bound = 0;
    for (int point = 0; point < points; ++point) {
        const double fraction = (point + 1) / 4.0;
        double sum = 0;
        std::array<double, taps> values{};
        for (int tap = 0; tap < taps; ++tap) {
            const double t = (tap - (before - 1)) - fraction; // from the point to this sample
            const double sinc = std::sin(M_PI * t) / (M_PI * t);
            const double ratio = t / halfLength;
            const double window =
                besselI0(kaiserBeta * std::sqrt(std::max(0.0, 1 - ratio * ratio))) / besselI0(kaiserBeta);
            values[tap] = sinc * window;
            sum += values[tap];
        }
        double magnitudes = 0;
        for (int tap = 0; tap < taps; ++tap) {
            coefficients[point][tap] = static_cast<float>(values[tap] / sum);
            magnitudes += std::fabs(values[tap] / sum);
        }
        // Rounded up a little: the float sums may come out above the exact one.
        bound = std::max(bound, static_cast<float>(magnitudes * 1.0001));
    }
}

float TInterSampleFilter::largestBetween(const float* window) const {
    float largest = 0;
    for (const auto& point : coefficients) {
        float value = 0;
        for (int tap = 0; tap < taps; ++tap)
            value += point[tap] * window[tap];
        largest = std::max(largest, std::fabs(value));
    }
    return largest;
}

TTruePeakScanner::TTruePeakScanner(int channels)
    : channels(channels), history(static_cast<std::size_t>(channels), std::vector<float>(reach, 0.0f)) {}

void TTruePeakScanner::add(const float* interleaved, int frames, float threshold,
                           std::vector<float>& framePeaks) {
    for (int channel = 0; channel < channels; ++channel) {
        std::vector<float>& samples = history[channel];
        const std::size_t start = samples.size();
        samples.resize(start + static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i)
            samples[start + i] = interleaved[static_cast<std::size_t>(i) * channels + channel];
    }
    scan(threshold, framePeaks);
}

void TTruePeakScanner::finish(float threshold, std::vector<float>& framePeaks) {
    for (std::vector<float>& samples : history)
        samples.insert(samples.end(), reach, 0.0f);
    scan(threshold, framePeaks);
    for (std::vector<float>& samples : history)
        samples.assign(reach, 0.0f);
}

void TTruePeakScanner::scan(float threshold, std::vector<float>& framePeaks) {
    const int length = static_cast<int>(history[0].size());
    const int end = length - reach; // frames [reach, end) are complete
    for (int first = reach; first < end; first += chunkFrames) {
        const int last = std::min(first + chunkFrames, end); // exclusive
        float largest = 0;
        for (const std::vector<float>& samples : history)
            for (int i = first - reach; i < last + reach; ++i)
                largest = std::max(largest, std::fabs(samples[i]));
        if (largest * filter.gain() <= threshold) {
            framePeaks.insert(framePeaks.end(), static_cast<std::size_t>(last - first), largest);
            continue;
        }
        // gaps[k]: the points between frames first - 1 + k and first + k.
        gaps.assign(static_cast<std::size_t>(last - first + 1), 0.0f);
        for (const std::vector<float>& samples : history)
            for (int gap = first - 1; gap < last; ++gap)
                gaps[gap - first + 1] =
                    std::max(gaps[gap - first + 1],
                             filter.largestBetween(&samples[gap - TInterSampleFilter::before + 1]));
        for (int i = first; i < last; ++i) {
            float peak = std::max(gaps[i - first], gaps[i - first + 1]);
            for (const std::vector<float>& samples : history)
                peak = std::max(peak, std::fabs(samples[i]));
            framePeaks.push_back(peak);
        }
    }
    if (end > reach)
        for (std::vector<float>& samples : history)
            samples.erase(samples.begin(), samples.begin() + (end - reach));
}

void TTruePeakMeter::add(const float* interleaved, int frames) {
    framePeaks.clear();
    scanner.add(interleaved, frames, peak, framePeaks);
    for (float value : framePeaks)
        peak = std::max(peak, value);
}

double TTruePeakMeter::finishDb() {
    framePeaks.clear();
    scanner.finish(peak, framePeaks);
    for (float value : framePeaks)
        peak = std::max(peak, value);
    return peak > 0 ? 20 * std::log10(peak) : -std::numeric_limits<double>::infinity();
}
