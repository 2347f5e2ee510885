// How a song's notes are shared out between two synthesizers, from the song's events alone.

#include "server/render/songSplit.h"

#include <gtest/gtest.h>

namespace {

// Adds events in any order and keeps `lastEventSeconds` at the latest time seen. `sorted` returns
// the sequence that the functions under test expect.
struct TSongBuilder {
    TMidiSequence sequence;

    TSongBuilder& event(double seconds, int status, int data1, int data2 = 0) {
        TTimedMidiEvent added;
        added.seconds = seconds;
        added.status = static_cast<std::uint8_t>(status);
        added.data1 = static_cast<std::uint8_t>(data1);
        added.data2 = static_cast<std::uint8_t>(data2);
        sequence.events.push_back(added);
        sequence.lastEventSeconds = std::max(sequence.lastEventSeconds, seconds);
        return *this;
    }
    TSongBuilder& note(int channel, int key, double on, double off) {
        // The release is a 0x80 event with velocity 0 and the same channel and key.
        return event(on, 0x90 | channel, key, 100).event(off, 0x80 | channel, key);
    }
    // Every key in `keys` struck on every beat for `seconds`: a busy channel.
    TSongBuilder& busy(int channel, std::initializer_list<int> keys, double seconds) {
        // A strike every 0.5 s, each lasting 0.4 s: over 20 s that is 40 notes per key.
        for (double at = 0; at < seconds; at += 0.5)
            for (int key : keys)
                note(channel, key, at, at + 0.4);
        return *this;
    }
    TMidiSequence sorted() const {
        TMidiSequence result = sequence;
        // A stable sort keeps events at equal times in the order they were added. In the key-work
        // song, key 60's release at 1 s therefore comes before the pedal goes down at 1 s, so the
        // pedal does not hold that key.
        std::stable_sort(
            result.events.begin(), result.events.end(),
            [](const TTimedMidiEvent& a, const TTimedMidiEvent& b) { return a.seconds < b.seconds; });
        return result;
    }
};

// Sums one channel's work over the keys whose bit in `keys` equals `inKeys`: with true that is the
// second synthesizer's share, with false the first's.
double workOf(const TKeyWork& work, int channel, const std::bitset<128>& keys, bool inKeys) {
    double sum = 0;
    for (int key = 0; key < 128; ++key)
        if (keys[key] == inKeys)
            sum += work[channel][key];
    return sum;
}

} // namespace

// Held time, the pedal that holds a released key, a key struck again, a note sounding at the end.
TEST(SongSplit, KeyWorkCountsWhatSounds) {
    const TMidiSequence song = TSongBuilder()
                                   .note(0, 60, 0, 1)       // 1 s
                                   .event(1, 0xB0, 64, 127) // pedal down
                                   .note(0, 62, 1, 1.5)     // held by the pedal to 3 s
                                   .event(3, 0xB0, 64, 0)   // pedal up
                                   .note(1, 64, 0, 4)       // struck again at 2 s
                                   .event(2, 0x91, 64, 90)
                                   .event(4, 0x90, 65, 90) // sounds to the end (4 s)
                                   .sorted();
    // Each note that ends adds `release` seconds. Key 62 is released at 1.5 s but sounds until the
    // pedal lifts at 3 s, which gives 2 s. On channel 1, the strike at 2 s ends the first note (2
    // s) and starts another that runs to 4 s.
    const TKeyWork work = estimatedKeyWork(song);
    const double release = 0.5;
    EXPECT_DOUBLE_EQ(work[0][60], 1 + release);
    EXPECT_DOUBLE_EQ(work[0][62], 2 + release);
    EXPECT_DOUBLE_EQ(work[1][64], 2 + 2 + 2 * release);
    EXPECT_DOUBLE_EQ(work[0][65], 0 + release);
}

TEST(SongSplit, SharesEveryBusyChannelAndKeepsBoundKeysTogether) {
    struct TCase {
        const char* name;
        TMidiSequence song;
        // All zeros: no keys stop each other.
        TExclusiveClasses classes{};
        bool splits;
        int wholeChannel; // -1: none; else all its keys on one synthesizer
    };
    // Sharing class 1 on channel 9 binds the three hi-hats, so they must all land on the same
    // synthesizer.
    TExclusiveClasses hiHats{};
    for (int key : {42, 44, 46})
        hiHats[9][key] = 1;
    std::vector<TCase> cases;
    cases.push_back({"two busy channels",
                     TSongBuilder().busy(0, {60, 64, 67, 72}, 20).busy(1, {40, 47}, 20).sorted(),
                     {},
                     true,
                     -1});
    cases.push_back({"one busy channel",
                     TSongBuilder().busy(0, {60, 62, 64, 65, 67, 69, 71, 72}, 20).sorted(),
                     {},
                     true,
                     -1});
    cases.push_back({"hi-hats that stop each other",
                     TSongBuilder().busy(9, {42, 44, 46}, 20).busy(0, {60, 64, 67, 72, 76, 79}, 20).sorted(),
                     hiHats, true, 9});
    for (int controller : {65, 68, 126}) {
        TSongBuilder song;
        // Status 0xB1 sets the controller on channel 1 at 0 s, and that whole channel is then
        // expected on one synthesizer.
        song.event(0, 0xB1, controller, 127).busy(1, {60, 64, 67, 72}, 20).busy(0, {48, 52, 55, 60}, 20);
        cases.push_back({controller == 65   ? "portamento"
                         : controller == 68 ? "legato"
                                            : "mono",
                         song.sorted(),
                         {},
                         true,
                         1});
    }
    // Two long notes are too little work to split, and a single key cannot be shared.
    cases.push_back(
        {"a sparse song", TSongBuilder().note(0, 60, 0, 20).note(0, 64, 0, 20).sorted(), {}, false, -1});
    cases.push_back({"one key only", TSongBuilder().busy(0, {60}, 20).sorted(), {}, false, -1});

    for (const TCase& test : cases) {
        SCOPED_TRACE(test.name);
        const TKeyWork work = estimatedKeyWork(test.song);
        const TSongSplit split =
            worthSplitting(test.song, work) ? splitOfSong(test.song, work, test.classes) : TSongSplit{};
        ASSERT_EQ(split.splits(), test.splits);
        if (!test.splits)
            continue;
        double firstTotal = 0, secondTotal = 0;
        for (int channel = 0; channel < 16; ++channel) {
            const double second = workOf(work, channel, split.secondKeys[channel], true);
            const double first = workOf(work, channel, split.secondKeys[channel], false);
            firstTotal += first;
            secondTotal += second;
            if (channel == test.wholeChannel) {
                EXPECT_TRUE(first == 0 || second == 0) << "channel " << channel << " is shared";
            } else if (first + second > 0) {
                // The smaller share of each shared channel must be at least a quarter of the
                // channel's work, less 1 s. For a channel with 40 s of work, that is at least 9 s.
                EXPECT_GE(std::min(first, second), (first + second) / 4 - 1.0) << "channel " << channel;
            }
        }
        // The totals may differ by at most a third of their sum. With 60 s in all, each side gets
        // between 20 s and 40 s.
        EXPECT_NEAR(firstTotal, secondTotal, (firstTotal + secondTotal) / 3);
        if (test.wholeChannel == 9) {
            const bool second = split.secondKeys[9][42];
            EXPECT_EQ(split.secondKeys[9][44], second);
            EXPECT_EQ(split.secondKeys[9][46], second);
        }
        // A note goes to one synthesizer, any other event to both.
        for (const TTimedMidiEvent& event : test.song.events) {
            // The status's high nibble picks out note-off (0x80) and note-on (0x90). A note goes
            // to exactly one synthesizer, and controllers and other events go to both.
            const bool isNote = (event.status & 0xF0) == 0x80 || (event.status & 0xF0) == 0x90;
            if (isNote)
                EXPECT_NE(split.forFirst(event), split.forSecond(event));
            else
                EXPECT_TRUE(split.forFirst(event) && split.forSecond(event));
        }
    }
}
