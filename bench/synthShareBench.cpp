// How evenly a song's split between two synthesizers shares out the work: each share played
// alone (processor seconds of this thread), against the whole song on one synthesizer and what
// one playing nothing for the song's length costs (its reverb, chorus and mixing); then both
// shares at once on their two threads, as a job plays them (wall and processor seconds). With
// --channels, every MIDI channel is played alone too, with its share of the key-work estimate.
//
// Usage: synthShareBench [--soundfont FILE] [--channels] MIDI...

#include "midi/midiUnit.h"
#include "server/render/keyWork.h"
#include "server/render/synthRenderer.h"
#include "server/render/twoSynthRenderer.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The events `wanted` takes, and the song's end, so that every render lasts as long.
template <typename TWanted> TMidiSequence eventsOf(const TMidiSequence& sequence, const TWanted& wanted) {
    TMidiSequence share;
    share.lastEventSeconds = sequence.lastEventSeconds;
    for (const TTimedMidiEvent& event : sequence.events)
        if (wanted(event))
            share.events.push_back(event);
    TTimedMidiEvent end;
    end.seconds = sequence.lastEventSeconds;
    end.status = 0xFF;
    share.events.push_back(end);
    return share;
}

double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double wallSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double synthesisSeconds(TSynthRenderer& synth, const TMidiSequence& sequence, std::string& error) {
    const double start = threadSeconds();
    synth.render(
        sequence, 44100, [](const float*, int, bool) { return true; }, error);
    return threadSeconds() - start;
}

} // namespace

int main(int argc, char** argv) {
    std::string soundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    std::vector<std::string> songs;
    bool channels = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--soundfont" && i + 1 < argc)
            soundFont = argv[++i];
        else if (argument == "--channels")
            channels = true;
        else
            songs.push_back(argument);
    }
    if (songs.empty()) {
        std::fprintf(stderr, "usage: synthShareBench [--soundfont FILE] [--channels] MIDI...\n");
        return 2;
    }
    TSynthRenderer synth(soundFont, 8);
    std::string error;
    if (!synth.loadSoundFont(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    for (const std::string& path : songs) {
        TMidiProperties properties;
        TMidiSequence sequence;
        if (!loadMidiFile(path, false, properties, error) ||
            !buildMidiSequence(properties, sequence, error)) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        const double empty =
            synthesisSeconds(synth, eventsOf(sequence, [](const TTimedMidiEvent&) { return false; }), error);
        const double whole = synthesisSeconds(synth, sequence, error);
        std::printf("%s: %.1f s of song, synthesis %.2f s, of which %.2f s a silent synthesizer's\n",
                    path.c_str(), sequence.lastEventSeconds, whole, empty);
        TTwoSynthRenderer splitter(soundFont, 8);
        TSongSplit split;
        if (!splitter.splitOf(sequence, split, error)) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        if (split.splits()) {
            const double first = synthesisSeconds(
                synth,
                eventsOf(sequence, [&](const TTimedMidiEvent& event) { return split.forFirst(event); }),
                error);
            const double second = synthesisSeconds(
                synth,
                eventsOf(sequence, [&](const TTimedMidiEvent& event) { return split.forSecond(event); }),
                error);
            std::printf("  split: first share %.2f s, second %.2f s (%.0f%% of the work on the busier)\n",
                        first, second,
                        100 * (std::max(first, second) - empty) / (first + second - 2 * empty));
            // Both shares at once, as a job plays them: what the two threads cost together.
            const double wallStart = wallSeconds(), processorStart = processSeconds();
            splitter.render(
                sequence, 44100, [](const float*, int, bool) { return true; }, error);
            const double processor = processSeconds() - processorStart;
            std::printf("  both at once: %.2f s wall, %.2f processor seconds (%.2fx one synthesizer's)\n",
                        wallSeconds() - wallStart, processor, processor / whole);
        } else {
            std::printf("  not split\n");
        }
        if (!channels)
            continue;
        const TKeyWork work = estimatedKeyWork(sequence);
        std::array<double, 16> estimate{};
        double estimated = 0;
        for (int channel = 0; channel < 16; ++channel)
            for (double keyWork : work[channel]) {
                estimate[channel] += keyWork;
                estimated += keyWork;
            }
        std::printf("  %7s %9s %7s %9s\n", "channel", "measured", "share", "estimate");
        for (int channel = 0; channel < 16; ++channel) {
            const TMidiSequence alone = eventsOf(sequence, [channel](const TTimedMidiEvent& event) {
                return (event.status & 0x0F) == channel;
            });
            if (alone.events.size() == 1)
                continue;
            const double cost = synthesisSeconds(synth, alone, error) - empty;
            std::printf("  %7d %8.2fs %6.0f%% %8.0f%%\n", channel, cost, 100 * cost / (whole - empty),
                        estimated > 0 ? 100 * estimate[channel] / estimated : 0.0);
        }
    }
    return 0;
}
