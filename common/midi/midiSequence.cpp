#include "midi/midiSequence.h"

#include <algorithm>

namespace {

struct TTempoChange {
    std::uint32_t tick;
    std::uint32_t tempo; // microseconds per quarter note
};

// Reads FF 51 events from the tempo map; other meta and system-exclusive events are skipped.
bool readTempoMap(const std::vector<std::uint8_t>& map, std::vector<TTempoChange>& changes) {
    const std::uint8_t* data = map.data();
    const auto length = static_cast<std::uint32_t>(map.size());
    std::uint32_t position = 0, tick = 0;
    while (position < length) {
        std::uint32_t delta = 0;
        if (!readVarLen(data, length, position, delta))
            return false;
        tick += delta;
        if (position >= length)
            return false;
        const std::uint8_t status = data[position];
        if (status == 0xFF) {
            if (position + 2 > length)
                return false;
            const std::uint8_t type = data[position + 1];
            position += 2;
            std::uint32_t size = 0;
            if (!readVarLen(data, length, position, size) || size > length - position)
                return false;
            if (type == 0x51 && size >= 3) {
                const std::uint32_t tempo =
                    (data[position] << 16) | (data[position + 1] << 8) | data[position + 2];
                if (tempo == 0)
                    return false;
                changes.push_back({tick, tempo});
            }
            position += size;
        } else if (status == 0xF0 || status == 0xF7) {
            ++position;
            std::uint32_t size = 0;
            if (!readVarLen(data, length, position, size) || size > length - position)
                return false;
            position += size;
        } else {
            return false;
        }
    }
    return true;
}

// Converts absolute ticks to seconds along the tempo map; ticks must be asked for in rising order.
class TTickClock {
public:
    TTickClock(std::vector<TTempoChange> changes, long double secondsPerTickAtMicrosecond)
        : changes(std::move(changes)), factor(secondsPerTickAtMicrosecond) {}
    void restart() {
        next = 0;
        baseTick = 0;
        baseSeconds = 0;
        tempo = 500000;
    }
    double seconds(std::uint32_t tick) {
        while (next < changes.size() && changes[next].tick <= tick) {
            baseSeconds += static_cast<long double>(changes[next].tick - baseTick) * factor * tempo;
            baseTick = changes[next].tick;
            tempo = changes[next].tempo;
            ++next;
        }
        return static_cast<double>(baseSeconds + static_cast<long double>(tick - baseTick) * factor * tempo);
    }

private:
    std::vector<TTempoChange> changes;
    long double factor;
    std::size_t next = 0;
    std::uint32_t baseTick = 0;
    long double baseSeconds = 0;
    long double tempo = 500000;
};

int dataBytes(std::uint8_t status) {
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
        return 1;
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0:
    case 0xE0:
        return 2;
    default:
        return -1;
    }
}

} // namespace

bool buildMidiSequence(const TMidiProperties& properties, TMidiSequence& sequence, std::string& error) {
    sequence = {};
    // Seconds of one tick at a tempo of one microsecond per quarter; SMPTE time scales with
    // the tempo the same way, so that the default tempo gives exactly frames x subframes per second.
    long double factor;
    if (properties.division > 0) {
        factor = 1.0L / properties.division / 1000000.0L;
    } else {
        const int framesPerSecond = -static_cast<std::int8_t>((properties.division >> 8) & 0xFF);
        const int ticksPerFrame = properties.division & 0xFF;
        if (framesPerSecond * ticksPerFrame == 0) {
            error = "the file's time division is zero";
            return false;
        }
        factor = 2.0L / (framesPerSecond * ticksPerFrame) / 1000000.0L;
    }
    std::vector<TTempoChange> changes;
    if (!properties.tracks.empty() && !readTempoMap(properties.tracks.front().streams[-1], changes)) {
        error = "garbled tempo map";
        return false;
    }
    TTickClock clock(std::move(changes), factor);

    for (const TMidiTrack& track : properties.tracks) {
        if (sequence.trackName.empty())
            sequence.trackName = track.name;
        for (int channel = 0; channel < 16; ++channel) {
            const std::vector<std::uint8_t>& stream = track.streams[channel];
            const auto length = static_cast<std::uint32_t>(stream.size());
            std::uint32_t position = 0, tick = 0;
            clock.restart();
            while (position < length) {
                std::uint32_t delta = 0;
                if (!readVarLen(stream.data(), length, position, delta) || position >= length) {
                    error = "garbled MIDI data";
                    return false;
                }
                tick += delta;
                const std::uint8_t status = stream[position++];
                const int count = dataBytes(status);
                if (count < 0 || position + count > length) {
                    error = "garbled MIDI data";
                    return false;
                }
                TTimedMidiEvent event;
                event.seconds = clock.seconds(tick);
                event.status = status;
                event.data1 = stream[position] & 0x7F;
                event.data2 = count == 2 ? stream[position + 1] & 0x7F : 0;
                position += count;
                sequence.events.push_back(event);
                sequence.lastEventSeconds = std::max(sequence.lastEventSeconds, event.seconds);
            }
        }
    }
    std::stable_sort(
        sequence.events.begin(), sequence.events.end(),
        [](const TTimedMidiEvent& a, const TTimedMidiEvent& b) { return a.seconds < b.seconds; });
    return true;
}
