#include "server/render/songSynthesis.h"

#include "server/render/loudness.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr float tailFloor = 0.001f; // -60 dBFS in the finished file
// A tenth of a second 6 dB under the floor ends the synthesis.
constexpr int quietTailBlocksToStop = 4;

struct TTailBlock {
    std::vector<float> samples;
    float peak = 0;
};

float peakOf(const std::vector<float>& samples) {
    float peak = 0;
    for (float value : samples)
        peak = std::max(peak, std::fabs(value));
    return peak;
}

float linearGain(double loudness) {
    return static_cast<float>(std::pow(10.0, normalisingGainDb(loudness) / 20.0));
}

// The loudness of the body with the whole tail: for a body too short (or too quiet) to measure
// alone, whose gain would otherwise be taken for 0 dB and its tail cut where it is still heard.
double loudnessWithTail(TSongAudio& body, int channels, int sampleRate, const std::vector<TTailBlock>& tail,
                        const std::function<bool()>& cancelled, std::string& error) {
    TLoudnessMeter meter(channels, sampleRate);
    // A long quiet body is read back whole: a stop must not wait for it.
    if (!body.read(
            [&](const float* samples, int frames) { return !cancelled() && meter.add(samples, frames); },
            error)) {
        if (cancelled())
            error = "stopped";
        return -INFINITY;
    }
    for (const TTailBlock& block : tail)
        meter.add(block.samples.data(), static_cast<int>(block.samples.size() / channels));
    return meter.integrated();
}

} // namespace

void mixDown(const float* stereo, int frames, int channels, std::vector<float>& out) {
    out.resize(static_cast<std::size_t>(frames) * channels);
    if (channels == 1) {
        for (int i = 0; i < frames; ++i)
            out[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
    } else {
        std::copy(stereo, stereo + static_cast<std::size_t>(frames) * 2, out.begin());
    }
}

bool synthesizeSong(TTwoSynthRenderer& synth, const TMidiSequence& sequence, int sampleRate,
                    TSongAudio& audio, int channels, const std::function<bool()>& cancelled,
                    TSynthesizedSong& song, std::string& error) {
    TLoudnessMeter meter(channels, sampleRate);
    std::vector<float> mixed;
    std::vector<TTailBlock> tail;
    // The tail is too quiet to move the loudness much: the body's gain decides where it ends
    // (0: not known yet, the tail plays on).
    float bodyGain = 0;
    int quietTailBlocks = 0;
    std::string keepError;
    const bool rendered = synth.render(
        sequence, sampleRate,
        [&](const float* stereo, int frames, bool isTail) {
            if (cancelled())
                return false;
            // Stereo is kept as the synthesizer gives it: no copy of the body's blocks.
            const float* samples = stereo;
            if (channels != 2 || isTail) {
                mixDown(stereo, frames, channels, mixed);
                samples = mixed.data();
            }
            if (!isTail) {
                meter.add(samples, frames);
                return audio.append(samples, frames, keepError);
            }
            if (tail.empty() && std::isfinite(meter.integrated()))
                bodyGain = linearGain(meter.integrated());
            tail.push_back({mixed, peakOf(mixed)});
            if (bodyGain > 0)
                quietTailBlocks = tail.back().peak * bodyGain < tailFloor / 2 ? quietTailBlocks + 1 : 0;
            return quietTailBlocks < quietTailBlocksToStop;
        },
        error, cancelled);
    if (!keepError.empty())
        error = keepError;
    if (!rendered || !keepError.empty())
        return false;
    if (cancelled()) {
        error = "stopped";
        return false;
    }
    if (bodyGain == 0 && !tail.empty()) {
        std::string readError;
        const double loudness = loudnessWithTail(audio, channels, sampleRate, tail, cancelled, readError);
        if (!readError.empty()) {
            error = readError;
            return false;
        }
        bodyGain = linearGain(loudness);
    }
    std::size_t kept = tail.size();
    while (kept > 0 && tail[kept - 1].peak * bodyGain < tailFloor)
        --kept;
    for (std::size_t i = 0; i < kept; ++i) {
        const int frames = static_cast<int>(tail[i].samples.size() / channels);
        meter.add(tail[i].samples.data(), frames);
        if (!audio.append(tail[i].samples.data(), frames, error))
            return false;
    }
    song.loudness = meter.integrated();
    return true;
}
