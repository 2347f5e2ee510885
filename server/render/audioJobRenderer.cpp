#include "server/render/audioJobRenderer.h"

#include "server/base/boundedQueue.h"
#include "server/base/libraryMessages.h"
#include "server/render/audioEncoder.h"
#include "server/render/loudness.h"
#include "server/render/peakLimiter.h"
#include "server/render/titleText.h"

extern "C" {
#include <libavcodec/packet.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr float tailFloor = 0.001f; // -60 dBFS in the finished file
constexpr int quietTailBlocksToStop = 4;
// The loudness prediction renders at this rate, with linear interpolation: over eight songs and
// eight presets every file came out within 0.6 LU of the target without a second pass, for a
// seventh of the synthesis cost (11,025 Hz: as close, for a fifth).
constexpr int predictionRate = 8000;
// A file further than this from the target loudness (LU) is encoded again with a corrected gain.
// The low-rate prediction lies up to about 0.6 LU high (the limiter takes more from the full
// band, lossy codecs cut the highest frequencies), which is kept: encoding again costs a whole job.
constexpr double loudnessTolerance = 0.7;
// Our meter and FFmpeg's differ by a few hundredths; FFmpeg rounds to tenths.
constexpr double peakCheckMargin = 0.1;
constexpr int maxPasses = 4;
// Encoded packets waiting for the check: a few seconds of audio.
constexpr std::size_t maxQueuedPackets = 256;
// About 95 s of audio at 44.1 kHz waits at most for the encoder.
constexpr std::size_t maxQueuedBlocks = 1024;

struct TBlock {
    std::vector<float> samples; // the preset's channels, interleaved
    int frames = 0;
    bool isTail = false;
    float peak = 0;
};

TBlock mixDown(const float* stereo, int frames, int channels, bool isTail) {
    TBlock block;
    block.frames = frames;
    block.isTail = isTail;
    block.samples.resize(static_cast<std::size_t>(frames) * channels);
    if (channels == 1) {
        for (int i = 0; i < frames; ++i)
            block.samples[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
    } else {
        std::copy(stereo, stereo + static_cast<std::size_t>(frames) * 2, block.samples.begin());
    }
    for (float value : block.samples)
        block.peak = std::max(block.peak, std::fabs(value));
    return block;
}

void scale(std::vector<float>& samples, float gain) {
    for (float& value : samples)
        value *= gain;
}

float linear(double db) {
    return static_cast<float>(std::pow(10.0, db / 20.0));
}

// Blocks from the synthesizer's thread to the encoder's.
using TBlockQueue = TBoundedQueue<TBlock>;

// The synthesizer's thread of one pass; the destructor stops and joins it on every way out.
class TSynthesisThread {
public:
    TSynthesisThread(TBlockQueue& queue, std::function<bool(std::string&)> work) : queue(queue) {
        thread = std::thread([this, work = std::move(work)] {
            succeeded = work(error);
            this->queue.finish();
        });
    }
    ~TSynthesisThread() {
        queue.abandon();
        if (thread.joinable())
            thread.join();
    }
    TSynthesisThread(const TSynthesisThread&) = delete;
    TSynthesisThread& operator=(const TSynthesisThread&) = delete;

    bool join(std::string& failure) {
        thread.join();
        if (!succeeded)
            failure = error;
        return succeeded;
    }

private:
    TBlockQueue& queue;
    std::thread thread;
    bool succeeded = false;
    std::string error;
};

struct TPacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using TPacketCopy = std::unique_ptr<AVPacket, TPacketFree>;

// Decodes and measures the encoder's packets on a thread of its own: the check no longer
// lengthens the encoder's way.
class TCheckThread {
public:
    explicit TCheckThread(TEncodedAudioMeter& meter) : meter(meter), packets(maxQueuedPackets) {
        thread = std::thread([this] {
            while (std::optional<TPacketCopy> packet = packets.pop())
                this->meter.add(**packet);
        });
    }
    ~TCheckThread() {
        packets.abandon();
        if (thread.joinable())
            thread.join();
    }
    TCheckThread(const TCheckThread&) = delete;
    TCheckThread& operator=(const TCheckThread&) = delete;

    void add(const AVPacket& packet) {
        TPacketCopy copy(av_packet_clone(&packet));
        if (!copy)
            lost = true;
        else
            packets.push(std::move(copy));
    }
    // False when a packet could not be copied: the reading would miss its audio.
    bool finish(TLoudnessReading& reading, std::string& error) {
        packets.finish();
        thread.join();
        if (lost) {
            error = "out of memory";
            return false;
        }
        reading = meter.finish();
        return true;
    }

private:
    TEncodedAudioMeter& meter;
    TBoundedQueue<TPacketCopy> packets;
    std::thread thread;
    bool lost = false;
};

// Gain, limiter, encoder: the blocks' way into the file.
class TLimitedEncoding {
public:
    TLimitedEncoding(TAudioEncoder& encoder, TPeakLimiter& limiter, int channels)
        : encoder(encoder), limiter(limiter), channels(channels) {}
    bool add(TBlock& block, float gain, std::string& error) {
        scale(block.samples, gain);
        limited.clear();
        return limiter.process(block.samples.data(), block.frames, limited, error) && written(error);
    }
    bool finish(std::string& error) {
        limited.clear();
        return limiter.finish(limited, error) && written(error) && encoder.finish(error);
    }

private:
    bool written(std::string& error) {
        return encoder.write(limited.data(), static_cast<int>(limited.size() / channels), error);
    }
    TAudioEncoder& encoder;
    TPeakLimiter& limiter;
    int channels;
    std::vector<float> limited;
};

} // namespace

TAudioJobRenderer::TAudioJobRenderer(const TServiceConfig& config)
    : synth(config.soundFont, config.tailSeconds),
      // The tail is too quiet to count in the integrated loudness.
      predictionSynth(config.soundFont, 0, true) {}

std::unique_ptr<TJobRenderer> makeAudioJobRenderer(const TServiceConfig& config) {
    return std::make_unique<TAudioJobRenderer>(config);
}

bool TAudioJobRenderer::predictGain(const TMidiSequence& sequence, const TPresetSettings& preset,
                                    double ceilingDb, double& gainDb, std::string& error) {
    const int channels = preset.channels;
    std::vector<float> audio;
    const bool rendered = predictionSynth.render(
        sequence, predictionRate,
        [&](const float* stereo, int frames, bool isTail) {
            const TBlock block = mixDown(stereo, frames, channels, isTail);
            audio.insert(audio.end(), block.samples.begin(), block.samples.end());
            return !cancelled();
        },
        error);
    if (!rendered)
        return false;
    const int frames = static_cast<int>(audio.size() / channels);
    TLoudnessMeter meter(channels, predictionRate);
    meter.add(audio.data(), frames);
    gainDb = normalisingGainDb(meter.integrated());
    if (gainDb == 0.0)
        return true;
    // Where the limiter holds peaks it takes loudness: found on the low-rate render (without
    // oversampling, which would cost more than it adds there) and given back.
    std::vector<float> limited = audio;
    scale(limited, linear(gainDb));
    std::vector<float> output;
    output.reserve(limited.size());
    TPeakLimiter limiter;
    if (!limiter.open(channels, predictionRate, ceilingDb, error, false) ||
        !limiter.process(limited.data(), frames, output, error) || !limiter.finish(output, error))
        return false;
    TLoudnessMeter after(channels, predictionRate);
    after.add(output.data(), frames);
    gainDb += normalisingGainDb(after.integrated());
    return true;
}

bool TAudioJobRenderer::encodePass(const TMidiSequence& sequence, const TPresetSettings& preset,
                                   const std::string& outputPath, const std::function<bool()>& beforeEncoding,
                                   const double& gainDb, double ceilingDb, TLoudnessReading& reading,
                                   std::string& error) {
    const int channels = preset.channels;
    TBlockQueue queue(maxQueuedBlocks);
    // Known once the prediction is done; until then the tail plays to silence.
    std::atomic<float> knownGain{0};
    TSynthesisThread synthesis(queue, [&](std::string& failure) {
        TJobMessagesScope messagesOfThisThread(*jobMessages);
        int quietTailBlocks = 0;
        return synth.render(
            sequence, preset.sampleRate,
            [&](const float* stereo, int frames, bool isTail) {
                if (cancelled())
                    return false;
                TBlock block = mixDown(stereo, frames, channels, isTail);
                // The file ends where the tail falls below -60 dBFS: a tenth of a second 6 dB under
                // that ends the synthesis.
                const float gain = knownGain.load();
                if (isTail && gain > 0)
                    quietTailBlocks = block.peak * gain < tailFloor / 2 ? quietTailBlocks + 1 : 0;
                return quietTailBlocks < quietTailBlocksToStop && queue.push(std::move(block));
            },
            failure);
    });
    if (beforeEncoding && !beforeEncoding())
        return false;
    knownGain = linear(gainDb);
    TAudioEncoder encoder;
    TPeakLimiter limiter;
    if (!encoder.open(outputPath, preset, titleText(sequence.trackName), error) ||
        !limiter.open(channels, preset.sampleRate, ceilingDb, error))
        return false;
    TEncodedAudioMeter check;
    if (!check.open(encoder.codecContext(), error))
        return false;
    TCheckThread checking(check);
    encoder.onPacket = [&checking](const AVPacket& packet) { checking.add(packet); };
    TLimitedEncoding encoding(encoder, limiter, channels);
    const float gain = linear(gainDb);
    std::vector<TBlock> tail;
    while (std::optional<TBlock> block = queue.pop()) {
        if (cancelled()) {
            error = "stopped";
            return false;
        }
        if (block->isTail)
            tail.push_back(std::move(*block)); // its end is known when the synthesizer is done
        else if (!encoding.add(*block, gain, error))
            return false;
    }
    if (!synthesis.join(error))
        return false;
    // The tail ends where the finished (normalised) file falls below -60 dBFS.
    std::size_t tailBlocks = tail.size();
    while (tailBlocks > 0 && tail[tailBlocks - 1].peak * gain < tailFloor)
        --tailBlocks;
    for (std::size_t i = 0; i < tailBlocks; ++i)
        if (!encoding.add(tail[i], gain, error))
            return false;
    if (!encoding.finish(error))
        return false;
    return checking.finish(reading, error);
}

bool TAudioJobRenderer::render(const std::string& midiPath, const std::string& param,
                               const std::string& outputPath, std::string& extension, std::string& error) {
    TJobMessages messages;
    jobMessages = &messages;
    bool done;
    {
        TJobMessagesScope messagesOfThisThread(messages);
        done = renderJob(midiPath, param, outputPath, extension, error);
    }
    jobMessages = nullptr;
    notes = messages.summary();
    return done;
}

bool TAudioJobRenderer::renderJob(const std::string& midiPath, const std::string& param,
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
    if (!synth.loadSoundFont(error) || !predictionSynth.loadSoundFont(error))
        return false;

    double ceilingDb = maxTruePeak - truePeakMargin(preset);
    double gainDb = 0;
    const double peakLimit = maxTruePeak - peakCheckMargin;
    for (int pass = 0; pass < maxPasses; ++pass) {
        // The first pass synthesizes while the low-rate render predicts the gain.
        std::function<bool()> prediction;
        if (pass == 0)
            prediction = [&] { return predictGain(sequence, preset, ceilingDb, gainDb, error); };
        TLoudnessReading reading;
        if (!encodePass(sequence, preset, outputPath, prediction, gainDb, ceilingDb, reading, error))
            return false;
        if (cancelled()) {
            error = "stopped";
            return false;
        }
        if (!std::isfinite(reading.integrated))
            break; // silence
        const bool peakKept = reading.truePeak <= peakLimit;
        const double loudnessError = targetLoudness - reading.integrated;
        if (peakKept && std::fabs(loudnessError) <= loudnessTolerance)
            break;
        if (pass == maxPasses - 1) {
            if (!peakKept) {
                error = "the true peak stays above the limit";
                return false;
            }
            break;
        }
        char reason[128];
        std::snprintf(reason, sizeof reason, "encoded again after %.1f LUFS, %.2f dBTP", reading.integrated,
                      reading.truePeak);
        jobMessages->add("check", reason);
        if (!peakKept)
            ceilingDb -= reading.truePeak - peakLimit + 0.1;
        if (std::fabs(loudnessError) > loudnessTolerance)
            gainDb += loudnessError;
    }
    extension = preset.format;
    return true;
}
