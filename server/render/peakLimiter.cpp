#include "server/render/peakLimiter.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double attackSeconds = 0.005;
constexpr double releaseSeconds = 0.05;
constexpr double negligibleReduction = 1e-9;

} // namespace

void TPeakLimiter::open(int channelCount, int sampleRate, double ceilingDb) {
    channels = channelCount;
    lookahead = std::max(1, static_cast<int>(std::lround(attackSeconds * sampleRate)));
    ceiling = static_cast<float>(std::pow(10.0, ceilingDb / 20.0));
    releaseKeep = std::exp(-1.0 / (releaseSeconds * sampleRate));
    scanner = std::make_unique<TTruePeakScanner>(channels);
    waiting.clear();
    waitingStart = 0;
    framesIn = peaksSeen = framesOut = 0;
    lowest.clear();
    held = 0;
    span.assign(static_cast<std::size_t>(lookahead), 0.0);
    spanNext = 0;
    spanSum = 0;
    spanReducing = 0;
    reductionsSeen = 0;
    // Frames before the first allow any gain: they let the gain fall ahead of a peak right at
    // the start as ahead of any other.
    for (int frame = 0; frame < lookahead - 1; ++frame)
        addAllowedGain(1.0f, waiting);
}

void TPeakLimiter::process(const float* samples, int frames, std::vector<float>& output) {
    if (frames <= 0)
        return;
    waiting.insert(waiting.end(), samples, samples + static_cast<std::size_t>(frames) * channels);
    framesIn += frames;
    framePeaks.clear();
    scanner->add(samples, frames, ceiling, framePeaks);
    addFramePeaks(output);
}

void TPeakLimiter::finish(std::vector<float>& output) {
    framePeaks.clear();
    scanner->finish(ceiling, framePeaks);
    addFramePeaks(output);
    // Past the end nothing needs holding down.
    while (framesOut < framesIn)
        addAllowedGain(1.0f, output);
}

void TPeakLimiter::addFramePeaks(std::vector<float>& output) {
    output.reserve(output.size() + framePeaks.size() * static_cast<std::size_t>(channels));
    for (float peak : framePeaks)
        addAllowedGain(peak > ceiling ? ceiling / peak : 1.0f, output);
}

void TPeakLimiter::addAllowedGain(float allowed, std::vector<float>& output) {
    const long long frame = peaksSeen++;
    while (!lowest.empty() && lowest.back().second >= allowed)
        lowest.pop_back();
    lowest.emplace_back(frame, allowed);
    while (lowest.front().first <= frame - lookahead)
        lowest.pop_front();
    if (frame < lookahead - 1)
        return;
    // The frame lookahead - 1 back: the lowest gain allowed from it to this one is its own.
    held = std::max(1.0 - lowest.front().second, held * releaseKeep);
    if (held < negligibleReduction)
        held = 0; // the gain rounds to 1 anyway; and no slow denormal arithmetic
    emit(held, output);
}

void TPeakLimiter::emit(double reduction, std::vector<float>& output) {
    double& oldest = span[spanNext];
    spanReducing += (reduction > 0) - (oldest > 0);
    spanSum += reduction - oldest;
    oldest = reduction;
    spanNext = (spanNext + 1) % span.size();
    if (spanReducing == 0)
        spanSum = 0; // no rounding left over from earlier reductions
    if (reductionsSeen++ < lookahead - 1)
        return; // a frame before the first
    const float gain = static_cast<float>(1.0 - spanSum / lookahead);
    const float* frame = waiting.data() + waitingStart;
    for (int channel = 0; channel < channels; ++channel)
        output.push_back(frame[channel] * gain);
    waitingStart += static_cast<std::size_t>(channels);
    ++framesOut;
    if (waitingStart > 65536 && waitingStart * 2 > waiting.size()) {
        waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(waitingStart));
        waitingStart = 0;
    }
}
