// The play time: every channel stream walked to its last event, whose tick the tempo map turns
// into seconds.
#include "midi/midiInternal.h"
#include "midi/tempoMap.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

using namespace midiInternal;

namespace {

// Bytes of a channel event with this status (status and data), or 0 for a status that is not a
// channel event.
constexpr TChannelEventBytes<1> eventSizes;

// The walk of one channel stream to its end, which is all the play time needs of it: the tick of
// its last event and whether that event's delta was 0.
struct TStreamScan {
    const uint8_t* next = nullptr; // the next event's delta
    const uint8_t* end = nullptr;
    uint64_t tick = 0; // 64 bits wide since the deltas may pass 2^32 - 1
    uint32_t delta = 0;
    bool failed = false;
};

// One event of the common shape (a delta of one or two bytes, a status 8n, 9n, An, Bn or En with
// two data bytes) when at least eight bytes are left; false, with nothing read, for any other
// event. Only branches, which the processor predicts, depend on the bytes read: the next
// event's place follows from this one's without waiting for its bytes.
inline bool quickStep(TStreamScan& scan) {
    const uint8_t* event = scan.next;
    uint32_t delta = event[0];
    uint32_t status = 0;
    if (delta < 0x80) {
        status = event[1];
        event += 1;
    } else {
        const uint32_t second = event[1];
        if (second >= 0x80) {
            return false;
        }
        delta = ((delta & 0x7F) << 7) | second;
        status = event[2];
        event += 2;
    }
    if (!twoDataBytes(uint8_t(status))) {
        return false;
    }
    scan.tick += delta;
    scan.delta = delta;
    scan.next = event + 3;
    return true;
}

// One event of any shape, each read checked against the stream's end.
TStreamScan carefulStep(TStreamScan scan) {
    const uint32_t length = uint32_t(scan.end - scan.next);
    uint32_t position = 0;
    uint32_t delta = 0;
    uint32_t size = 0;
    if (readQuantity(scan.next, length, position, delta) && position < length) {
        size = eventSizes.of[scan.next[position]];
    }
    if (size == 0 || size > length - position) {
        scan.failed = true;
        scan.next = scan.end;
        return scan;
    }
    scan.tick += delta;
    scan.delta = delta;
    scan.next += position + size;
    return scan;
}

inline void step(TStreamScan& scan) {
    if (scan.end - scan.next < 8 || !quickStep(scan)) {
        scan = carefulStep(scan);
    }
}

TStreamScan finished(TStreamScan scan) {
    while (scan.next != scan.end) {
        step(scan);
    }
    return scan;
}

// Walks all streams, two side by side: each event's position waits on the bytes of the one
// before, and two such chains keep the processor busier than one. A lane whose stream has
// fewer than eight bytes left finishes it and takes the next stream.
void scanStreams(std::vector<TStreamScan>& scans) {
    const std::size_t count = scans.size();
    std::size_t pending = 0;
    std::size_t indexA = count; // count: the lane is empty
    std::size_t indexB = count;
    TStreamScan a; // local copies stay in registers; the stream bytes may alias `scans`
    TStreamScan b;
    while (true) {
        while (a.end - a.next >= 8 && b.end - b.next >= 8) {
            step(a);
            step(b);
        }
        if (a.end - a.next < 8) {
            if (indexA < count) {
                scans[indexA] = finished(a);
            }
            indexA = pending < count ? pending++ : count;
            a = indexA < count ? scans[indexA] : TStreamScan();
        }
        if (b.end - b.next < 8) {
            if (indexB < count) {
                scans[indexB] = finished(b);
            }
            indexB = pending < count ? pending++ : count;
            b = indexB < count ? scans[indexB] : TStreamScan();
        }
        if (indexA == count || indexB == count) {
            // Nothing left to take: the other lane finishes alone.
            if (indexA < count) {
                scans[indexA] = finished(a);
            }
            if (indexB < count) {
                scans[indexB] = finished(b);
            }
            return;
        }
    }
}

} // namespace

long double midiPlayTime(const TMidiProperties& properties, std::string& errorText) {
    long double factor = 0;
    if (!tickLengthFactor(properties.division, factor)) {
        throw std::domain_error("division by zero");
    }
    const uint8_t* map = nullptr;
    uint32_t mapLength = 0;
    if (!properties.tracks.empty()) {
        map = properties.tracks[0].streams[-1].data();
        mapLength = uint32_t(properties.tracks[0].streams[-1].size());
    }
    // Kept from call to call on this thread; what an unusually long map took is given back.
    thread_local std::vector<TMapPoint> points;
    thread_local std::vector<TStreamScan> scans;
    struct TTrimBuffers {
        ~TTrimBuffers() {
            if (points.capacity() > 4096) {
                points = std::vector<TMapPoint>();
            }
            if (scans.capacity() > 4096) {
                scans = std::vector<TStreamScan>();
            }
        }
    } const trimBuffers;
    const TTempoMap tempoMap(map, mapLength, factor, points);
    scans.clear();
    for (const TMidiTrack& track : properties.tracks) {
        for (int channel = 0; channel < 16; ++channel) {
            const std::vector<uint8_t>& stream = track.streams[channel];
            if (!stream.empty()) {
                TStreamScan& scan = scans.emplace_back();
                scan.next = stream.data();
                scan.end = stream.data() + uint32_t(stream.size());
            }
        }
    }
    scanStreams(scans);

    // The streams in order; the first that cannot be walked ends the play time there.
    long double result = 0;
    const bool walked = !scans.empty();
    std::size_t index = 0;
    for (const TMidiTrack& track : properties.tracks) {
        for (int channel = 0; channel < 16; ++channel) {
            const std::vector<uint8_t>& stream = track.streams[channel];
            if (stream.empty()) {
                continue;
            }
            const TStreamScan& scan = scans[index++];
            if (scan.failed) {
                errorText = garbledText;
                return result;
            }
            long double time = 0;
            if (tempoMap.wrapped() || scan.tick > UINT32_MAX) {
                // Ticks that wrap around: the walk along the map gives the time.
                time = channelStreamTime(stream, map, mapLength, factor, errorText);
                if (!errorText.empty()) {
                    return result;
                }
            } else if (tempoMap.fails(uint32_t(scan.tick), scan.delta == 0)) {
                errorText = garbledText;
                return result;
            } else {
                time = tempoMap.seconds(uint32_t(scan.tick));
            }
            result = std::max(result, time);
        }
    }
    if (walked) {
        errorText.clear();
    }
    return result;
}
