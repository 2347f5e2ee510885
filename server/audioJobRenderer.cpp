/*
 * Renders one job in two passes. The first finds the preset for the job's parameters, loads the
 * MIDI file into a sequence, and synthesizes it into a temporary file of float samples while a
 * loudness meter measures it. The second reads the file back, scales it by the normalising gain
 * and encodes it. Quiet blocks at the end of the rendered tail are cut only once the gain is
 * known, since their level in the finished file depends on it. Cancellation is checked in both
 * passes.
 */
#include "server/audioJobRenderer.h"

#include "server/audioEncoder.h"
#include "server/loudness.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr float tailFloor = 0.001f; // -60 dBFS in the finished file

struct TFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

TAudioJobRenderer::TAudioJobRenderer(const TServiceConfig& config)
    : synth(config.soundFont, config.tailSeconds) {}

std::unique_ptr<TJobRenderer> makeAudioJobRenderer(const TServiceConfig& config) {
    return std::make_unique<TAudioJobRenderer>(config);
}

bool TAudioJobRenderer::render(const std::string& midiPath, const std::string& param,
                               const std::string& outputPath, std::string& extension, std::string& error) {
    TPresetSettings preset;
    if (!findPresetByParam(param, preset)) {
        error = "unknown parameters " + param;
        return false;
    }
    TMidiProperties properties;
    if (!loadMidiFile(midiPath, false, properties, error))
        return false;
    TMidiSequence sequence;
    if (!buildMidiSequence(properties, sequence, error))
        return false;

    // The rendered audio waits in a temporary file (not memory) until its loudness is known.
    std::unique_ptr<std::FILE, TFileCloser> pcm(std::tmpfile());
    if (!pcm) {
        error = "can't create a temporary file";
        return false;
    }
    const int channels = preset.channels;
    TLoudnessMeter meter(channels, preset.sampleRate);
    long long bodyFrames = 0;
    std::vector<std::pair<float, int>> tailBlocksRendered; // raw peak and frames of each tail block
    std::vector<float> converted;
    const bool rendered = synth.render(
        sequence, preset.sampleRate,
        [&](const float* stereo, int frames, bool isTail) {
            converted.resize(static_cast<std::size_t>(frames) * channels);
            float peak = 0;
            for (int i = 0; i < frames; ++i) {
                if (channels == 1) {
                    // Mono is the average of left and right; any other channel count copies the
                    // stereo pair.
                    converted[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
                } else {
                    converted[2 * i] = stereo[2 * i];
                    converted[2 * i + 1] = stereo[2 * i + 1];
                }
            }
            for (float value : converted)
                peak = std::max(peak, std::fabs(value));
            if (isTail)
                tailBlocksRendered.push_back({peak, frames});
            else
                bodyFrames += frames;
            meter.add(converted.data(), frames);
            // On cancellation the callback returns false, as it does after a short write; when
            // synth.render then reports failure, this job fails.
            if (cancelled())
                return false;
            return std::fwrite(converted.data(), sizeof(float), converted.size(), pcm.get()) ==
                   converted.size();
        },
        error);
    if (!rendered)
        return false;

    const double gain = meter.normalisingGain(truePeakMargin(preset));
    // The tail ends where the finished (normalised) file falls below -60 dBFS.
    std::size_t tailBlocks = tailBlocksRendered.size();
    // Only trailing blocks are dropped, working back from the end. With a gain of 2, a last block
    // of raw peak 0.0004 (0.0008 after gain) goes, while one of 0.0006 (0.0012) stays and ends the
    // trimming.
    while (tailBlocks > 0 && tailBlocksRendered[tailBlocks - 1].first * gain < tailFloor)
        --tailBlocks;
    long long totalFrames = bodyFrames;
    for (std::size_t block = 0; block < tailBlocks; ++block)
        totalFrames += tailBlocksRendered[block].second;

    TAudioEncoder encoder;
    if (!encoder.open(outputPath, preset, sequence.trackName, error))
        return false;
    std::rewind(pcm.get());
    std::vector<float> block(static_cast<std::size_t>(8192) * channels);
    // Reads back at most 8192 frames at a time, so 20000 frames go as 8192, 8192 and 3616. The
    // body and the kept tail blocks come first in the file, so the dropped tail is never read.
    for (long long done = 0; done < totalFrames;) {
        const int frames = static_cast<int>(std::min<long long>(8192, totalFrames - done));
        const std::size_t count = static_cast<std::size_t>(frames) * channels;
        if (std::fread(block.data(), sizeof(float), count, pcm.get()) != count) {
            error = "can't read the rendered audio back";
            return false;
        }
        for (std::size_t i = 0; i < count; ++i)
            block[i] = static_cast<float>(block[i] * gain);
        if (cancelled()) {
            error = "stopped";
            return false;
        }
        if (!encoder.write(block.data(), frames, error))
            return false;
        done += frames;
    }
    if (!encoder.finish(error))
        return false;
    // The extension is the preset's format, set only on success.
    extension = preset.format;
    return true;
}
