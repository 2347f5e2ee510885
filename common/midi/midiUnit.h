#pragma once
// Reader for Standard MIDI Files of format 0 and 1 (bare or inside a RIFF RMID
// file) and the play time worked out from the loaded tracks and the tempo map.
//
// A loaded track is split into one meta stream (index -1: meta and system-exclusive
// events) and sixteen channel streams (index 0 to 15). Every stream is a sequence of
// (variable-length delta, event bytes) in the track encoding of a Standard MIDI File,
// without chunk header and without End-of-Track; channel streams carry an explicit
// status byte on every event. After loading, the first track's meta stream holds the
// tempo events of every track, so it is the tempo map of the whole file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Seventeen values indexed -1 (the meta stream) to 15 (the channel streams).
template <typename T> struct TMidiStreamArray {
    static constexpr int metaStream = -1;
    std::array<T, 17> items{};

    T& operator[](int index) { return items[static_cast<std::size_t>(index + 1)]; }
    const T& operator[](int index) const { return items[static_cast<std::size_t>(index + 1)]; }
    auto begin() { return items.begin(); }
    auto end() { return items.end(); }
    auto begin() const { return items.begin(); }
    auto end() const { return items.end(); }
};

struct TMidiTrack {
    std::string name;                               // first non-empty track name, at most 255 bytes
    TMidiStreamArray<std::vector<uint8_t>> streams; // [-1] meta stream, [0..15] channel streams
    TMidiStreamArray<uint32_t> streamLengths{};     // always streams[i].size()
    std::array<uint8_t, 16> channels{};             // channel number of each channel stream
    std::array<uint8_t, 16> channelMarks{};         // kept for callers; always 0 after loading
};

struct TMidiProperties {
    std::string fileName;
    bool isRmid = false;
    bool tempoMoved = false;
    uint16_t level = 0;
    uint16_t trackCount = 0;        // track chunks declared in the header
    int16_t division = 96;          // header time-division word; negative for SMPTE time
    int32_t ticksPerWhole = 0;      // 4 x division, or frames per second x ticks per frame for SMPTE
    int32_t channelTrackCount = 0;  // non-empty channel streams over all tracks
    std::vector<TMidiTrack> tracks; // one per track chunk read, in file order
};

// Loads the file at `path`. On failure returns false, leaves at most the header values
// in `properties` (no tracks) and puts the message in `errorText`.
bool loadMidiFile(const std::string& path, bool keepSysex, TMidiProperties& properties,
                  std::string& errorText);

// The same over bytes already in memory; `path` only names the file in the texts.
bool loadMidiData(const uint8_t* data, std::size_t size, const std::string& path, bool keepSysex,
                  TMidiProperties& properties, std::string& errorText);

void clearMidiProperties(TMidiProperties& properties);

// Variable-length quantity codec. readVarLen fails when the quantity does not end before
// `length`; higher bits than 32 drop off. writeVarLen fails unless at least one byte of
// `capacity` stays free behind the written quantity.
bool readVarLen(const uint8_t* data, uint32_t length, uint32_t& position, uint32_t& value);
bool writeVarLen(uint8_t* buffer, uint32_t capacity, uint32_t& position, uint32_t value);

// Splits one track chunk's data and appends the resulting track to `properties.tracks`.
bool splitTrack(const uint8_t* data, uint32_t length, bool keepSysex, const std::string& path,
                TMidiProperties& properties, std::string& errorText);

// Moves the tempo events (FF 51) of the second and later tracks into the first track's
// meta stream, keeping every event's absolute tick. Sets tempoMoved when it moved any.
bool mergeTempoEvents(TMidiProperties& properties, std::string& errorText);

struct TMidiEventPosition {
    uint32_t tick = 0;          // absolute tick of the event
    uint32_t delta = 0;         // its own delta time
    uint32_t deltaPosition = 0; // where its delta starts
    uint32_t position = 0;      // just after its meta type byte
};

// Finds the first meta event of `metaType` in a stream, walking from its start. Nothing is
// found at the stream's end, at End-of-Track, or at data that cannot be read.
bool findMetaEvent(const uint8_t* stream, uint32_t length, uint8_t metaType, TMidiEventPosition& found);

// Seconds from tick 0 to the latest channel event. `errorText` is emptied when every channel
// stream was walked and holds "garbled MIDI data!" when one could not be read (the result then
// covers the streams walked before). Throws std::domain_error for a zero tick divisor.
long double midiPlayTime(const TMidiProperties& properties, std::string& errorText);
