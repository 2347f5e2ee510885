/*
 * Walks the song's events in order, keeping for each channel when each key went down, which keys
 * the sustain pedal holds after their release, and whether the pedal is down. Each ended note adds
 * its sounding seconds to its key's total, and each note-on adds a fixed release. Notes still
 * sounding after the last event are ended at the song's last event time.
 */
#include "server/render/keyWork.h"

#include <algorithm>

namespace {

// A note counts for this much release besides its held time (seconds).
constexpr double releaseSeconds = 0.5;
constexpr double notSounding = -1;

struct TChannelNotes {
    std::array<double, 128> since;    // when the key went down, or notSounding
    std::array<bool, 128> released{}; // the key is up, the pedal holds the note
    bool pedalDown = false;

    TChannelNotes() { since.fill(notSounding); }
};

} // namespace

TKeyWork estimatedKeyWork(const TMidiSequence& sequence) {
    TKeyWork work{};
    std::array<TChannelNotes, 16> channels;
    const auto end = [&](int channel, int key, double seconds) {
        TChannelNotes& notes = channels[channel];
        if (notes.since[key] == notSounding)
            return;
        work[channel][key] += std::max(0.0, seconds - notes.since[key]);
        notes.since[key] = notSounding;
        notes.released[key] = false;
    };
    for (const TTimedMidiEvent& event : sequence.events) {
        const int channel = event.status & 0x0F;
        const int kind = event.status & 0xF0;
        const int key = event.data1 & 0x7F;
        TChannelNotes& notes = channels[channel];
        // A note-on with velocity 0 falls to the next branch and counts as a note-off.
        if (kind == 0x90 && event.data2 > 0) {
            end(channel, key, event.seconds); // a key struck again ends its last note
            notes.since[key] = event.seconds;
            work[channel][key] += releaseSeconds;
        } else if (kind == 0x80 || kind == 0x90) {
            // While the pedal is down, a released key keeps sounding. It is marked for ending only
            // if it was sounding, so a stray note-off marks nothing.
            if (notes.pedalDown)
                notes.released[key] = notes.since[key] != notSounding;
            else
                end(channel, key, event.seconds);
        } else if (kind == 0xB0 && event.data1 == 64) {
            // Controller 64 counts as down at 64 or more. For example, a value of 63 lifts the
            // pedal and ends every held note at that event's time.
            notes.pedalDown = event.data2 >= 64;
            if (!notes.pedalDown)
                for (int held = 0; held < 128; ++held)
                    if (notes.released[held])
                        end(channel, held, event.seconds);
        }
    }
    for (int channel = 0; channel < 16; ++channel)
        for (int key = 0; key < 128; ++key)
            end(channel, key, sequence.lastEventSeconds);
    return work;
}
