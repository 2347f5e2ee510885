/*
 * Builds a timed sequence of channel events from loaded MIDI properties. The first track's map
 * stream (streams[-1]) becomes a tempo map, and every track's sixteen channel streams are appended
 * in seconds. The events are then stable-sorted by time and passed through capNoteOns, which
 * leaves out note-ons that strike too often.
 */
#include "midi/midiSequence.h"

#include "midi/midiInternal.h"
#include "midi/tempoMap.h"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>

using namespace midiInternal;

namespace {

// The events of one channel stream, timed by the tempo map the play time uses, so that the
// rendered song lasts as long as the play time the client shows and the service checked.
bool appendStreamEvents(const std::vector<std::uint8_t>& stream, const TTempoMap& tempoMap,
                        TMidiSequence& sequence, std::string& error) {
    const std::uint8_t* data = stream.data();
    const auto length = static_cast<std::uint32_t>(stream.size());
    std::uint32_t position = 0;
    std::uint64_t tick = 0;
    while (position < length) {
        std::uint32_t delta = 0;
        // A delta with no status byte after it fails here.
        if (!readQuantity(data, length, position, delta) || position >= length) {
            error = "garbled MIDI data";
            return false;
        }
        tick += delta;
        const std::uint8_t status = data[position++];
        const int dataBytes = channelDataBytes(status);
        // Any status that is not a channel event, or data running past the stream's end, fails the
        // whole build.
        if (dataBytes < 0 || std::uint32_t(dataBytes) > length - position) {
            error = "garbled MIDI data";
            return false;
        }
        // The map is read in 32-bit ticks. Only a tempo thousands of times faster than any
        // music's gets past them within the hour a song may last.
        if (tick > std::numeric_limits<std::uint32_t>::max()) {
            error = "the file's ticks run past 2^32 - 1";
            return false;
        }
        // This is the same check midiPlayTime makes, so a stream it accepted is accepted here too.
        if (tempoMap.fails(std::uint32_t(tick), delta == 0)) {
            error = "garbled tempo map";
            return false;
        }
        TTimedMidiEvent event;
        event.seconds = static_cast<double>(tempoMap.seconds(std::uint32_t(tick)));
        event.status = status;
        event.data1 = data[position] & 0x7F;
        // Cn and Dn events carry one data byte, so data2 is 0 for them.
        event.data2 = dataBytes == 2 ? data[position + 1] & 0x7F : 0;
        position += std::uint32_t(dataBytes);
        sequence.events.push_back(event);
        sequence.lastEventSeconds = std::max(sequence.lastEventSeconds, event.seconds);
    }
    return true;
}

bool isNoteOn(const TTimedMidiEvent& event) {
    return (event.status & 0xF0) == 0x90 && event.data2 != 0;
}

} // namespace

// Keeps a note-on only while its key has fewer than maxStrikesOfAKeyInWindow kept strikes, and all
// keys fewer than maxNoteOnsInWindow, within the last noteOnWindowSeconds. Kept events are
// compacted in place, and the number left out is returned.
std::size_t capNoteOns(std::vector<TTimedMidiEvent>& events) {
    // The times of each key's (channel * 128 + key) last strikes kept, oldest first from `next`.
    struct TKeyStrikes {
        std::array<double, maxStrikesOfAKeyInWindow> times;
        std::size_t count = 0, next = 0;
    };
    std::vector<TKeyStrikes> keys(16 * 128);
    std::deque<double> keptTimes;
    std::size_t kept = 0, leftOut = 0;
    for (const TTimedMidiEvent& event : events) {
        bool keep = true;
        if (isNoteOn(event)) {
            const double windowStart = event.seconds - noteOnWindowSeconds;
            // Expects events sorted by time. A strike exactly noteOnWindowSeconds old no longer
            // counts.
            while (!keptTimes.empty() && keptTimes.front() <= windowStart)
                keptTimes.pop_front();
            TKeyStrikes& key = keys[std::size_t((event.status & 0x0F) * 128 + event.data1)];
            // Once full, the ring's slot at next holds the oldest of the key's kept strikes. If
            // that strike has left the window, the key has room again.
            const bool keyFree = key.count < maxStrikesOfAKeyInWindow || key.times[key.next] <= windowStart;
            keep = keyFree && keptTimes.size() < maxNoteOnsInWindow;
            if (keep) {
                keptTimes.push_back(event.seconds);
                key.times[key.next] = event.seconds;
                key.next = (key.next + 1) % maxStrikesOfAKeyInWindow;
                key.count = std::min(key.count + 1, maxStrikesOfAKeyInWindow);
            }
        }
        // Events other than note-ons, including a 9n with velocity 0, are always kept.
        if (keep)
            events[kept++] = event;
        else
            ++leftOut;
    }
    events.resize(kept);
    return leftOut;
}

bool buildMidiSequence(const TMidiProperties& properties, TMidiSequence& sequence, std::string& error) {
    // Resetting first makes lastEventSeconds start from 0 and events start empty.
    sequence = {};
    long double factor = 0;
    if (!tickLengthFactor(properties.division, factor)) {
        error = "the file's time division is zero";
        return false;
    }
    std::vector<TMapPoint> points;
    const std::vector<std::uint8_t> noMap;
    const std::vector<std::uint8_t>& map =
        properties.tracks.empty() ? noMap : properties.tracks.front().streams[-1];
    const TTempoMap tempoMap(map.data(), static_cast<std::uint32_t>(map.size()), factor, points);
    for (const TMidiTrack& track : properties.tracks) {
        // The name comes from the first track whose name is not empty.
        if (sequence.trackName.empty())
            sequence.trackName = track.name;
        for (int channel = 0; channel < 16; ++channel)
            if (!appendStreamEvents(track.streams[channel], tempoMap, sequence, error))
                return false;
    }
    // A stable sort means events at equal seconds keep their order of track, then channel, then
    // place in the stream.
    std::stable_sort(
        sequence.events.begin(), sequence.events.end(),
        [](const TTimedMidiEvent& a, const TTimedMidiEvent& b) { return a.seconds < b.seconds; });
    sequence.noteOnsLeftOut = capNoteOns(sequence.events);
    return true;
}
