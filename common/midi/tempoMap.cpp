#include "midi/tempoMap.h"

#include "midi/midiInternal.h"

#include <algorithm>

namespace midiInternal {

namespace {

// The position in the tempo map of one channel-stream walk.
struct TTempoCursor {
    uint32_t position = 0;
    uint32_t lastTick = 0; // tick of the last consumed map event
    uint32_t tempo = 500000;
    bool hasNext = false; // an unconsumed map event lies at nextTick
    uint32_t nextTick = 0;
    bool exhausted = false; // every map event is consumed
};

// Reads one tempo map event after its delta: a tempo event sets `tempo`; other meta and
// system-exclusive events and FE are passed over. Fails on unreadable data and on a tempo of 0.
bool readMapEvent(const uint8_t* map, uint32_t mapLength, uint32_t& position, uint32_t& tempo) {
    if (position >= mapLength) {
        return false;
    }
    const uint8_t first = map[position];
    if (first == 0xFF) {
        if (mapLength - position < 2) {
            return false;
        }
        const uint8_t type = map[position + 1];
        position += 2;
        uint32_t dataLength = 0;
        if (!readVarLen(map, mapLength, position, dataLength) || dataLength > mapLength - position) {
            return false;
        }
        if (type == 0x51) {
            if (dataLength < 3) {
                return false;
            }
            tempo = (uint32_t(map[position]) << 16) | (uint32_t(map[position + 1]) << 8) | map[position + 2];
            if (tempo == 0) {
                return false;
            }
        }
        position += dataLength;
        return true;
    }
    if (first == 0xF0 || first == 0xF7) {
        ++position;
        return skipLengthAndData(map, mapLength, position);
    }
    if (first == 0xFE) {
        ++position;
        return true;
    }
    return false;
}

// Consumes the map events up to and including tick `limit`. Fails on unreadable map data
// and on a tempo of 0.
bool advanceCursor(const uint8_t* map, uint32_t mapLength, TTempoCursor& cursor, uint32_t limit) {
    cursor.hasNext = false;
    while (cursor.position < mapLength) {
        uint32_t position = cursor.position;
        uint32_t delta = 0;
        if (!readQuantity(map, mapLength, position, delta)) {
            return false;
        }
        const uint32_t tick = cursor.lastTick + delta;
        if (tick > limit) {
            cursor.hasNext = true;
            cursor.nextTick = tick;
            return true;
        }
        cursor.lastTick = tick;
        if (!readMapEvent(map, mapLength, position, cursor.tempo)) {
            return false;
        }
        cursor.position = position;
    }
    cursor.exhausted = true;
    return true;
}

// The time of one channel stream under the tempo map. Ticks are counted whole while the tempo
// holds and turned into seconds when it changes: one multiplication per tempo change, not per event.
class TTempoWalk {
public:
    TTempoWalk(const uint8_t* map, uint32_t mapLength, long double factor)
        : map_(map), mapLength_(mapLength), factor_(factor) {}

    // Adds the ticks from `from` to `to`; false when the map cannot be read.
    bool segment(uint32_t from, uint32_t to) {
        if (!advance(from)) {
            return false;
        }
        while (cursor_.hasNext && from < cursor_.nextTick && cursor_.nextTick < to) {
            pendingTicks_ += cursor_.nextTick - from;
            from = cursor_.nextTick;
            // The change at `from` governs the ticks from `from` on.
            if (!advance(from)) {
                return false;
            }
        }
        pendingTicks_ += uint32_t(to - from);
        return true;
    }

    long double seconds() {
        flush();
        return seconds_;
    }

private:
    bool advance(uint32_t limit) {
        // Nothing to consume: the next map event lies beyond the limit, or the map is done.
        if (cursor_.hasNext ? cursor_.nextTick > limit : cursor_.exhausted) {
            return true;
        }
        flush();
        return advanceCursor(map_, mapLength_, cursor_, limit);
    }

    void flush() {
        seconds_ += (long double)pendingTicks_ * factor_ * (cursor_.tempo / 1000000.0L);
        pendingTicks_ = 0;
    }

    const uint8_t* map_;
    uint32_t mapLength_;
    long double factor_;
    TTempoCursor cursor_;
    uint64_t pendingTicks_ = 0; // ticks at the cursor's tempo not yet in seconds_
    long double seconds_ = 0;
};

} // namespace

bool tickLengthFactor(int16_t division, long double& factor) {
    if (division > 0) {
        factor = 1.0L / division;
        return true;
    }
    const uint16_t word = uint16_t(division);
    const int framesPerSecond = -int(int8_t(uint8_t(word >> 8)));
    const int ticksPerFrame = word & 0xFF;
    const int divisor = framesPerSecond * ticksPerFrame;
    if (divisor == 0) {
        return false;
    }
    factor = 2.0L / divisor;
    return true;
}

long double channelStreamTime(const std::vector<uint8_t>& stream, const uint8_t* map, uint32_t mapLength,
                              long double factor, std::string& errorText) {
    errorText = garbledText;
    const uint8_t* data = stream.data();
    const uint32_t length = uint32_t(stream.size());
    TTempoWalk walk(map, mapLength, factor);
    uint32_t position = 0;
    uint32_t tick = 0;
    while (position < length) {
        uint32_t delta = 0;
        if (!readQuantity(data, length, position, delta) || !walk.segment(tick, tick + delta)) {
            return walk.seconds();
        }
        tick += delta;
        if (position >= length) {
            return walk.seconds();
        }
        const int dataBytes = channelDataBytes(data[position]);
        if (dataBytes < 0 || uint32_t(dataBytes) >= length - position) {
            return walk.seconds();
        }
        position += 1 + uint32_t(dataBytes);
    }
    errorText.clear();
    return walk.seconds();
}

TTempoMap::TTempoMap(const uint8_t* map, uint32_t mapLength, long double factor,
                     std::vector<TMapPoint>& points)
    : factor_(factor), points_(points) {
    points_.clear();
    read(map, mapLength);
}

long double TTempoMap::seconds(uint32_t endTick) const {
    // The last map tick before endTick; map events at endTick change nothing before it.
    const auto after =
        std::lower_bound(points_.begin(), points_.end(), endTick,
                         [](const TMapPoint& point, uint32_t tick) { return point.tick < tick; });
    uint32_t tick = 0;
    uint32_t tempo = 500000;
    long double seconds = 0;
    if (after != points_.begin()) {
        const TMapPoint& point = *(after - 1);
        tick = point.tick;
        tempo = point.tempo;
        seconds = point.seconds;
    }
    return seconds + (long double)uint64_t(endTick - tick) * factor_ * (tempo / 1000000.0L);
}

void TTempoMap::read(const uint8_t* map, uint32_t mapLength) {
    uint32_t position = 0;
    uint32_t tick = 0; // tick of the last event read
    uint32_t tempo = 500000;
    while (position < mapLength) {
        uint32_t delta = 0;
        if (!readQuantity(map, mapLength, position, delta)) {
            // Read once the events before it are consumed; tick 0 always is.
            fail(tick);
            return;
        }
        if (delta > UINT32_MAX - tick) {
            wrapped_ = true;
            return;
        }
        tick += delta;
        if (points_.empty() || points_.back().tick != tick) {
            const uint32_t from = points_.empty() ? 0 : points_.back().tick;
            const long double before = points_.empty() ? 0.0L : points_.back().seconds;
            points_.push_back(
                {tick, tempo, before + (long double)uint64_t(tick - from) * factor_ * (tempo / 1000000.0L)});
        }
        if (!readMapEvent(map, mapLength, position, tempo)) {
            fail(tick);
            return;
        }
        points_.back().tempo = tempo;
    }
}

void TTempoMap::fail(uint32_t tick) {
    failed_ = true;
    failTick_ = tick;
}

} // namespace midiInternal
