// Loading a MIDI file: the file read whole into memory, its container and header checked, its
// track chunks split, and the tempo events gathered into the first track.
#include "midi/midiFileBytes.h"
#include "midi/midiInternal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

using namespace midiInternal;

namespace {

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

// Larger than any real MIDI file: such a file is refused before any of it is read or memory is
// taken for it.
constexpr std::uintmax_t largestFileSize = std::uintmax_t(64) << 20;

// Whether the file starts a RIFF container; one whose form type is not RMID fails with its text.
bool readContainer(const uint8_t* data, std::size_t size, const std::string& path, bool& isRiff,
                   std::string& errorText) {
    isRiff = std::memcmp(data, "RIFF", 4) == 0;
    if (!isRiff) {
        return true;
    }
    if (size < 16) {
        return false;
    }
    if (std::memcmp(data + 8, "RMID", 4) != 0) {
        errorText = fileText(path, "is on an unknown format!");
        return false;
    }
    return true;
}

// Checks the container and, of a bare file, the header from the first bytes alone, with the texts
// that the load of the whole file would give: a file that cannot be MIDI is refused before the
// rest of it is read. `count` is the number of first bytes, all of them when the file is short.
bool checkFileStart(const uint8_t* start, std::size_t count, const std::string& path,
                    TMidiProperties& properties, std::string& errorText) {
    errorText = unexpectedEndText(path);
    if (count < 14) {
        return false;
    }
    bool isRiff = false;
    if (!readContainer(start, count, path, isRiff, errorText)) {
        return false;
    }
    // A RIFF file's header lies in its data chunk, which only the whole file shows.
    return isRiff || readHeader(start, path, properties, errorText);
}

// Files of up to this size are read with one call; larger ones have their first bytes checked
// before memory is taken for the rest.
constexpr std::size_t readInOneGo = std::size_t(64) << 10;

// Reads `count` bytes at the file's current place; false on an error or an early end.
bool readFully(int descriptor, uint8_t* into, std::size_t count) {
    while (count > 0) {
        const ssize_t got = ::read(descriptor, into, count);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        into += got;
        count -= std::size_t(got);
    }
    return true;
}

struct TDescriptor {
    int value;
    ~TDescriptor() {
        if (value >= 0) {
            ::close(value);
        }
    }
};

bool readWholeFile(const std::string& path, TReusedBuffer& buffer, TMidiProperties& properties,
                   uint8_t*& data, std::size_t& size, std::string& errorText) {
    errorText = "can't open file \n\n" + path;
    // Non-blocking, so that a named pipe cannot hang the open; a regular file reads as ever.
    const TDescriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.value < 0) {
        return false;
    }
    // A folder opens on some systems; it, a pipe or a device has no size to read.
    struct stat status {};
    if (::fstat(file.value, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0) {
        errorText = fileText(path, "is empty!");
        return false;
    }
    const std::uintmax_t fileSize = std::uintmax_t(status.st_size);
    if (fileSize > largestFileSize) {
        errorText = fileText(path, "is too large!");
        return false;
    }
    uint8_t start[16];
    const std::size_t startCount = std::min<std::size_t>(sizeof start, std::size_t(fileSize));
    const bool inOneGo = fileSize <= readInOneGo;
    if (!inOneGo) {
        if (!readFully(file.value, start, startCount)) {
            errorText = unexpectedEndText(path);
            return false;
        }
        if (!checkFileStart(start, startCount, path, properties, errorText)) {
            return false;
        }
    }
    try {
        data = buffer.take(std::size_t(fileSize));
    } catch (const std::bad_alloc&) {
        errorText = outOfMemoryText;
        return false;
    }
    const std::size_t already = inOneGo ? 0 : startCount;
    if (!inOneGo) {
        std::memcpy(data, start, startCount);
    }
    size = std::size_t(fileSize);
    if (!readFully(file.value, data + already, size - already)) {
        errorText = unexpectedEndText(path);
        return false;
    }
    return !inOneGo || checkFileStart(data, startCount, path, properties, errorText);
}

// Finds where the Standard MIDI File starts: 0, or inside the "data" chunk of a RIFF RMID file.
bool findMidiStart(const uint8_t* data, std::size_t size, const std::string& path,
                   TMidiProperties& properties, std::size_t& start, std::string& errorText) {
    start = 0;
    bool isRiff = false;
    if (!readContainer(data, size, path, isRiff, errorText)) {
        return false;
    }
    if (!isRiff) {
        return true;
    }
    if (!riffMidiDataStart(data, size, start)) {
        return false;
    }
    properties.isRmid = true;
    return true;
}

// Gives back, also when a split throws, what an unusually large track took.
struct TTrimAreasOnExit {
    TTrimAreasOnExit() = default;
    ~TTrimAreasOnExit() { trimReusedAreas(); }
    TTrimAreasOnExit(const TTrimAreasOnExit&) = delete;
    TTrimAreasOnExit& operator=(const TTrimAreasOnExit&) = delete;
};

bool readTracks(const uint8_t* data, std::size_t size, std::size_t firstChunk, bool keepSysex,
                const std::string& path, TMidiProperties& properties, std::string& errorText) {
    const TTrimAreasOnExit trim;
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
        if (!splitTrackInReusedAreas(data + chunk + 8, length, keepSysex, path, properties, errorText)) {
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

namespace {
// The bytes of the file last read on this thread.
thread_local TReusedBuffer fileBuffer;
} // namespace

bool loadMidiFile(const std::string& path, bool keepSysex, TMidiProperties& properties,
                  std::string& errorText) {
    clearMidiProperties(properties);
    properties.fileName = path;
    uint8_t* data = nullptr;
    std::size_t size = 0;
    const bool loaded = readWholeFile(path, fileBuffer, properties, data, size, errorText) &&
                        loadGuarded(data, size, path, keepSysex, properties, errorText);
    fileBuffer.trim();
    return loaded;
}

bool readMidiFileBytes(const std::string& path, TMidiProperties& properties, const uint8_t*& data,
                       std::size_t& size, std::string& errorText) {
    clearMidiProperties(properties);
    properties.fileName = path;
    uint8_t* bytes = nullptr;
    size = 0;
    const bool read = readWholeFile(path, fileBuffer, properties, bytes, size, errorText);
    data = bytes;
    return read;
}

void trimMidiFileBytes() {
    fileBuffer.trim();
}
