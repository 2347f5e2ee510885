#pragma once
// The tempo map (the first track's meta stream) turned into seconds: read once for all channel
// streams, or walked along one stream when its ticks pass 2^32 - 1. Used only inside midi/.

#include <cstdint>
#include <string>
#include <vector>

namespace midiInternal {

// The length in seconds of one tick at a tempo of one second per quarter note, from the header's
// division word: 1 / ticks per quarter, or 2 / (frames per second x ticks per frame) for SMPTE
// time, which so scales with the tempo like metrical time. False when that divisor is 0.
bool tickLengthFactor(int16_t division, long double& factor);

// A tick of the tempo map: the tempo after its events and the seconds from tick 0 to it.
struct TMapPoint {
    uint32_t tick;
    uint32_t tempo;
    long double seconds;
};

// The tempo map read once for all channel streams: the seconds reached at each tick where map
// events lie. The sums are made in the order and with the operands of a walk along the map
// (one product per stretch between two such ticks), so every stream's time is the same to the
// last bit as channelStreamTime would give.
class TTempoMap {
public:
    // `factor` is the length of one tick at a tempo of one second per quarter note; `points`
    // is the caller's storage, kept from map to map.
    TTempoMap(const uint8_t* map, uint32_t mapLength, long double factor, std::vector<TMapPoint>& points);

    // True when a tick of the map passed 2^32 - 1; the map is then walked stream by stream.
    bool wrapped() const { return wrapped_; }

    // Whether a walk to `endTick` fails on the map. The walk reads every map event before
    // `endTick`, and those at `endTick` when the stream's last delta is 0 (its last event then
    // starts at `endTick`), plus the delta of the event after those.
    bool fails(uint32_t endTick, bool lastDeltaZero) const {
        return failed_ && (failTick_ < endTick || (failTick_ == endTick && lastDeltaZero));
    }

    long double seconds(uint32_t endTick) const;

private:
    void read(const uint8_t* map, uint32_t mapLength);
    void fail(uint32_t tick);

    long double factor_;
    std::vector<TMapPoint>& points_;
    bool wrapped_ = false;
    bool failed_ = false;
    uint32_t failTick_ = 0;
};

// Time of the last event of one channel stream, walked along the map; `errorText` holds
// "garbled MIDI data!" when the stream or the map cannot be read, and is emptied otherwise.
long double channelStreamTime(const std::vector<uint8_t>& stream, const uint8_t* map, uint32_t mapLength,
                              long double factor, std::string& errorText);

} // namespace midiInternal
