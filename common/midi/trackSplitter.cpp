// The split of one track chunk into a meta stream and sixteen channel streams.
#include "midi/midiInternal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

using namespace midiInternal;

namespace {

// The growing per-stream areas into which one track chunk is split. They are reused for every
// track of a file and, per thread, from file to file, so loading costs few allocations; each
// stream is copied out at its exact size.
class TStreamAreas {
public:
    void start() {
        for (TArea& area : areas_) {
            area.used = 0;
            area.lastTick = 0;
        }
    }

    // Appends `count` event bytes to stream `stream` (-1 to 15) at absolute tick `tick`.
    void put(int stream, uint32_t tick, const uint8_t* bytes, std::size_t count) {
        TArea& area = areas_[std::size_t(stream + 1)];
        uint8_t* out = room(area, 5 + count);
        const unsigned deltaBytes = writeDelta(area, tick, out);
        std::memcpy(out + deltaBytes, bytes, count);
        area.used += deltaBytes + count;
    }

    // The same for a channel event of one status and one or two data bytes.
    void putChannelEvent(int channel, uint32_t tick, uint8_t status, uint8_t data1, uint8_t data2,
                         int dataBytes) {
        TArea& area = areas_[std::size_t(channel + 1)];
        uint8_t* out = room(area, 8);
        unsigned written = writeDelta(area, tick, out);
        out[written++] = status;
        out[written++] = data1;
        if (dataBytes == 2) {
            out[written++] = data2;
        }
        area.used += written;
    }

    uint32_t lastTick(int stream) const { return areas_[std::size_t(stream + 1)].lastTick; }

    // Direct access for a run of events written to one stream: `begin` hands out where the next
    // bytes go and the end of the room behind them, `end` takes back where the run stopped.
    void begin(int stream, uint8_t*& out, uint8_t*& limit, uint32_t& lastTick) const {
        const TArea& area = areas_[std::size_t(stream + 1)];
        out = area.bytes.get() + area.used;
        limit = area.bytes.get() + area.capacity;
        lastTick = area.lastTick;
    }
    void end(int stream, const uint8_t* out, uint32_t lastTick) {
        TArea& area = areas_[std::size_t(stream + 1)];
        area.used = std::size_t(out - area.bytes.get());
        area.lastTick = lastTick;
    }
    // Makes room for `count` more bytes in a stream whose run has been ended.
    void reserve(int stream, std::size_t count) { room(areas_[std::size_t(stream + 1)], count); }

    // Gives back what an unusually large track made an area take.
    void trim() {
        constexpr std::size_t keptCapacity = std::size_t(256) << 10;
        for (TArea& area : areas_) {
            if (area.capacity > keptCapacity) {
                area.bytes.reset();
                area.capacity = 0;
            }
            area.used = 0;
        }
    }

    void copyInto(TMidiTrack& track) const {
        for (int stream = -1; stream < 16; ++stream) {
            const TArea& area = areas_[std::size_t(stream + 1)];
            track.streams[stream].assign(area.bytes.get(), area.bytes.get() + area.used);
            track.streamLengths[stream] = uint32_t(area.used);
        }
    }

private:
    struct TArea {
        std::unique_ptr<uint8_t[]> bytes;
        std::size_t used = 0;
        std::size_t capacity = 0;
        uint32_t lastTick = 0;
    };

    static uint8_t* room(TArea& area, std::size_t count) {
        if (area.capacity - area.used < count) {
            grow(area, count);
        }
        return area.bytes.get() + area.used;
    }

    static void grow(TArea& area, std::size_t count) {
        const std::size_t capacity = std::max(area.used + count, area.capacity * 2 + 256);
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[capacity]);
        if (area.used > 0) {
            std::memcpy(bytes.get(), area.bytes.get(), area.used);
        }
        area.bytes = std::move(bytes);
        area.capacity = capacity;
    }

    static unsigned writeDelta(TArea& area, uint32_t tick, uint8_t* out) {
        const uint32_t delta = tick - area.lastTick;
        area.lastTick = tick;
        if (delta < 0x80) {
            out[0] = uint8_t(delta);
            return 1;
        }
        return encodeVarLen(delta, out);
    }

    std::array<TArea, 17> areas_;
};

class TTrackSplitter {
public:
    TTrackSplitter(TStreamAreas& areas, bool keepSysex) : areas_(areas), keepSysex_(keepSysex) {}

    // Splits one chunk; returns false for malformed event data.
    bool split(const uint8_t* data, uint32_t length, std::string& name) {
        areas_.start();
        uint32_t position = 0;
        uint32_t tick = 0;
        while (position < length) {
            if (length - position >= 8 && channelRun(data, length, position, tick)) {
                continue;
            }
            uint32_t delta = 0;
            if (!readQuantity(data, length, position, delta)) {
                return false;
            }
            tick += delta;
            if (position >= length) {
                break; // a last delta without an event: the chunk's end ends the track
            }
            const uint8_t first = data[position];
            bool endOfTrack = false;
            bool ok = false;
            if (first == 0xFF) {
                ok = metaEvent(data, length, position, tick, name, endOfTrack);
            } else if (first == 0xF0 || first == 0xF7) {
                ok = systemExclusiveEvent(data, length, position, tick);
            } else {
                ok = channelEvent(data, length, position, tick);
            }
            if (!ok) {
                return false;
            }
            if (endOfTrack) {
                break;
            }
        }
        return true;
    }

private:
    static constexpr int metaStream = -1;

    // Splits a run of channel events of the common shape: a delta of one or two bytes, a status
    // or running status with two data bytes (8n, 9n, An, Bn, En), and a channel that already has
    // its bank and program. Everything else (Cn and Dn, meta and system-exclusive events, a
    // channel's first events, anything malformed, the last bytes of the chunk) is left to the
    // general code. Only predicted branches depend on the bytes read, so the next event's place
    // follows from this one's without waiting for its bytes. The run keeps the state of the
    // channel it writes to in locals, so the byte stores cannot make the compiler reload it.
    // Returns whether it took at least one event.
    // Kept out of line: inlined into the general loop, its locals no longer fit in registers.
    [[gnu::noinline]] bool channelRun(const uint8_t* data, uint32_t length, uint32_t& positionOut,
                                      uint32_t& tickOut) {
        const uint8_t* const start = data + positionOut;
        const uint8_t* const stop = data + length - 8; // at least eight bytes from here to the end
        const uint8_t* event = start;
        uint32_t tick = tickOut;
        uint32_t runningStatus = runningStatus_;
        uint32_t readyChannels = 0; // bit n: channel n has its bank and program
        for (int channel = 0; channel < 16; ++channel) {
            readyChannels |= uint32_t(bankSeen_[channel] && programSeen_[channel]) << channel;
        }
        int channel = -1; // the channel whose state is in the locals below; -1 for none
        uint8_t* out = nullptr;
        uint8_t* limit = nullptr;
        uint32_t lastTick = 0;
        while (event <= stop) {
            uint32_t delta = event[0];
            const uint8_t* next = event + 1;
            if (delta >= 0x80) {
                if (event[1] >= 0x80) {
                    break;
                }
                delta = ((delta & 0x7F) << 7) | event[1];
                next = event + 2;
            }
            uint32_t status = *next;
            if (status >= 0x80) {
                ++next;
            } else {
                status = runningStatus; // the placeholder before any status included
            }
            if (!twoDataBytes(uint8_t(status))) {
                break; // Cn, Dn, meta, system exclusive, or no channel status yet
            }
            const int eventChannel = int(status & 0x0F);
            if (!(readyChannels >> eventChannel & 1)) {
                break;
            }
            if (eventChannel != channel) {
                if (channel >= 0) {
                    areas_.end(channel, out, lastTick);
                }
                channel = eventChannel;
                areas_.begin(channel, out, limit, lastTick);
            }
            if (limit - out < 8) {
                areas_.end(channel, out, lastTick);
                areas_.reserve(channel, 8);
                areas_.begin(channel, out, limit, lastTick);
            }
            tick += delta;
            const uint32_t channelDelta = tick - lastTick;
            lastTick = tick;
            if (channelDelta < 0x80) {
                *out++ = uint8_t(channelDelta);
            } else if (channelDelta < 0x4000) {
                out[0] = uint8_t(0x80 | (channelDelta >> 7));
                out[1] = uint8_t(channelDelta & 0x7F);
                out += 2;
            } else {
                out += encodeVarLen(channelDelta, out);
            }
            out[0] = uint8_t(status);
            out[1] = next[0];
            out[2] = next[1];
            out += 3;
            runningStatus = status;
            event = next + 2;
        }
        if (channel >= 0) {
            areas_.end(channel, out, lastTick);
        }
        runningStatus_ = uint8_t(runningStatus);
        positionOut = uint32_t(event - data);
        tickOut = tick;
        return event != start;
    }

    bool metaEvent(const uint8_t* data, uint32_t length, uint32_t& position, uint32_t tick, std::string& name,
                   bool& endOfTrack) {
        if (length - position < 2) {
            return false;
        }
        const uint32_t start = position;
        const uint8_t type = data[position + 1];
        if (type == 0x2F) {
            endOfTrack = true;
            return true;
        }
        position += 2;
        uint32_t dataLength = 0;
        if (!readVarLen(data, length, position, dataLength) || dataLength > length - position) {
            return false;
        }
        const uint32_t dataStart = position;
        position += dataLength;
        if (type == 0x03) {
            if (name.empty()) {
                name.assign(reinterpret_cast<const char*>(data + dataStart),
                            std::min<uint32_t>(dataLength, 255));
            }
            return true;
        }
        // A tempo is three bytes; the play time reads exactly those.
        if (type == 0x51 && dataLength != 3) {
            return false;
        }
        areas_.put(metaStream, tick, data + start, position - start);
        return true;
    }

    bool systemExclusiveEvent(const uint8_t* data, uint32_t length, uint32_t& position, uint32_t tick) {
        const uint32_t start = position;
        ++position;
        if (!skipLengthAndData(data, length, position)) {
            return false;
        }
        if (keepSysex_) {
            areas_.put(metaStream, tick, data + start, position - start);
        }
        return true;
    }

    bool channelEvent(const uint8_t* data, uint32_t length, uint32_t& position, uint32_t tick) {
        if (data[position] >= 0x80) {
            runningStatus_ = data[position];
            ++position;
        }
        // The placeholder status (a data byte before any status), FE and the system
        // common and real-time statuses are not events of a track.
        const int dataBytes = channelDataBytes(runningStatus_);
        if (dataBytes < 0 || uint32_t(dataBytes) > length - position) {
            return false;
        }
        const int channel = runningStatus_ & 0x0F;
        const uint8_t kind = runningStatus_ >> 4;
        if (kind == 0x9) {
            insertBankSelect(channel);
            insertProgramChange(channel);
        } else if (kind == 0xB && data[position] == 0) {
            bankSeen_[channel] = true;
        } else if (kind == 0xC) {
            programSeen_[channel] = true;
            insertBankSelect(channel);
        }
        areas_.putChannelEvent(channel, tick, runningStatus_, data[position],
                               dataBytes == 2 ? data[position + 1] : uint8_t(0), dataBytes);
        position += uint32_t(dataBytes);
        return true;
    }

    // Synthesizers start a channel on bank 0, program 0 only when told so; the inserted
    // events stand at the channel's previous event time.
    void insertBankSelect(int channel) {
        if (bankSeen_[channel]) {
            return;
        }
        const uint8_t bankSelect[3] = {uint8_t(0xB0 | channel), 0x00, 0x00};
        const uint32_t tick = areas_.lastTick(channel);
        areas_.put(channel, tick, bankSelect, 3);
        areas_.put(channel, tick, bankSelect, 3);
        bankSeen_[channel] = true;
    }

    void insertProgramChange(int channel) {
        if (programSeen_[channel]) {
            return;
        }
        const uint8_t programChange[2] = {uint8_t(0xC0 | channel), 0x00};
        areas_.put(channel, areas_.lastTick(channel), programChange, 2);
        programSeen_[channel] = true;
    }

    TStreamAreas& areas_;
    bool keepSysex_;
    uint8_t runningStatus_ = 0xFE;
    std::array<bool, 16> bankSeen_{};
    std::array<bool, 16> programSeen_{};
};

bool splitWithAreas(TStreamAreas& areas, const uint8_t* data, uint32_t length, bool keepSysex,
                    const std::string& path, TMidiProperties& properties, std::string& errorText) {
    if (length == 0) {
        errorText = fileText(path, "contains an empty track!");
        return false;
    }
    std::string name;
    TTrackSplitter splitter(areas, keepSysex);
    if (!splitter.split(data, length, name)) {
        errorText = corruptText(path);
        return false;
    }
    TMidiTrack& track = properties.tracks.emplace_back();
    track.name = std::move(name);
    areas.copyInto(track);
    for (int channel = 0; channel < 16; ++channel) {
        track.channels[std::size_t(channel)] = uint8_t(channel);
        if (!track.streams[channel].empty()) {
            ++properties.channelTrackCount;
        }
    }
    return true;
}

} // namespace

bool splitTrack(const uint8_t* data, uint32_t length, bool keepSysex, const std::string& path,
                TMidiProperties& properties, std::string& errorText) {
    TStreamAreas areas;
    try {
        return splitWithAreas(areas, data, length, keepSysex, path, properties, errorText);
    } catch (const std::bad_alloc&) {
        errorText = outOfMemoryText;
        return false;
    }
}

namespace midiInternal {

namespace {
// Kept from load to load on this thread, like the reader's file buffer.
thread_local TStreamAreas reusedAreas;
} // namespace

bool splitTrackInReusedAreas(const uint8_t* data, uint32_t length, bool keepSysex, const std::string& path,
                             TMidiProperties& properties, std::string& errorText) {
    return splitWithAreas(reusedAreas, data, length, keepSysex, path, properties, errorText);
}

void trimReusedAreas() {
    reusedAreas.trim();
}

} // namespace midiInternal
