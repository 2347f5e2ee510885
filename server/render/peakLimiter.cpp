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
    gains.clear();
    waiting.clear();
    framesIn = peaksSeen = framesOut = 0;
    lowest.assign(static_cast<std::size_t>(lookahead) + 1, {});
    lowestFront = lowestCount = 0;
    held = 0;
    span.assign(static_cast<std::size_t>(lookahead), 0.0);
    spanNext = 0;
    spanSum = 0;
    spanReducing = 0;
    reductionsSeen = 0;
    // Frames before the first allow any gain: they let the gain fall ahead of a peak right at
    // the start as ahead of any other.
    for (int frame = 0; frame < lookahead - 1; ++frame)
        addAllowedGain(1.0f);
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
    while (framesOut + static_cast<long long>(gains.size()) < framesIn)
        addAllowedGain(1.0f);
    applyGains(output);
}

void TPeakLimiter::addFramePeaks(std::vector<float>& output) {
    const std::size_t count = framePeaks.size();
    for (std::size_t i = 0; i < count;) {
        if (settled()) {
            std::size_t end = i;
            while (end < count && framePeaks[end] <= ceiling)
                ++end;
            if (end > i) {
                passUnchanged(end - i);
                i = end;
                continue;
            }
        }
        const float peak = framePeaks[i++];
        addAllowedGain(peak > ceiling ? ceiling / peak : 1.0f);
    }
    applyGains(output);
}

bool TPeakLimiter::settled() const {
    // The front of `lowest` is the lowest gain allowed over the lookahead.
    return held == 0 && spanReducing == 0 && reductionsSeen >= lookahead - 1 &&
           lowest[lowestFront].second >= 1.0f;
}

void TPeakLimiter::passUnchanged(std::size_t frames) {
    // What addAllowedGain(1) does to a settled limiter, `frames` times over: the reduction
    // stays 0, every reduction in the span is 0 (and so their sum), and the gain given is 1.
    const long long last = peaksSeen + static_cast<long long>(frames) - 1;
    peaksSeen += static_cast<long long>(frames);
    reductionsSeen += static_cast<long long>(frames);
    spanNext = (spanNext + frames) % span.size();
    lowest[0] = {last, 1.0f};
    lowestFront = 0;
    lowestCount = 1;
    gains.insert(gains.end(), frames, 1.0f);
}

void TPeakLimiter::addAllowedGain(float allowed) {
    const long long frame = peaksSeen++;
    const std::size_t places = lowest.size();
    // Gains no lower than this one no longer decide anything: off the newest end.
    while (lowestCount > 0) {
        std::size_t newest = lowestFront + lowestCount - 1;
        if (newest >= places)
            newest -= places;
        if (lowest[newest].second < allowed)
            break;
        --lowestCount;
    }
    std::size_t back = lowestFront + lowestCount;
    if (back >= places)
        back -= places;
    lowest[back] = {frame, allowed};
    ++lowestCount;
    while (lowest[lowestFront].first <= frame - lookahead) {
        if (++lowestFront == places)
            lowestFront = 0;
        --lowestCount;
    }
    if (frame < lookahead - 1)
        return;
    // The frame lookahead - 1 back: the lowest gain allowed from it to this one is its own.
    held = std::max(1.0 - lowest[lowestFront].second, held * releaseKeep);
    if (held < negligibleReduction)
        held = 0; // the gain rounds to 1 anyway; and no slow denormal arithmetic
    emit(held);
}

void TPeakLimiter::emit(double reduction) {
    double& oldest = span[spanNext];
    spanReducing += (reduction > 0) - (oldest > 0);
    spanSum += reduction - oldest;
    oldest = reduction;
    if (++spanNext == span.size())
        spanNext = 0;
    if (spanReducing == 0)
        spanSum = 0; // no rounding left over from earlier reductions
    if (reductionsSeen++ < lookahead - 1)
        return; // a frame before the first
    gains.push_back(static_cast<float>(1.0 - spanSum / lookahead));
}

void TPeakLimiter::applyGains(std::vector<float>& output) {
    const std::size_t frames = gains.size();
    const std::size_t samples = frames * static_cast<std::size_t>(channels);
    const std::size_t start = output.size();
    output.resize(start + samples);
    const float* in = waiting.data();
    float* out = output.data() + start;
    if (channels == 2) {
        for (std::size_t i = 0; i < frames; ++i) {
            out[2 * i] = in[2 * i] * gains[i];
            out[2 * i + 1] = in[2 * i + 1] * gains[i];
        }
    } else {
        for (std::size_t i = 0; i < samples; ++i)
            out[i] = in[i] * gains[i / static_cast<std::size_t>(channels)];
    }
    framesOut += static_cast<long long>(frames);
    gains.clear();
    // What the lookahead holds back moves to the front: a few hundred frames.
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(samples));
}
