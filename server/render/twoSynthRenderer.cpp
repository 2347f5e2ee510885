/*
 * Splits a song's events between two synthesizers, renders each share on its own thread into a
 * bounded queue of blocks, and sums the blocks pairwise on the calling thread before handing them
 * to the sink. Both shares end with a mark at the same time, so their bodies break into blocks of
 * equal lengths that pair one to one. Tail blocks pair by position until one share runs out. A
 * song that does not split plays on the first synthesizer alone on the calling thread.
 */
#include "server/render/twoSynthRenderer.h"

#include "server/base/boundedQueue.h"
#include "server/render/jobThread.h"

#include <algorithm>
#include <array>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int blockFrames = 4096;
// Bounds how many blocks a share's thread can run ahead of the summing loop.
constexpr std::size_t queuedBlocks = 16;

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
        // The short last body block is pushed before the first tail block, so both shares'
        // sequences of blocks stay in step.
        if (isTail) {
            if (!flush())
                return false;
            return queue.push(
                {std::vector<float>(stereo, stereo + 2 * static_cast<std::size_t>(frames)), frames, true});
        }
        while (frames > 0) {
            // Example: pending holds 4000 frames and 300 arrive. 96 are taken, the block is
            // pushed, and the other 204 start the next one.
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

// The share of the song one synthesizer plays, and an event that plays nothing at the song's
// end, so that both shares render the same length before the tail.
TMidiSequence shareOf(const TMidiSequence& sequence, const TSongSplit& split, bool second) {
    TMidiSequence share;
    share.lastEventSeconds = sequence.lastEventSeconds;
    for (const TTimedMidiEvent& event : sequence.events)
        if (second ? split.forSecond(event) : split.forFirst(event))
            share.events.push_back(event);
    // Taking the later of the two times gives both shares one end, even when the last event lies
    // beyond lastEventSeconds.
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

bool TTwoSynthRenderer::splitOf(const TMidiSequence& sequence, TSongSplit& split, std::string& error,
                                const std::function<bool()>& stopRequested) {
    // Left at its default, the split returned when splitting would not pay means the song renders
    // on one synthesizer.
    split = {};
    const TKeyWork work = estimatedKeyWork(sequence);
    if (!worthSplitting(sequence, work))
        return true;
    TExclusiveClasses classes;
    if (!first.findExclusiveClasses(sequence, classes, error, stopRequested))
        return false;
    split = splitOfSong(sequence, work, classes);
    return true;
}

TTwoSynthRenderer::TTwoSynthRenderer(const std::string& soundFont, double maxTailSeconds)
    : first(soundFont, maxTailSeconds), second(soundFont, maxTailSeconds) {}

bool TTwoSynthRenderer::loadSoundFont(std::string& error) {
    return first.loadSoundFont(error) && second.loadSoundFont(error);
}

bool TTwoSynthRenderer::render(const TMidiSequence& sequence, int sampleRate,
                               const TSynthRenderer::TSink& sink, std::string& error,
                               const std::function<bool()>& stopRequested) {
    TSongSplit split;
    if (!splitOf(sequence, split, error, stopRequested))
        return false;
    if (!split.splits())
        return first.render(sequence, sampleRate, sink, error, stopRequested);
    // A load failure is reported here, before any thread starts.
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
    parts[0].share = shareOf(sequence, split, false);
    parts[1].synth = &second;
    parts[1].share = shareOf(sequence, split, true);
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
            // Finishing the queue lets the summing loop see this share end once its blocks are
            // drained.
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
            // Summing stops at the shorter block; frames beyond it in a keep the first share's
            // values alone.
            const std::size_t count = 2 * static_cast<std::size_t>(std::min(a->frames, b->frames));
            for (std::size_t i = 0; i < count; ++i)
                a->stereo[i] += b->stereo[i];
        }
        // A refusal in the tail ends the render as a success.
        if (!sink(a->stereo.data(), a->frames, a->isTail)) {
            stopped = true;
            stoppedInBody = !a->isTail;
        }
    }
    for (TPart& part : parts) {
        // After a stop, a thread may still be pushing blocks no one will pop, so its queue is
        // abandoned before the join.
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
