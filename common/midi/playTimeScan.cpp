// The play time in one pass over the bytes. What the full load would do and the scan relies on:
//   - a channel stream's last event is the last channel event of its channel in the track (the
//     bank and program events the reader puts in stand before an event of the channel), so the
//     latest event of all streams is the latest channel event of any track;
//   - the seconds of a tick grow with the tick (every term added is a product of numbers >= 0),
//     so the play time, the largest of the streams' times, is the time of that latest tick;
//   - the tempo map is the first track's meta events (all but track names and End-of-Track) and
//     the later tracks' tempo events, ordered by tick, then track, then place in the track; its
//     seconds are summed stretch by stretch between the ticks where its events lie, as TTempoMap
//     sums them, so the result is the same to the last bit;
//   - the map can only fail on a tempo of 0 and the streams not at all once the tracks split, and
//     ticks that stay below 2^32 never wrap around: a tempo of 0 and longer tracks go to the full
//     load, as does every file that the reader would refuse.
#include "midi/playTimeScan.h"

#include "midi/midiInternal.h"
#include "midi/tempoMap.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace midiInternal;

namespace {

// Data bytes after a channel status, 0 for every other byte.
constexpr TChannelEventBytes<0> dataBytesAfter;

// An event of the tempo map: its tick and its tempo, 0 for a meta event that sets none.
struct TMapEvent {
    uint32_t tick;
    uint32_t tempo;
};

// What the walk of one track keeps.
struct TTrackScan {
    uint64_t tick = 0;
    uint64_t lastChannelTick = 0;
    bool hasChannelEvents = false;
};

// Walks a run of channel events of the common shape: a delta of one or two bytes, then a status
// or running status of a channel event and its data, with at least eight bytes left. Stops, with
// nothing read, at anything else. The branches on the bytes are what the processor predicts, so
// it reads on ahead of them; worked out without branches, each event's place would wait on the
// bytes of the one before.
inline const uint8_t* channelRun(const uint8_t* event, const uint8_t* stop, uint32_t& runningStatus,
                                 TTrackScan& scan, std::vector<TMapEvent>& map) {
    const uint8_t* const start = event;
    uint64_t tick = scan.tick;
    constexpr uint64_t noChannelEvent = UINT64_MAX;
    uint64_t lastChannelTick = noChannelEvent;
    uint32_t running = runningStatus;
    while (event <= stop) {
        uint32_t delta = event[0];
        const uint8_t* status = event + 1;
        if (delta >= 0x80) {
            if (event[1] >= 0x80) {
                break;
            }
            delta = ((delta & 0x7F) << 7) | event[1];
            status = event + 2;
        }
        uint32_t eventStatus = *status;
        if (eventStatus >= 0x80) {
            ++status;
        } else {
            eventStatus = running;
        }
        const uint32_t dataBytes = dataBytesAfter.of[eventStatus];
        if (dataBytes == 0) {
            // A tempo change (FF 51 03 and three bytes, within the eight) goes into the map here:
            // some files repeat the tempo map in every track.
            if (eventStatus != 0xFF || status[0] != 0x51 || status[1] != 0x03) {
                break;
            }
            const uint32_t tempo = (uint32_t(status[2]) << 16) | (uint32_t(status[3]) << 8) | status[4];
            if (tempo == 0) {
                break;
            }
            tick += delta;
            map.push_back({uint32_t(tick), tempo});
            event = status + 5;
            continue;
        }
        running = eventStatus;
        tick += delta;
        lastChannelTick = tick;
        event = status + dataBytes;
    }
    if (event != start) {
        scan.tick = tick;
        if (lastChannelTick != noChannelEvent) {
            scan.lastChannelTick = lastChannelTick;
            scan.hasChannelEvents = true;
        }
        runningStatus = running;
    }
    return event;
}

// Walks one track chunk as the reader splits it, keeping its map events: every meta event of the
// first track but names (which the reader keeps apart), the tempo events of the others. False for
// anything the reader refuses and for a tempo of 0.
bool scanTrack(const uint8_t* data, uint32_t length, bool firstTrack, std::vector<TMapEvent>& map,
               TTrackScan& scan) {
    if (length == 0) {
        return false;
    }
    const uint8_t* const stop = data + length - 8;
    uint32_t runningStatus = 0xFE;
    uint32_t position = 0;
    while (position < length) {
        if (length - position >= 8) {
            position = uint32_t(channelRun(data + position, stop, runningStatus, scan, map) - data);
            if (position >= length) {
                break;
            }
        }
        uint32_t delta = 0;
        if (!readQuantity(data, length, position, delta)) {
            return false;
        }
        scan.tick += delta;
        if (position >= length) {
            break;
        }
        const uint8_t first = data[position];
        if (first == 0xFF) {
            if (length - position < 2) {
                return false;
            }
            const uint8_t type = data[position + 1];
            if (type == 0x2F) {
                break;
            }
            position += 2;
            uint32_t dataLength = 0;
            if (!readQuantity(data, length, position, dataLength) || dataLength > length - position) {
                return false;
            }
            uint32_t tempo = 0;
            if (type == 0x51) {
                if (dataLength != 3) {
                    return false;
                }
                tempo = (uint32_t(data[position]) << 16) | (uint32_t(data[position + 1]) << 8) |
                        data[position + 2];
                if (tempo == 0) {
                    return false;
                }
            }
            position += dataLength;
            if (scan.tick > UINT32_MAX) {
                return false;
            }
            if ((firstTrack && type != 0x03) || tempo != 0) {
                map.push_back({uint32_t(scan.tick), tempo});
            }
        } else if (first == 0xF0 || first == 0xF7) {
            ++position;
            if (!skipLengthAndData(data, length, position)) {
                return false;
            }
        } else {
            if (first >= 0x80) {
                runningStatus = first;
                ++position;
            }
            const uint32_t dataBytes = dataBytesAfter.of[runningStatus];
            if (dataBytes == 0 || dataBytes > length - position) {
                return false;
            }
            position += dataBytes;
            scan.lastChannelTick = scan.tick;
            scan.hasChannelEvents = true;
        }
    }
    return scan.tick <= UINT32_MAX;
}

// The seconds to `endTick` under the map, summed as TTempoMap sums them: a stretch for each tick
// before `endTick` where map events lie, at the tempo after the events of the tick before.
class TSecondsSum {
public:
    TSecondsSum(long double factor, uint32_t endTick) : factor_(factor), endTick_(endTick) {}

    // Takes the map events in map order.
    void add(const TMapEvent& event) {
        if (event.tick >= endTick_) {
            return;
        }
        if (!any_ || event.tick != tick_) {
            seconds_ = seconds_ + (long double)uint64_t(event.tick - tick_) * factor_ * (tempo_ / 1000000.0L);
            tick_ = event.tick;
            any_ = true;
        }
        if (event.tempo != 0) {
            tempo_ = event.tempo;
        }
    }

    long double seconds() const {
        return seconds_ + (long double)uint64_t(endTick_ - tick_) * factor_ * (tempo_ / 1000000.0L);
    }

private:
    long double factor_;
    uint32_t endTick_;
    bool any_ = false;
    uint32_t tick_ = 0;
    uint32_t tempo_ = 500000;
    long double seconds_ = 0;
};

// Feeds the map events of every track to `sum` in map order: by tick, on a tie the earlier track
// first, in a track in its order. `runs` holds where each track's events start in `events`.
// Neighbouring runs are merged pairwise, round by round, each merge taking the earlier run's
// event on a tie: a few passes over the events, not a heap operation for each of them.
void mergeMap(std::vector<TMapEvent>& events, const std::vector<uint32_t>& runs, TSecondsSum& sum) {
    thread_local std::vector<TMapEvent> merged;
    thread_local std::vector<uint32_t> bounds;
    thread_local std::vector<uint32_t> nextBounds;
    bounds.assign(runs.begin(), runs.end());
    bounds.push_back(uint32_t(events.size()));
    merged.resize(events.size());
    const auto byTick = [](const TMapEvent& a, const TMapEvent& b) { return a.tick < b.tick; };
    while (bounds.size() > 2) {
        nextBounds.clear();
        std::size_t run = 0;
        for (; run + 2 < bounds.size(); run += 2) {
            nextBounds.push_back(bounds[run]);
            std::merge(events.begin() + bounds[run], events.begin() + bounds[run + 1],
                       events.begin() + bounds[run + 1], events.begin() + bounds[run + 2],
                       merged.begin() + bounds[run], byTick);
        }
        if (run + 1 < bounds.size()) {
            // An odd run out waits for the next round.
            nextBounds.push_back(bounds[run]);
            std::copy(events.begin() + bounds[run], events.begin() + bounds[run + 1],
                      merged.begin() + bounds[run]);
        }
        nextBounds.push_back(uint32_t(events.size()));
        events.swap(merged);
        bounds.swap(nextBounds);
    }
    for (const TMapEvent& event : events) {
        sum.add(event);
    }
    if (merged.capacity() > 65536) {
        merged = std::vector<TMapEvent>();
    }
}

// Where the Standard MIDI File starts: 0, or inside the "data" chunk of a RIFF RMID file.
bool midiStart(const uint8_t* data, std::size_t size, std::size_t& start) {
    start = 0;
    if (std::memcmp(data, "RIFF", 4) != 0) {
        return true;
    }
    if (size < 16 || std::memcmp(data + 8, "RMID", 4) != 0) {
        return false;
    }
    return riffMidiDataStart(data, size, start);
}

} // namespace

bool scanMidiPlayTime(const uint8_t* data, std::size_t size, long double& seconds) {
    std::size_t start = 0;
    if (size < 14 || !midiStart(data, size, start)) {
        return false;
    }
    const uint8_t* header = data + start;
    if (std::memcmp(header, "MThd", 4) != 0 || bigEndian32(header + 4) != 6) {
        return false;
    }
    const uint16_t level = bigEndian16(header + 8);
    const uint16_t trackCount = bigEndian16(header + 10);
    long double factor = 0;
    if (level > 1 || (level == 0 && trackCount > 1) ||
        !tickLengthFactor(int16_t(bigEndian16(header + 12)), factor)) {
        return false;
    }
    thread_local std::vector<TMapEvent> map;
    thread_local std::vector<uint32_t> runs;
    map.clear();
    runs.clear();
    bool hasChannelEvents = false;
    uint64_t latestTick = 0;
    bool laterTracksSetTempo = false;
    std::size_t chunk = start + 14;
    for (unsigned track = 0; track < trackCount; ++track) {
        if (chunk > size || size - chunk < 8 || std::memcmp(data + chunk, "MTrk", 4) != 0) {
            return false;
        }
        const uint32_t length = bigEndian32(data + chunk + 4);
        if (size - chunk - 8 < length) {
            return false;
        }
        runs.push_back(uint32_t(map.size()));
        TTrackScan scan;
        if (!scanTrack(data + chunk + 8, length, track == 0, map, scan)) {
            return false;
        }
        laterTracksSetTempo = laterTracksSetTempo || (track > 0 && runs.back() != map.size());
        if (scan.hasChannelEvents) {
            hasChannelEvents = true;
            latestTick = std::max(latestTick, scan.lastChannelTick);
        }
        chunk += 8 + std::size_t(length);
    }
    if (!hasChannelEvents) {
        seconds = 0;
        return true;
    }
    TSecondsSum sum(factor, uint32_t(latestTick));
    if (laterTracksSetTempo) {
        mergeMap(map, runs, sum);
    } else {
        for (const TMapEvent& event : map) {
            sum.add(event);
        }
    }
    seconds = sum.seconds();
    if (map.capacity() > 65536) {
        map = std::vector<TMapEvent>();
    }
    return true;
}
