// The tempo events of every track gathered into the first track's meta stream, which thereby
// becomes the tempo map of the whole file.
#include "midi/midiInternal.h"

#include <functional>
#include <new>
#include <queue>
#include <utility>
#include <vector>

using namespace midiInternal;

namespace {

// One event of a meta stream: its absolute tick and where its bytes (without the delta) lie.
struct TMetaEvent {
    // The absolute tick, the sum of all deltas so far, summed in uint32_t arithmetic.
    uint32_t tick;
    // Offset of the event's first byte (FF, F0 or F7); the event's bytes are [start, end).
    uint32_t start;
    uint32_t end;
    bool isTempo;
};

// Reads the events of a meta stream as the reader wrote it (meta and system-exclusive events).
bool readMetaEvents(const std::vector<uint8_t>& stream, std::vector<TMetaEvent>& events) {
    // Appends to `events`. A stream that fails may leave the vector partly filled.
    const uint8_t* data = stream.data();
    const uint32_t length = uint32_t(stream.size());
    uint32_t position = 0;
    uint32_t tick = 0;
    while (position < length) {
        uint32_t delta = 0;
        // A delta that is not followed by an event fails here.
        if (!readVarLen(data, length, position, delta) || position >= length) {
            return false;
        }
        tick += delta;
        const uint32_t start = position;
        bool isTempo = false;
        if (data[position] == 0xFF) {
            if (length - position < 2) {
                return false;
            }
            isTempo = data[position + 1] == 0x51;
            position += 2;
        } else if (data[position] == 0xF0 || data[position] == 0xF7) {
            ++position;
        } else {
            return false;
        }
        if (!skipLengthAndData(data, length, position)) {
            return false;
        }
        events.push_back({tick, start, position, isTempo});
    }
    return true;
}

// Five bytes suffice for the delta, because seven bits per byte cover 32 bits in five bytes.
void appendEvent(std::vector<uint8_t>& target, uint32_t delta, const uint8_t* bytes, std::size_t count) {
    uint8_t deltaBytes[5];
    const unsigned deltaCount = encodeVarLen(delta, deltaBytes);
    target.insert(target.end(), deltaBytes, deltaBytes + deltaCount);
    target.insert(target.end(), bytes, bytes + count);
}

} // namespace

// Walks a whole track chunk, including channel events with running status, to the first meta event
// of `metaType`. `found` gets its absolute tick, its own delta, where that delta starts and where
// its length field starts. False on malformed data, on not finding the type, or on reaching an
// end-of-track first.
bool findMetaEvent(const uint8_t* stream, uint32_t length, uint8_t metaType, TMidiEventPosition& found) {
    uint32_t position = 0;
    uint32_t tick = 0;
    uint8_t runningStatus = 0xFE;
    while (position < length) {
        const uint32_t deltaPosition = position;
        uint32_t delta = 0;
        if (!readVarLen(stream, length, position, delta) || position >= length) {
            return false;
        }
        tick += delta;
        const uint8_t first = stream[position];
        if (first == 0xFF) {
            if (length - position < 2) {
                return false;
            }
            const uint8_t type = stream[position + 1];
            position += 2;
            if (type == metaType) {
                found = {tick, delta, deltaPosition, position};
                return true;
            }
            // An end-of-track (2F) ends the search, unless 2F is itself the type asked for,
            // because that case is matched just above.
            if (type == 0x2F || !skipLengthAndData(stream, length, position)) {
                return false;
            }
        } else if (first == 0xF0 || first == 0xF7) {
            ++position;
            if (!skipLengthAndData(stream, length, position)) {
                return false;
            }
        } else {
            if (first >= 0x80) {
                runningStatus = first;
                ++position;
            }
            const int dataBytes = channelDataBytes(runningStatus);
            if (dataBytes < 0 || uint32_t(dataBytes) > length - position) {
                return false;
            }
            position += uint32_t(dataBytes);
        }
    }
    return false;
}

bool mergeTempoEvents(TMidiProperties& properties, std::string& errorText) {
    // Set before any work, so this text is what stands on every false return below.
    errorText = outOfMemoryText;
    std::vector<TMidiTrack>& tracks = properties.tracks;
    if (tracks.size() < 2) {
        return true;
    }
    try {
        // Each track offers its events in stream order: the first track all of its meta events,
        // the later ones their tempo events. The merge always takes the earliest offered event,
        // the first track in list order on a tie.
        std::vector<std::vector<TMetaEvent>> offered(tracks.size());
        std::size_t tempoCount = 0;
        for (std::size_t index = 0; index < tracks.size(); ++index) {
            std::vector<TMetaEvent> events;
            if (!readMetaEvents(tracks[index].streams[-1], events)) {
                return false;
            }
            if (index == 0) {
                offered[0] = std::move(events);
                continue;
            }
            for (const TMetaEvent& event : events) {
                if (event.isTempo) {
                    offered[index].push_back(event);
                }
            }
            // Counts only the later tracks' tempo events; the first track's events are merged
            // whatever they are.
            tempoCount += offered[index].size();
        }
        // With no tempo events outside the first track, every stream stays untouched.
        if (tempoCount == 0) {
            return true;
        }
        properties.tempoMoved = true;

        using TCandidate = std::pair<uint32_t, std::size_t>; // tick, track index
        // A min-heap on (tick, track index): ties on tick go to the lower index, e.g. (100, 0)
        // comes out before (100, 2). It holds at most one event per track, so each track's own
        // order is kept.
        std::priority_queue<TCandidate, std::vector<TCandidate>, std::greater<TCandidate>> candidates;
        std::vector<std::size_t> next(tracks.size(), 0);
        for (std::size_t index = 0; index < tracks.size(); ++index) {
            if (!offered[index].empty()) {
                candidates.push({offered[index][0].tick, index});
            }
        }
        std::vector<uint8_t> merged;
        // A size estimate only; the vector grows past it if needed.
        merged.reserve(tracks[0].streams[-1].size() + 10 * tempoCount);
        uint32_t previousTick = 0;
        while (!candidates.empty()) {
            const std::size_t index = candidates.top().second;
            candidates.pop();
            const TMetaEvent& event = offered[index][next[index]];
            const std::vector<uint8_t>& source = tracks[index].streams[-1];
            // Ticks come out in rising order as long as each track's own ticks rise, so the deltas
            // are the gaps between merged events. For example, ticks 0, 96, 96, 480 give deltas 0,
            // 96, 0, 384.
            appendEvent(merged, event.tick - previousTick, source.data() + event.start,
                        event.end - event.start);
            previousTick = event.tick;
            // The next event of the same track is offered only after its predecessor is taken.
            if (++next[index] < offered[index].size()) {
                candidates.push({offered[index][next[index]].tick, index});
            }
        }

        // The later tracks keep their other meta events at their own ticks.
        for (std::size_t index = 1; index < tracks.size(); ++index) {
            // Tracks without tempo events keep their meta stream byte for byte.
            if (offered[index].empty()) {
                continue;
            }
            std::vector<TMetaEvent> events;
            std::vector<uint8_t>& stream = tracks[index].streams[-1];
            // The same stream read without fault in the first loop and has not changed since, so
            // the result is not checked again.
            readMetaEvents(stream, events);
            // These streams are rebuilt only after the merge, because the merge copies bytes
            // through offsets into them.
            std::vector<uint8_t> kept;
            uint32_t keptTick = 0;
            for (const TMetaEvent& event : events) {
                if (!event.isTempo) {
                    // Deltas are recomputed against the previous kept event, so a removed tempo's
                    // gap folds into the next delta. For example, text at 0, tempo at 240 and a
                    // marker at 480 give deltas 0 and 480.
                    appendEvent(kept, event.tick - keptTick, stream.data() + event.start,
                                event.end - event.start);
                    keptTick = event.tick;
                }
            }
            kept.shrink_to_fit();
            stream = std::move(kept);
            // The stored length must follow the new stream size.
            tracks[index].streamLengths[-1] = uint32_t(stream.size());
        }
        merged.shrink_to_fit();
        // The first track's stream is replaced only now, since the merge read its bytes through
        // `offered[0]`.
        tracks[0].streams[-1] = std::move(merged);
        tracks[0].streamLengths[-1] = uint32_t(tracks[0].streams[-1].size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
