/*
 * Assembles Standard MIDI File bytes. TMidiTrackWriter appends delta-prefixed events to one
 * buffer, and midiChunk frames a payload with a four-letter type and a big-endian length.
 * TMidiFileWriter::bytes writes the header chunk and then one MTrk chunk per track. rmidWrap
 * places a finished file inside a RIFF container, and writeBytesToFile saves any bytes.
 * generatedSong drives the track writer from a seeded generator. The track writer checks nothing
 * it is given, so running status, a missing End-of-Track or malformed events come out exactly as
 * called.
 */
#include "tests/support/midiWriter.h"

#include <algorithm>
#include <fstream>
#include <random>

// Seven bits a byte with the most significant group first, and the high bit set on every byte but
// the last. For example, 200 becomes 0x81 0x48. The do-while makes 0 a single 0x00 byte.
std::vector<uint8_t> midiVarLen(uint32_t value) {
    std::vector<uint8_t> groups;
    do {
        groups.insert(groups.begin(), uint8_t(value & 0x7F));
        value >>= 7;
    } while (value != 0);
    for (std::size_t i = 0; i + 1 < groups.size(); ++i) {
        groups[i] |= 0x80;
    }
    return groups;
}

TMidiTrackWriter& TMidiTrackWriter::raw(uint32_t delta, std::initializer_list<uint8_t> eventBytes) {
    return raw(delta, std::vector<uint8_t>(eventBytes));
}

TMidiTrackWriter& TMidiTrackWriter::raw(uint32_t delta, const std::vector<uint8_t>& eventBytes) {
    const std::vector<uint8_t> deltaBytes = midiVarLen(delta);
    data_.insert(data_.end(), deltaBytes.begin(), deltaBytes.end());
    data_.insert(data_.end(), eventBytes.begin(), eventBytes.end());
    return *this;
}

// No delta is written, so the caller controls every byte.
TMidiTrackWriter& TMidiTrackWriter::bytes(std::initializer_list<uint8_t> anyBytes) {
    data_.insert(data_.end(), anyBytes.begin(), anyBytes.end());
    return *this;
}

TMidiTrackWriter& TMidiTrackWriter::noteOn(uint32_t delta, int channel, int key, int velocity) {
    return raw(delta, {uint8_t(0x90 | channel), uint8_t(key), uint8_t(velocity)});
}

TMidiTrackWriter& TMidiTrackWriter::noteOff(uint32_t delta, int channel, int key) {
    // Writes a real 0x80 note-off with release velocity 64, unlike generatedSong's velocity-0
    // note-ons.
    return raw(delta, {uint8_t(0x80 | channel), uint8_t(key), 0x40});
}

TMidiTrackWriter& TMidiTrackWriter::controlChange(uint32_t delta, int channel, int controller, int value) {
    return raw(delta, {uint8_t(0xB0 | channel), uint8_t(controller), uint8_t(value)});
}

TMidiTrackWriter& TMidiTrackWriter::programChange(uint32_t delta, int channel, int program) {
    return raw(delta, {uint8_t(0xC0 | channel), uint8_t(program)});
}

TMidiTrackWriter& TMidiTrackWriter::tempo(uint32_t delta, uint32_t microsecondsPerQuarter) {
    // Only the low 24 bits are kept, written big-endian.
    return raw(delta, {0xFF, 0x51, 0x03, uint8_t(microsecondsPerQuarter >> 16),
                       uint8_t(microsecondsPerQuarter >> 8), uint8_t(microsecondsPerQuarter)});
}

// The meta event is 0xFF, the type, a variable-length data length, then the data.
TMidiTrackWriter& TMidiTrackWriter::meta(uint32_t delta, uint8_t type, const std::string& data) {
    std::vector<uint8_t> event{0xFF, type};
    const std::vector<uint8_t> length = midiVarLen(uint32_t(data.size()));
    event.insert(event.end(), length.begin(), length.end());
    event.insert(event.end(), data.begin(), data.end());
    return raw(delta, event);
}

// The sysex event is 0xF0, a variable-length length, then the data as given. No terminating 0xF7
// is added.
TMidiTrackWriter& TMidiTrackWriter::sysex(uint32_t delta, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> event{0xF0};
    const std::vector<uint8_t> length = midiVarLen(uint32_t(data.size()));
    event.insert(event.end(), length.begin(), length.end());
    event.insert(event.end(), data.begin(), data.end());
    return raw(delta, event);
}

TMidiTrackWriter& TMidiTrackWriter::endOfTrack(uint32_t delta) {
    return raw(delta, {0xFF, 0x2F, 0x00});
}

// type holds four letters plus the terminator, and only the letters are copied. The length is
// 32-bit big-endian.
std::vector<uint8_t> midiChunk(const char (&type)[5], const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> chunk(type, type + 4);
    const uint32_t length = uint32_t(payload.size());
    chunk.insert(chunk.end(),
                 {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)});
    chunk.insert(chunk.end(), payload.begin(), payload.end());
    return chunk;
}

std::vector<uint8_t> TMidiFileWriter::bytes() const {
    // -1 declares the real track count. Any other value is written as given, which allows headers
    // that disagree with the chunks.
    const uint16_t declared = uint16_t(declaredTrackCount < 0 ? int(tracks.size()) : declaredTrackCount);
    // A negative division keeps its two's-complement bits, so the top bit of the word is set.
    const uint16_t divisionWord = uint16_t(division);
    std::vector<uint8_t> file =
        midiChunk("MThd", {uint8_t(format >> 8), uint8_t(format), uint8_t(declared >> 8), uint8_t(declared),
                           uint8_t(divisionWord >> 8), uint8_t(divisionWord)});
    for (std::size_t index = 0; index < tracks.size(); ++index) {
        const std::vector<uint8_t> chunk = midiChunk("MTrk", tracks[index].data());
        file.insert(file.end(), chunk.begin(), chunk.end());
        if (index == 0) {
            // Extra chunks go in verbatim after the first track only. With no tracks they are
            // never written.
            for (const std::vector<uint8_t>& extra : extraChunksAfterFirstTrack) {
                file.insert(file.end(), extra.begin(), extra.end());
            }
        }
    }
    return file;
}

namespace {
// RIFF sizes are little-endian, unlike the big-endian MIDI chunk lengths.
void appendLittleEndian32(std::vector<uint8_t>& target, uint32_t value) {
    target.insert(target.end(),
                  {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
}
} // namespace

std::vector<uint8_t> rmidWrap(const std::vector<uint8_t>& midiFile, bool oddChunkFirst) {
    std::vector<uint8_t> body{'R', 'M', 'I', 'D'};
    if (oddChunkFirst) {
        // A seven-byte payload, odd on purpose, so a pad byte follows it.
        const std::string info = "Quarvel";
        body.insert(body.end(), {'D', 'I', 'S', 'P'});
        appendLittleEndian32(body, uint32_t(info.size()));
        body.insert(body.end(), info.begin(), info.end());
        body.push_back(0); // pad byte of an odd-sized chunk
    }
    body.insert(body.end(), {'d', 'a', 't', 'a'});
    appendLittleEndian32(body, uint32_t(midiFile.size()));
    body.insert(body.end(), midiFile.begin(), midiFile.end());
    // The data length excludes this pad byte, but the RIFF size below counts it.
    if (midiFile.size() % 2 != 0) {
        body.push_back(0);
    }
    std::vector<uint8_t> file{'R', 'I', 'F', 'F'};
    // The size covers everything after this field: "RMID" and all sub-chunks.
    appendLittleEndian32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

bool writeBytesToFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Reports the stream state after the write. The file closes in the destructor, and an error on
    // closing is not seen.
    return bool(out);
}

std::vector<uint8_t> generatedSong(uint32_t seed, int trackCount, std::size_t targetBytes) {
    std::mt19937 random(seed);
    // Inclusive range, taken by modulo.
    auto pick = [&random](int low, int high) { return low + int(random() % uint32_t(high - low + 1)); };
    TMidiFileWriter file;
    // trackCount must be at least 1, since it divides targetBytes below.
    file.format = trackCount > 1 ? 1 : 0;
    file.division = int16_t(pick(0, 1) ? 480 : 96);
    const std::size_t perTrack = targetBytes / std::size_t(trackCount);
    for (int index = 0; index < trackCount; ++index) {
        TMidiTrackWriter track;
        // Tracks 0 and 1 both use channel 0. Track 16 uses channel 15, and track 17 wraps back to
        // 0.
        const int channel = index == 0 ? 0 : (index - 1) % 16;
        track.trackName(0, "Track " + std::to_string(index + 1));
        if (index == 0) {
            track.tempo(0, uint32_t(pick(300000, 900000)));
            track.meta(0, 0x58, std::string("\x04\x02\x18\x08", 4));
        }
        track.controlChange(0, channel, 0, 0).programChange(0, channel, pick(0, 127));
        // For example, a division of 480 picked with 3 gives a step of 160 ticks.
        const int step = file.division / pick(1, 4);
        int key = pick(40, 80);
        // Each track stops within 16 bytes of its share, so the file runs about targetBytes plus
        // headers.
        while (track.size() + 16 < perTrack) {
            key = std::clamp(key + pick(-5, 5), 24, 100);
            // Running status for the note-off pair, as many sequencers write it.
            track.noteOn(uint32_t(pick(0, 1) * step), channel, key, pick(40, 120));
            // Key and velocity 0 with no status, so the note-on's 0x9n status carries over by
            // running status.
            track.raw(uint32_t(step), {uint8_t(key), 0x00});
            // About one note pair in 201 in the first track adds a tempo change. Its meta status
            // makes the next note-on write its status in full.
            if (index == 0 && pick(0, 200) == 0) {
                track.tempo(0, uint32_t(pick(300000, 900000)));
            }
        }
        track.endOfTrack(uint32_t(step));
        file.tracks.push_back(std::move(track));
    }
    return file.bytes();
}
