#pragma once
// Builds MIDI files byte by byte for tests, benchmarks and demo songs: format 0 and 1,
// any division word, RIFF RMID wrapping, and deliberately odd encodings (running status,
// missing End-of-Track, wrong declared track counts, raw bytes anywhere).

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

std::vector<uint8_t> midiVarLen(uint32_t value);

// One track chunk's events. Every call appends one event after the given delta time.
class TMidiTrackWriter {
public:
    TMidiTrackWriter& raw(uint32_t delta, std::initializer_list<uint8_t> eventBytes);
    TMidiTrackWriter& raw(uint32_t delta, const std::vector<uint8_t>& eventBytes);
    // Bytes with no delta before them (to build broken or running-status data).
    TMidiTrackWriter& bytes(std::initializer_list<uint8_t> anyBytes);

    TMidiTrackWriter& noteOn(uint32_t delta, int channel, int key, int velocity);
    TMidiTrackWriter& noteOff(uint32_t delta, int channel, int key);
    TMidiTrackWriter& controlChange(uint32_t delta, int channel, int controller, int value);
    TMidiTrackWriter& programChange(uint32_t delta, int channel, int program);
    TMidiTrackWriter& tempo(uint32_t delta, uint32_t microsecondsPerQuarter);
    TMidiTrackWriter& meta(uint32_t delta, uint8_t type, const std::string& data);
    TMidiTrackWriter& trackName(uint32_t delta, const std::string& name) { return meta(delta, 0x03, name); }
    TMidiTrackWriter& sysex(uint32_t delta, const std::vector<uint8_t>& data);
    TMidiTrackWriter& endOfTrack(uint32_t delta = 0);

    const std::vector<uint8_t>& data() const { return data_; }
    std::size_t size() const { return data_.size(); }

private:
    std::vector<uint8_t> data_;
};

struct TMidiFileWriter {
    uint16_t format = 1;
    int16_t division = 96;
    int declaredTrackCount = -1; // -1: the number of tracks given
    std::vector<TMidiTrackWriter> tracks;
    std::vector<std::vector<uint8_t>> extraChunksAfterFirstTrack; // whole chunks, header included

    std::vector<uint8_t> bytes() const;
};

std::vector<uint8_t> midiChunk(const char (&type)[5], const std::vector<uint8_t>& payload);

// Wraps a Standard MIDI File in a RIFF RMID file; `oddChunkFirst` puts a sub-chunk of odd
// size (with its pad byte) before "data".
std::vector<uint8_t> rmidWrap(const std::vector<uint8_t>& midiFile, bool oddChunkFirst = true);

bool writeBytesToFile(const std::string& path, const std::vector<uint8_t>& bytes);

// A plausible song for benchmarks and demos: `trackCount` tracks (the first holds tempo
// and a name), notes on several channels, about `targetBytes` bytes in all. Same seed,
// same bytes.
std::vector<uint8_t> generatedSong(uint32_t seed, int trackCount, std::size_t targetBytes);
