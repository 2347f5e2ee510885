#include "server/render/songSplit.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <vector>

namespace {

// Below this many notes sounding on average a song is not split.
constexpr double smallestDensity = 10;
// Below this share of the work the second synthesizer's thread costs more than it saves.
constexpr double smallestShare = 0.15;

bool isNoteEvent(const TTimedMidiEvent& event) {
    const int kind = event.status & 0xF0;
    return kind == 0x80 || kind == 0x90 || kind == 0xA0;
}

// Controllers after which a channel's note depends on the note before it: portamento on (65),
// portamento control (84), legato on (68), mono mode (126).
bool bindsNotes(const TTimedMidiEvent& event) {
    if ((event.status & 0xF0) != 0xB0)
        return false;
    switch (event.data1) {
    case 65:
    case 68:
        return event.data2 >= 64;
    case 84:
    case 126:
        return true;
    default:
        return false;
    }
}

// Keys that go to one synthesizer together, with their work.
struct TKeyGroup {
    std::bitset<128> keys;
    double work = 0;
};

std::vector<TKeyGroup> keyGroupsOf(const std::array<double, 128>& work, const std::array<int, 128>& classes,
                                   bool bound) {
    std::vector<TKeyGroup> groups;
    std::map<int, std::size_t> groupOfClass;
    for (int key = 0; key < 128; ++key) {
        if (work[key] <= 0)
            continue;
        std::size_t group;
        if (bound) {
            group = 0;
        } else if (classes[key] != 0) {
            const auto [found, added] = groupOfClass.emplace(classes[key], groups.size());
            group = found->second;
        } else {
            group = groups.size();
        }
        if (group == groups.size())
            groups.emplace_back();
        groups[group].keys.set(static_cast<std::size_t>(key));
        groups[group].work += work[key];
    }
    // The heaviest first, ties by their lowest key: the same split on every run.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const TKeyGroup& a, const TKeyGroup& b) { return a.work > b.work; });
    return groups;
}

} // namespace

bool TSongSplit::splits() const {
    return std::any_of(secondKeys.begin(), secondKeys.end(),
                       [](const std::bitset<128>& keys) { return keys.any(); });
}

bool TSongSplit::forSecond(const TTimedMidiEvent& event) const {
    return !isNoteEvent(event) || secondKeys[event.status & 0x0F][event.data1 & 0x7F];
}

bool TSongSplit::forFirst(const TTimedMidiEvent& event) const {
    return !isNoteEvent(event) || !secondKeys[event.status & 0x0F][event.data1 & 0x7F];
}

bool worthSplitting(const TMidiSequence& sequence, const TKeyWork& work) {
    double total = 0;
    for (const std::array<double, 128>& keys : work)
        total = std::accumulate(keys.begin(), keys.end(), total);
    return total > 0 && total >= smallestDensity * sequence.lastEventSeconds;
}

TSongSplit splitOfSong(const TMidiSequence& sequence, const TKeyWork& work,
                       const TExclusiveClasses& classes) {
    std::array<bool, 16> bound{};
    for (const TTimedMidiEvent& event : sequence.events)
        if (bindsNotes(event))
            bound[event.status & 0x0F] = true;
    std::array<double, 16> channelWork{};
    std::array<int, 16> order{};
    for (int channel = 0; channel < 16; ++channel) {
        channelWork[channel] = std::accumulate(work[channel].begin(), work[channel].end(), 0.0);
        order[channel] = channel;
    }
    // Channels that go whole first, then the heaviest: the lighter ones even out what is left.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return bound[a] != bound[b] ? bound[a] : channelWork[a] > channelWork[b];
    });

    TSongSplit split;
    double firstTotal = 0, secondTotal = 0;
    for (int channel : order) {
        // What the second synthesizer should get of this channel: half, moved towards evening
        // out the song, but never less than a quarter on either side, since the work of
        // different channels compares badly.
        const double whole = channelWork[channel];
        const double wanted = std::clamp((firstTotal - secondTotal + whole) / 2, whole / 4, whole * 3 / 4);
        double first = 0, second = 0;
        for (const TKeyGroup& group : keyGroupsOf(work[channel], classes[channel], bound[channel])) {
            const bool toSecond = wanted - second > (whole - wanted) - first;
            (toSecond ? second : first) += group.work;
            (toSecond ? secondTotal : firstTotal) += group.work;
            if (toSecond)
                split.secondKeys[channel] |= group.keys;
        }
    }
    const double total = firstTotal + secondTotal;
    if (total <= 0 || std::min(firstTotal, secondTotal) < smallestShare * total)
        return {};
    return split;
}
