#include "server/render/keptAudioEncoding.h"

#include "server/base/boundedQueue.h"
#include "server/render/audioEncoder.h"
#include "server/render/jobThread.h"
#include "server/render/peakLimiter.h"

extern "C" {
#include <libavcodec/packet.h>
}

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Encoded packets are handed to the check in batches: one hand-over, and one wake-up of the
// check thread, per batch rather than per packet.
constexpr std::size_t packetsPerBatch = 32;
// Batches waiting for the check: a few seconds of audio.
constexpr std::size_t maxQueuedBatches = 8;
// Limited audio goes to the encoder in blocks of this many frames (about 0.37 s at 44.1 kHz)...
constexpr int blockFrames = 16384;
// ...of which this many wait at most: about 3 s of audio.
constexpr std::size_t maxQueuedBlocks = 8;

struct TPacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using TPacketCopy = std::unique_ptr<AVPacket, TPacketFree>;
using TPacketBatch = std::vector<TPacketCopy>;

// Decodes and measures the encoder's packets on a thread of its own: the check no longer
// lengthens the encoder's way.
class TCheckThread {
public:
    explicit TCheckThread(TEncodedAudioMeter& meter) : meter(meter), batches(maxQueuedBatches) {
        thread = startJobThread([this] {
            while (std::optional<TPacketBatch> batch = batches.pop())
                for (const TPacketCopy& packet : *batch)
                    this->meter.add(*packet);
        });
    }
    ~TCheckThread() {
        batches.abandon();
        if (thread.joinable())
            thread.join();
    }
    TCheckThread(const TCheckThread&) = delete;
    TCheckThread& operator=(const TCheckThread&) = delete;

    void add(const AVPacket& packet) {
        // A reference to the packet's data, not a copy of it.
        TPacketCopy copy(av_packet_clone(&packet));
        if (!copy) {
            lost = true;
            return;
        }
        if (batch.empty())
            batch.reserve(packetsPerBatch);
        batch.push_back(std::move(copy));
        if (batch.size() == packetsPerBatch)
            batches.push(std::exchange(batch, {}));
    }
    // False when a packet could not be copied: the reading would miss its audio.
    bool finish(TLoudnessReading& reading, std::string& error) {
        if (!batch.empty())
            batches.push(std::exchange(batch, {}));
        batches.finish();
        thread.join();
        if (lost) {
            error = "out of memory";
            return false;
        }
        return meter.finish(reading, error);
    }

private:
    TEncodedAudioMeter& meter;
    TPacketBatch batch; // the packets not yet handed over
    TBoundedQueue<TPacketBatch> batches;
    std::thread thread;
    bool lost = false;
};

using TBlockQueue = TBoundedQueue<std::vector<float>>;

// Reads the kept audio, applies the gain and limits it, on a thread of its own; the destructor
// stops and joins it on every way out. The blocks the encoder is done with come back for the
// next ones: no allocation per block.
class TLimiterThread {
public:
    TLimiterThread(TSongAudio& audio, int channels, int sampleRate, const TKeptAudioEncoding& encoding,
                   const std::function<bool()>& cancelled)
        : blocks(maxQueuedBlocks) {
        thread = startJobThread([=, this, &audio] {
            succeeded = run(audio, channels, sampleRate, encoding, cancelled);
            blocks.finish();
        });
    }
    ~TLimiterThread() {
        blocks.abandon();
        if (thread.joinable())
            thread.join();
    }
    TLimiterThread(const TLimiterThread&) = delete;
    TLimiterThread& operator=(const TLimiterThread&) = delete;

    std::optional<std::vector<float>> next() { return blocks.pop(); }
    // A block next() gave, for the thread to fill again.
    void giveBack(std::vector<float> block) {
        std::lock_guard lock(spareMutex);
        spare.push_back(std::move(block));
    }
    bool join(std::string& failure) {
        thread.join();
        if (!succeeded)
            failure = error;
        return succeeded;
    }

private:
    std::vector<float> emptyBlock(std::size_t samples) {
        std::vector<float> block;
        {
            std::lock_guard lock(spareMutex);
            if (!spare.empty()) {
                block = std::move(spare.back());
                spare.pop_back();
            }
        }
        block.clear();
        block.reserve(samples);
        return block;
    }

    bool run(TSongAudio& audio, int channels, int sampleRate, const TKeptAudioEncoding& encoding,
             const std::function<bool()>& cancelled) {
        const float gain = static_cast<float>(std::pow(10.0, encoding.gainDb / 20.0));
        TPeakLimiter limiter;
        limiter.open(channels, sampleRate, encoding.ceilingDb);
        // A block goes once it holds blockFrames; the read block that fills it may add up to
        // readBlockFrames more (the last, the lookahead's few hundred too).
        const std::size_t blockSamples =
            static_cast<std::size_t>(blockFrames + TSongAudio::readBlockFrames) * channels;
        const std::size_t fullSamples = static_cast<std::size_t>(blockFrames) * channels;
        std::vector<float> gained;
        std::vector<float> limited = emptyBlock(blockSamples);
        const bool read = audio.read(
            [&](const float* samples, int frames) {
                if (cancelled()) {
                    error = "stopped";
                    return false;
                }
                const std::size_t count = static_cast<std::size_t>(frames) * channels;
                gained.resize(count);
                for (std::size_t i = 0; i < count; ++i)
                    gained[i] = samples[i] * gain;
                limiter.process(gained.data(), frames, limited);
                if (limited.size() < fullSamples)
                    return true;
                return blocks.push(std::exchange(limited, emptyBlock(blockSamples)));
            },
            error);
        if (!read)
            return false;
        limiter.finish(limited);
        return limited.empty() || blocks.push(std::move(limited));
    }

    TBlockQueue blocks;
    std::mutex spareMutex;
    std::vector<std::vector<float>> spare;
    std::thread thread;
    bool succeeded = false;
    std::string error;
};

} // namespace

bool encodeKeptAudio(TSongAudio& audio, const TPresetSettings& preset, const TKeptAudioEncoding& encoding,
                     const std::function<bool()>& cancelled, TLoudnessReading& reading, std::string& error) {
    const int channels = preset.channels;
    TAudioEncoder encoder;
    if (!encoder.open(encoding.outputPath, preset, encoding.title, error))
        return false;
    TEncodedAudioMeter check;
    if (!check.open(encoder.codecContext(), error))
        return false;
    TCheckThread checking(check);
    encoder.onPacket = [&checking](const AVPacket& packet) { checking.add(packet); };
    TLimiterThread limiting(audio, channels, preset.sampleRate, encoding, cancelled);
    while (std::optional<std::vector<float>> block = limiting.next()) {
        if (!encoder.write(block->data(), static_cast<int>(block->size() / channels), error))
            return false;
        limiting.giveBack(std::move(*block));
    }
    if (!limiting.join(error) || !encoder.finish(error))
        return false;
    return checking.finish(reading, error);
}
