#include "server/render/channelSplitRenderer.h"

#include "server/base/boundedQueue.h"
#include "server/render/jobThread.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int blockFrames = 4096;
constexpr std::size_t queuedBlocks = 16;
// A note counts for this much release besides its held time (seconds).
constexpr double releaseSeconds = 0.5;
// Below this share of the work the second synthesizer's thread costs more than it saves.
constexpr double smallestShare = 0.15;
// Below this many notes sounding on average a song is not split: a synthesizer's reverb, chorus
// and mixing cost the same whether it plays or not (2.3 ms per second of song with FluidR3_GM,
// as much as five to ten sounding notes), so a sparse song's second synthesizer would add a
// third or more to its synthesis time to save little.
constexpr double smallestDensity = 10;

struct TPartBlock {
    std::vector<float> stereo;
    int frames = 0;
    bool isTail = false;
};

using TPartQueue = TBoundedQueue<TPartBlock>;

// One synthesizer's share, cut into blocks of the same lengths as the other share's: the body
// in blocks of blockFrames (both shares play to the same end), the tail as rendered.
class TPartBlocks {
public:
    explicit TPartBlocks(TPartQueue& queue) : queue(queue) {}
    bool add(const float* stereo, int frames, bool isTail) {
        if (isTail) {
            if (!flush())
                return false;
            return queue.push(
                {std::vector<float>(stereo, stereo + 2 * static_cast<std::size_t>(frames)), frames, true});
        }
        while (frames > 0) {
            const int taken = std::min(frames, blockFrames - static_cast<int>(pending.size() / 2));
            pending.insert(pending.end(), stereo, stereo + 2 * static_cast<std::size_t>(taken));
            stereo += 2 * static_cast<std::size_t>(taken);
            frames -= taken;
            if (pending.size() == 2 * static_cast<std::size_t>(blockFrames) && !flush())
                return false;
        }
        return true;
    }
    bool flush() {
        if (pending.empty())
            return true;
        const int frames = static_cast<int>(pending.size() / 2);
        return queue.push({std::exchange(pending, {}), frames, false});
    }

private:
    TPartQueue& queue;
    std::vector<float> pending;
};

// The share of the song one synthesizer plays: its channels' events, and an event that plays
// nothing at the song's end, so that both shares render the same length before the tail.
TMidiSequence shareOf(const TMidiSequence& sequence, std::uint16_t channels, bool inMask) {
    TMidiSequence share;
    share.lastEventSeconds = sequence.lastEventSeconds;
    for (const TTimedMidiEvent& event : sequence.events)
        if (((channels >> (event.status & 0x0F)) & 1) == inMask)
            share.events.push_back(event);
    double end = sequence.lastEventSeconds;
    if (!sequence.events.empty())
        end = std::max(end, sequence.events.back().seconds);
    TTimedMidiEvent endMark;
    endMark.seconds = end;
    endMark.status = 0xFF; // no channel event: the synthesizer ignores it
    share.events.push_back(endMark);
    return share;
}

} // namespace

std::uint16_t channelsOfSecondSynth(const TMidiSequence& sequence) {
    std::array<double, 16> work{};
    std::map<std::pair<int, int>, double> sounding; // (channel, key) -> since
    const double end = sequence.lastEventSeconds;
    for (const TTimedMidiEvent& event : sequence.events) {
        const int channel = event.status & 0x0F;
        const int kind = event.status & 0xF0;
        const std::pair<int, int> note{channel, event.data1};
        if (kind == 0x90 && event.data2 > 0) {
            sounding.emplace(note, event.seconds);
            work[channel] += releaseSeconds;
        } else if (kind == 0x80 || kind == 0x90) {
            if (auto on = sounding.find(note); on != sounding.end()) {
                work[channel] += event.seconds - on->second;
                sounding.erase(on);
            }
        }
    }
    for (const auto& [note, since] : sounding)
        work[note.first] += std::max(0.0, end - since);

    std::array<int, 16> order{};
    for (int channel = 0; channel < 16; ++channel)
        order[channel] = channel;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return work[a] > work[b]; });
    double firstWork = 0, secondWork = 0;
    std::uint16_t second = 0;
    for (int channel : order) {
        if (work[channel] <= 0)
            break;
        if (secondWork < firstWork) {
            secondWork += work[channel];
            second = static_cast<std::uint16_t>(second | (1u << channel));
        } else {
            firstWork += work[channel];
        }
    }
    const double total = firstWork + secondWork;
    if (total <= 0 || std::min(firstWork, secondWork) < smallestShare * total ||
        total < smallestDensity * sequence.lastEventSeconds)
        return 0;
    return second;
}

TChannelSplitRenderer::TChannelSplitRenderer(const std::string& soundFont, double maxTailSeconds)
    : first(soundFont, maxTailSeconds), second(soundFont, maxTailSeconds) {}

bool TChannelSplitRenderer::loadSoundFont(std::string& error) {
    return first.loadSoundFont(error) && second.loadSoundFont(error);
}

bool TChannelSplitRenderer::render(const TMidiSequence& sequence, int sampleRate,
                                   const TSynthRenderer::TSink& sink, std::string& error,
                                   const std::function<bool()>& stopRequested) {
    const std::uint16_t secondChannels = channelsOfSecondSynth(sequence);
    if (secondChannels == 0)
        return first.render(sequence, sampleRate, sink, error, stopRequested);
    if (!loadSoundFont(error))
        return false;

    struct TPart {
        TSynthRenderer* synth;
        TMidiSequence share;
        TPartQueue queue{queuedBlocks};
        std::thread thread;
        bool succeeded = false;
        std::string error;
    };
    std::array<TPart, 2> parts;
    parts[0].synth = &first;
    parts[0].share = shareOf(sequence, secondChannels, false);
    parts[1].synth = &second;
    parts[1].share = shareOf(sequence, secondChannels, true);
    for (TPart& part : parts)
        part.thread = startJobThread([&part, sampleRate, &stopRequested] {
            TPartBlocks blocks(part.queue);
            part.succeeded = part.synth->render(
                                 part.share, sampleRate,
                                 [&](const float* stereo, int frames, bool isTail) {
                                     return blocks.add(stereo, frames, isTail);
                                 },
                                 part.error, stopRequested) &&
                             blocks.flush();
            part.queue.finish();
        });

    // Sums the shares block by block; a share that fell silent in the tail adds nothing more.
    bool stopped = false, stoppedInBody = false;
    while (!stopped) {
        std::optional<TPartBlock> a = parts[0].queue.pop();
        std::optional<TPartBlock> b = parts[1].queue.pop();
        if (!a && !b)
            break;
        if (!a)
            std::swap(a, b);
        if (b) {
            const std::size_t count = 2 * static_cast<std::size_t>(std::min(a->frames, b->frames));
            for (std::size_t i = 0; i < count; ++i)
                a->stereo[i] += b->stereo[i];
        }
        if (!sink(a->stereo.data(), a->frames, a->isTail)) {
            stopped = true;
            stoppedInBody = !a->isTail;
        }
    }
    for (TPart& part : parts) {
        part.queue.abandon();
        part.thread.join();
    }
    if (stoppedInBody) {
        error = "rendering stopped";
        return false;
    }
    for (TPart& part : parts)
        if (!part.succeeded && !stopped) {
            error = part.error;
            return false;
        }
    return true;
}
