#include "midi/midiUnit.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <queue>
#include <stdexcept>

namespace {

const char* const outOfMemoryText = "out of memory!";
const char* const garbledText = "garbled MIDI data!";

std::string fileText(const std::string& path, const char* what) {
    return "file \n\n" + path + "\n\n" + what;
}
std::string unexpectedEndText(const std::string& path) {
    return "unexpected end of file \n\n" + path;
}
// One text for every kind of malformed event data inside a track chunk.
std::string corruptText(const std::string& path) {
    return fileText(path, "is corrupt!");
}

uint32_t bigEndian32(const uint8_t* bytes) {
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
}
uint16_t bigEndian16(const uint8_t* bytes) {
    return uint16_t((bytes[0] << 8) | bytes[1]);
}
uint32_t littleEndian32(const uint8_t* bytes) {
    return (uint32_t(bytes[3]) << 24) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[1]) << 8) | bytes[0];
}

// Data bytes that follow a channel status, or -1 for a status that is not a channel event.
int channelDataBytes(uint8_t status) {
    switch (status >> 4) {
    case 0x8:
    case 0x9:
    case 0xA:
    case 0xB:
    case 0xE:
        return 2;
    case 0xC:
    case 0xD:
        return 1;
    default:
        return -1;
    }
}

// 1 when a status byte takes two data bytes (8n, 9n, An, Bn and En), else 0 (Cn, Dn, data
// bytes and the system statuses); one shift of a constant.
inline uint32_t twoDataBytes(uint8_t status) {
    return (0x4F00u >> (status >> 4)) & 1;
}

// readVarLen with the common one-byte quantity read in line.
inline bool readQuantity(const uint8_t* data, uint32_t length, uint32_t& position, uint32_t& value) {
    if (position < length && data[position] < 0x80) {
        value = data[position++];
        return true;
    }
    return readVarLen(data, length, position, value);
}

// Encodes a quantity; returns the number of bytes (1 to 5) written to `out`.
unsigned encodeVarLen(uint32_t value, uint8_t* out) {
    if (value < 0x80) {
        out[0] = uint8_t(value);
        return 1;
    }
    if (value < 0x4000) {
        out[0] = uint8_t(0x80 | (value >> 7));
        out[1] = uint8_t(value & 0x7F);
        return 2;
    }
    uint8_t groups[5];
    unsigned count = 0;
    do {
        groups[count++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    for (unsigned i = 0; i < count; ++i) {
        out[i] = groups[count - 1 - i] | (i + 1 < count ? 0x80 : 0x00);
    }
    return count;
}

// Skips the length and data of a meta (after its type byte) or system-exclusive event (after its
// status). Fails when the length cannot be read or the data runs past `length`.
bool skipLengthAndData(const uint8_t* data, uint32_t length, uint32_t& position) {
    uint32_t dataLength = 0;
    if (!readVarLen(data, length, position, dataLength) || dataLength > length - position) {
        return false;
    }
    position += dataLength;
    return true;
}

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

class TTrimAreasOnExit {
public:
    explicit TTrimAreasOnExit(TStreamAreas& areas) : areas_(areas) {}
    ~TTrimAreasOnExit() { areas_.trim(); }
    TTrimAreasOnExit(const TTrimAreasOnExit&) = delete;
    TTrimAreasOnExit& operator=(const TTrimAreasOnExit&) = delete;

private:
    TStreamAreas& areas_;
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

// One event of a meta stream: its absolute tick and where its bytes (without the delta) lie.
struct TMetaEvent {
    uint32_t tick;
    uint32_t start;
    uint32_t end;
    bool isTempo;
};

// Reads the events of a meta stream as the reader wrote it (meta and system-exclusive events).
bool readMetaEvents(const std::vector<uint8_t>& stream, std::vector<TMetaEvent>& events) {
    const uint8_t* data = stream.data();
    const uint32_t length = uint32_t(stream.size());
    uint32_t position = 0;
    uint32_t tick = 0;
    while (position < length) {
        uint32_t delta = 0;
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

void appendEvent(std::vector<uint8_t>& target, uint32_t delta, const uint8_t* bytes, std::size_t count) {
    uint8_t deltaBytes[5];
    const unsigned deltaCount = encodeVarLen(delta, deltaBytes);
    target.insert(target.end(), deltaBytes, deltaBytes + deltaCount);
    target.insert(target.end(), bytes, bytes + count);
}

// Memory kept by one thread from one load to the next, so that loading a folder of songs does
// not map and unmap fresh pages for every file. What an unusually large file took is given back.
class TReusedBuffer {
public:
    uint8_t* take(std::size_t size) {
        if (size > capacity_) {
            bytes_.reset();
            capacity_ = 0;
            bytes_.reset(new uint8_t[size]);
            capacity_ = size;
        }
        return bytes_.get();
    }
    void trim() {
        if (capacity_ > keptCapacity) {
            bytes_.reset();
            capacity_ = 0;
        }
    }

private:
    static constexpr std::size_t keptCapacity = std::size_t(4) << 20;
    std::unique_ptr<uint8_t[]> bytes_;
    std::size_t capacity_ = 0;
};

bool readWholeFile(const std::string& path, TReusedBuffer& buffer, uint8_t*& data, std::size_t& size,
                   std::string& errorText) {
    errorText = "can't open file \n\n" + path;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        return false;
    }
    // A folder opens on some systems; its size is unknown.
    std::error_code error;
    const std::uintmax_t fileSize = std::filesystem::file_size(path, error);
    if (error || fileSize == 0) {
        errorText = fileText(path, "is empty!");
        return false;
    }
    try {
        data = buffer.take(std::size_t(fileSize));
    } catch (const std::bad_alloc&) {
        errorText = outOfMemoryText;
        return false;
    }
    size = std::fread(data, 1, std::size_t(fileSize), file.get());
    if (size != std::size_t(fileSize)) {
        errorText = unexpectedEndText(path);
        return false;
    }
    return true;
}

// Finds where the Standard MIDI File starts: 0, or inside the "data" chunk of a RIFF RMID file.
bool findMidiStart(const uint8_t* data, std::size_t size, const std::string& path,
                   TMidiProperties& properties, std::size_t& start, std::string& errorText) {
    start = 0;
    if (std::memcmp(data, "RIFF", 4) != 0) {
        return true;
    }
    if (size < 16) {
        return false;
    }
    if (std::memcmp(data + 8, "RMID", 4) != 0) {
        errorText = fileText(path, "is on an unknown format!");
        return false;
    }
    std::size_t chunk = 12;
    while (true) {
        if (chunk > size || size - chunk < 8) {
            return false;
        }
        if (std::memcmp(data + chunk, "data", 4) == 0) {
            break;
        }
        const uint32_t chunkSize = littleEndian32(data + chunk + 4);
        chunk += 8 + std::size_t(chunkSize) + (chunkSize & 1);
    }
    start = chunk + 8;
    if (size - start < 14) {
        return false;
    }
    properties.isRmid = true;
    return true;
}

bool readHeader(const uint8_t* header, const std::string& path, TMidiProperties& properties,
                std::string& errorText) {
    errorText = fileText(path, "is not Level 0 or 1");
    if (std::memcmp(header, "MThd", 4) != 0 || bigEndian32(header + 4) != 6) {
        return false;
    }
    properties.level = bigEndian16(header + 8);
    if (properties.level > 1) {
        return false;
    }
    properties.trackCount = bigEndian16(header + 10);
    if (properties.level == 0 && properties.trackCount > 1) {
        return false;
    }
    properties.division = int16_t(bigEndian16(header + 12));
    if (properties.division > 0) {
        properties.ticksPerWhole = 4 * properties.division;
    } else {
        const int framesPerSecond = -int(int8_t(header[12]));
        properties.ticksPerWhole = framesPerSecond * int(header[13]);
    }
    return true;
}

bool readTracks(const uint8_t* data, std::size_t size, std::size_t firstChunk, bool keepSysex,
                const std::string& path, TMidiProperties& properties, std::string& errorText) {
    // Kept from load to load on this thread, like the file buffer.
    thread_local TStreamAreas areas;
    const TTrimAreasOnExit trim(areas);
    std::size_t chunk = firstChunk;
    for (unsigned track = 0; track < properties.trackCount; ++track) {
        if (chunk > size || size - chunk < 8) {
            errorText = unexpectedEndText(path);
            return false;
        }
        if (std::memcmp(data + chunk, "MTrk", 4) != 0) {
            errorText = fileText(path, "is corrupt!");
            return false;
        }
        const uint32_t length = bigEndian32(data + chunk + 4);
        if (size - chunk - 8 < length) {
            errorText = unexpectedEndText(path);
            return false;
        }
        if (!splitWithAreas(areas, data + chunk + 8, length, keepSysex, path, properties, errorText)) {
            return false;
        }
        chunk += 8 + std::size_t(length);
    }
    return true;
}

bool loadFromBuffer(const uint8_t* data, std::size_t size, const std::string& path, bool keepSysex,
                    TMidiProperties& properties, std::string& errorText) {
    errorText = unexpectedEndText(path);
    if (size < 14) {
        return false;
    }
    std::size_t start = 0;
    if (!findMidiStart(data, size, path, properties, start, errorText)) {
        return false;
    }
    if (!readHeader(data + start, path, properties, errorText)) {
        return false;
    }
    if (!readTracks(data, size, start + 14, keepSysex, path, properties, errorText)) {
        return false;
    }
    return mergeTempoEvents(properties, errorText);
}

bool loadGuarded(const uint8_t* data, std::size_t size, const std::string& path, bool keepSysex,
                 TMidiProperties& properties, std::string& errorText) {
    bool loaded = false;
    try {
        loaded = loadFromBuffer(data, size, path, keepSysex, properties, errorText);
    } catch (const std::bad_alloc&) {
        errorText = outOfMemoryText;
    }
    if (!loaded) {
        properties.tracks.clear();
        properties.tracks.shrink_to_fit();
        properties.channelTrackCount = 0;
        properties.tempoMoved = false;
    }
    return loaded;
}

// A tick of the tempo map: the tempo after its events and the seconds from tick 0 to it.
struct TMapPoint {
    uint32_t tick;
    uint32_t tempo;
    long double seconds;
};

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

// Time of the last event of one channel stream; errorText stays set when the walk fails.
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

// Bytes of a channel event with this status (status and data), or 0 for a status that is not a
// channel event.
struct TEventSizes {
    std::array<uint8_t, 256> bytes{};
    constexpr TEventSizes() {
        for (unsigned status = 0x80; status < 0xF0; ++status) {
            const unsigned kind = status >> 4;
            bytes[status] = uint8_t(kind == 0xC || kind == 0xD ? 2 : 3);
        }
    }
};
constexpr TEventSizes eventSizes;

// The tempo map read once for all channel streams: the seconds reached at each tick where map
// events lie. The sums are made in the order and with the operands of a walk along the map
// (one product per stretch between two such ticks), so every stream's time is the same to the
// last bit as a walk of that stream through the map would give.
class TTempoMap {
public:
    TTempoMap(const uint8_t* map, uint32_t mapLength, long double factor, std::vector<TMapPoint>& points)
        : factor_(factor), points_(points) {
        points_.clear();
        read(map, mapLength);
    }

    // True when a tick of the map passed 2^32 - 1; the map is then walked stream by stream.
    bool wrapped() const { return wrapped_; }

    // Whether a walk to `endTick` fails on the map. The walk reads every map event before
    // `endTick`, and those at `endTick` when the stream's last delta is 0 (its last event then
    // starts at `endTick`), plus the delta of the event after those.
    bool fails(uint32_t endTick, bool lastDeltaZero) const {
        return failed_ && (failTick_ < endTick || (failTick_ == endTick && lastDeltaZero));
    }

    long double seconds(uint32_t endTick) const {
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

private:
    void read(const uint8_t* map, uint32_t mapLength) {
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
                    {tick, tempo,
                     before + (long double)uint64_t(tick - from) * factor_ * (tempo / 1000000.0L)});
            }
            if (!readMapEvent(map, mapLength, position, tempo)) {
                fail(tick);
                return;
            }
            points_.back().tempo = tempo;
        }
    }

    void fail(uint32_t tick) {
        failed_ = true;
        failTick_ = tick;
    }

    long double factor_;
    std::vector<TMapPoint>& points_;
    bool wrapped_ = false;
    bool failed_ = false;
    uint32_t failTick_ = 0;
};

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
        size = eventSizes.bytes[scan.next[position]];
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

void clearMidiProperties(TMidiProperties& properties) {
    properties.tracks.clear();
    properties.tracks.shrink_to_fit();
    properties.fileName.clear();
    properties.isRmid = false;
    properties.tempoMoved = false;
    properties.level = 0;
    properties.trackCount = 0;
    properties.channelTrackCount = 0;
    properties.ticksPerWhole = 0;
    properties.division = 96;
}

bool readVarLen(const uint8_t* data, uint32_t length, uint32_t& position, uint32_t& value) {
    if (position >= length) {
        return false;
    }
    uint8_t byte = data[position];
    value = byte & 0x7F;
    while (byte & 0x80) {
        ++position;
        if (position >= length) {
            return false;
        }
        byte = data[position];
        value = (value << 7) + (byte & 0x7F);
    }
    ++position;
    return true;
}

bool writeVarLen(uint8_t* buffer, uint32_t capacity, uint32_t& position, uint32_t value) {
    if (position >= capacity) {
        return false;
    }
    uint8_t bytes[5];
    const unsigned count = encodeVarLen(value, bytes);
    for (unsigned i = 0; i < count; ++i) {
        buffer[position] = bytes[i];
        ++position;
        if (position >= capacity) {
            return false;
        }
    }
    return true;
}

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
            tempoCount += offered[index].size();
        }
        if (tempoCount == 0) {
            return true;
        }
        properties.tempoMoved = true;

        using TCandidate = std::pair<uint32_t, std::size_t>; // tick, track index
        std::priority_queue<TCandidate, std::vector<TCandidate>, std::greater<TCandidate>> candidates;
        std::vector<std::size_t> next(tracks.size(), 0);
        for (std::size_t index = 0; index < tracks.size(); ++index) {
            if (!offered[index].empty()) {
                candidates.push({offered[index][0].tick, index});
            }
        }
        std::vector<uint8_t> merged;
        merged.reserve(tracks[0].streams[-1].size() + 10 * tempoCount);
        uint32_t previousTick = 0;
        while (!candidates.empty()) {
            const std::size_t index = candidates.top().second;
            candidates.pop();
            const TMetaEvent& event = offered[index][next[index]];
            const std::vector<uint8_t>& source = tracks[index].streams[-1];
            appendEvent(merged, event.tick - previousTick, source.data() + event.start,
                        event.end - event.start);
            previousTick = event.tick;
            if (++next[index] < offered[index].size()) {
                candidates.push({offered[index][next[index]].tick, index});
            }
        }

        // The later tracks keep their other meta events at their own ticks.
        for (std::size_t index = 1; index < tracks.size(); ++index) {
            if (offered[index].empty()) {
                continue;
            }
            std::vector<TMetaEvent> events;
            std::vector<uint8_t>& stream = tracks[index].streams[-1];
            readMetaEvents(stream, events);
            std::vector<uint8_t> kept;
            uint32_t keptTick = 0;
            for (const TMetaEvent& event : events) {
                if (!event.isTempo) {
                    appendEvent(kept, event.tick - keptTick, stream.data() + event.start,
                                event.end - event.start);
                    keptTick = event.tick;
                }
            }
            kept.shrink_to_fit();
            stream = std::move(kept);
            tracks[index].streamLengths[-1] = uint32_t(stream.size());
        }
        merged.shrink_to_fit();
        tracks[0].streams[-1] = std::move(merged);
        tracks[0].streamLengths[-1] = uint32_t(tracks[0].streams[-1].size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool loadMidiData(const uint8_t* data, std::size_t size, const std::string& path, bool keepSysex,
                  TMidiProperties& properties, std::string& errorText) {
    clearMidiProperties(properties);
    properties.fileName = path;
    if (size == 0) {
        errorText = fileText(path, "is empty!");
        return false;
    }
    return loadGuarded(data, size, path, keepSysex, properties, errorText);
}

bool loadMidiFile(const std::string& path, bool keepSysex, TMidiProperties& properties,
                  std::string& errorText) {
    clearMidiProperties(properties);
    properties.fileName = path;
    thread_local TReusedBuffer buffer;
    uint8_t* data = nullptr;
    std::size_t size = 0;
    const bool loaded = readWholeFile(path, buffer, data, size, errorText) &&
                        loadGuarded(data, size, path, keepSysex, properties, errorText);
    buffer.trim();
    return loaded;
}

long double midiPlayTime(const TMidiProperties& properties, std::string& errorText) {
    long double factor = 0;
    if (properties.division > 0) {
        factor = 1.0L / properties.division;
    } else {
        const uint16_t word = uint16_t(properties.division);
        const int framesPerSecond = -int(int8_t(uint8_t(word >> 8)));
        const int ticksPerFrame = word & 0xFF;
        const int divisor = framesPerSecond * ticksPerFrame;
        if (divisor == 0) {
            throw std::domain_error("division by zero");
        }
        factor = 2.0L / divisor;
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
