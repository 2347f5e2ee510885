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
#include <optional>
#include <thread>
#include <vector>

namespace {

// Encoded packets waiting for the check: a few seconds of audio.
constexpr std::size_t maxQueuedPackets = 256;
// Limited blocks waiting for the encoder: about 3 s of audio.
constexpr std::size_t maxQueuedBlocks = 32;

struct TPacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using TPacketCopy = std::unique_ptr<AVPacket, TPacketFree>;

// Decodes and measures the encoder's packets on a thread of its own: the check no longer
// lengthens the encoder's way.
class TCheckThread {
public:
    explicit TCheckThread(TEncodedAudioMeter& meter) : meter(meter), packets(maxQueuedPackets) {
        thread = startJobThread([this] {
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

using TBlockQueue = TBoundedQueue<std::vector<float>>;

// Reads the kept audio, applies the gain and limits it, on a thread of its own; the destructor
// stops and joins it on every way out.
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
    bool join(std::string& failure) {
        thread.join();
        if (!succeeded)
            failure = error;
        return succeeded;
    }

private:
    bool run(TSongAudio& audio, int channels, int sampleRate, const TKeptAudioEncoding& encoding,
             const std::function<bool()>& cancelled) {
        const float gain = static_cast<float>(std::pow(10.0, encoding.gainDb / 20.0));
        TPeakLimiter limiter;
        limiter.open(channels, sampleRate, encoding.ceilingDb);
        std::vector<float> gained;
        const bool read = audio.read(
            [&](const float* samples, int frames) {
                if (cancelled()) {
                    error = "stopped";
                    return false;
                }
                gained.assign(samples, samples + static_cast<std::size_t>(frames) * channels);
                for (float& value : gained)
                    value *= gain;
                std::vector<float> limited;
                limiter.process(gained.data(), frames, limited);
                return limited.empty() || blocks.push(std::move(limited));
            },
            error);
        if (!read)
            return false;
        std::vector<float> rest;
        limiter.finish(rest);
        return rest.empty() || blocks.push(std::move(rest));
    }

    TBlockQueue blocks;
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
    while (std::optional<std::vector<float>> block = limiting.next())
        if (!encoder.write(block->data(), static_cast<int>(block->size() / channels), error))
            return false;
    if (!limiting.join(error) || !encoder.finish(error))
        return false;
    return checking.finish(reading, error);
}
