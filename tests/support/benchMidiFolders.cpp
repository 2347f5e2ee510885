/*
 * Builds each benchmark song from a seed taken from its folder kind and index, so the same kind
 * and index always give the same bytes. Small songs come from generatedSong with a size drawn on a
 * log scale. Large songs are built as per-channel lists of timed events plus one tempo list,
 * sorted by tick and encoded by encodedTrack. They are kept as 16 tracks or merged into one. Each
 * generator draws from its own seeded mt19937, so changing the order or number of draws changes
 * every song. writeBenchFolder names files by index and stops at the first failed write.
 */
#include "tests/support/benchMidiFolders.h"

#include "tests/support/midiWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

namespace {

// One event of a song being made: its absolute tick and its bytes with the status written out.
struct TTimedEvent {
    // Absolute tick. Events must reach encodedTrack in non-decreasing tick order, since the
    // unsigned delta would wrap for an earlier tick.
    uint32_t tick;
    // The first byte is always a status byte, and encodedTrack reads it, so the vector must not be
    // empty.
    std::vector<uint8_t> bytes;
};

// Encodes events (in tick order) as a track chunk's data: deltas, running status for channel
// events that repeat the status before, End-of-Track after the last.
TMidiTrackWriter encodedTrack(const std::vector<TTimedEvent>& events) {
    TMidiTrackWriter track;
    uint32_t tick = 0;
    uint8_t runningStatus = 0;
    for (const TTimedEvent& event : events) {
        const uint32_t delta = event.tick - tick;
        tick = event.tick;
        const uint8_t status = event.bytes[0];
        // Only channel statuses (below 0xF0) use running status. Two note-ons in a row with status
        // 0x90 write the second as key and velocity only.
        if (status < 0xF0 && status == runningStatus) {
            track.raw(delta, std::vector<uint8_t>(event.bytes.begin() + 1, event.bytes.end()));
            continue;
        }
        // A meta or sysex event clears the running status to 0, which no status byte equals. The
        // next channel event therefore writes its status in full.
        runningStatus = status < 0xF0 ? status : 0;
        track.raw(delta, event.bytes);
    }
    track.endOfTrack(0);
    return track;
}

// Ticks per quarter note: a sixteenth is 120 ticks and an eighth is 240.
constexpr uint32_t largeDivision = 480;

std::vector<TTimedEvent> tempoEvents(uint32_t seed, uint32_t beats) {
    std::mt19937 random(seed);
    std::vector<TTimedEvent> events;
    for (uint32_t beat = 0; beat < beats; ++beat) {
        // From 400000 to 699999 microseconds per quarter, which fits the three bytes written
        // below.
        const uint32_t tempo = 400000 + random() % 300000;
        events.push_back({beat * largeDivision,
                          {0xFF, 0x51, 0x03, uint8_t(tempo >> 16), uint8_t(tempo >> 8), uint8_t(tempo)}});
    }
    return events;
}

// The notes of one channel: sixteenths and eighths, each key off before the next on.
std::vector<TTimedEvent> channelNotes(std::mt19937& random, int channel, uint32_t beats) {
    std::vector<TTimedEvent> events;
    events.push_back({0, {uint8_t(0xB0 | channel), 0x00, 0x00}});
    events.push_back({0, {uint8_t(0xC0 | channel), uint8_t(random() % 128)}});
    // Starts between 36 and 83, then walks by -5 to +5 a note, clamped to 24..100.
    int key = 36 + int(random() % 48);
    const uint32_t end = beats * largeDivision;
    // The loop runs while a sixteenth still fits before the end, so a final eighth can end 120
    // ticks past it.
    for (uint32_t tick = 0; tick + largeDivision / 4 <= end;) {
        const uint32_t length = (random() % 2 + 1) * largeDivision / 4;
        key = std::clamp(key + int(random() % 11) - 5, 24, 100);
        events.push_back({tick, {uint8_t(0x90 | channel), uint8_t(key), uint8_t(40 + random() % 80)}});
        // The note-off is a velocity-0 note-on, so it shares the note-on's status and gets running
        // status. It is pushed before the next note-on at the same tick, and the stable sort keeps
        // that order.
        events.push_back({tick + length, {uint8_t(0x90 | channel), uint8_t(key), 0x00}});
        tick += length;
        // About one step in eight adds a channel volume change.
        if (random() % 8 == 0) {
            events.push_back({tick, {uint8_t(0xB0 | channel), 0x07, uint8_t(random() % 128)}});
        }
    }
    return events;
}

uint32_t seedOf(TBenchFolderKind kind, int index) {
    // Kinds are 0 to 2 and the index is multiplied by 4, so no two kind and index pairs share a
    // seed. For example, small 0 gives 20261213, large1 0 gives 20261214 and small 1 gives
    // 20261217.
    return uint32_t(index) * 4u + uint32_t(kind) + 20261213u;
}

} // namespace

bool benchFolderKindNamed(const std::string& name, TBenchFolderKind& kind) {
    // Leaves kind unchanged when no name matches.
    for (const TBenchFolderKind each :
         {TBenchFolderKind::small, TBenchFolderKind::large1, TBenchFolderKind::large0}) {
        if (name == benchFolderKindName(each)) {
            kind = each;
            return true;
        }
    }
    return false;
}

const char* benchFolderKindName(TBenchFolderKind kind) {
    switch (kind) {
    case TBenchFolderKind::small:
        return "small";
    case TBenchFolderKind::large1:
        return "large1";
    case TBenchFolderKind::large0:
        return "large0";
    }
    // Reached only for a value outside the enum.
    return "?";
}

std::vector<uint8_t> largeBenchSong(uint32_t seed, int format, std::size_t targetBytes) {
    std::mt19937 random(seed);
    // About 7 bytes a note and a tempo event (in every track) per beat of four or so notes.
    const uint32_t beats = uint32_t(std::max<std::size_t>(8, targetBytes / 16 / 30));
    // tempoEvents seeds its own generator, so the tempo map does not depend on the note draws.
    const std::vector<TTimedEvent> tempo = tempoEvents(seed, beats);
    std::vector<std::vector<TTimedEvent>> tracks;
    for (int channel = 0; channel < 16; ++channel) {
        // All channels draw from one generator in order, so each channel's notes depend on every
        // channel before it.
        std::vector<TTimedEvent> events = channelNotes(random, channel, beats);
        if (format == 1) {
            events.insert(events.end(), tempo.begin(), tempo.end());
        }
        // A stable sort keeps insertion order at equal ticks, so a channel's events come before
        // the copied tempo event on the same tick.
        std::stable_sort(events.begin(), events.end(),
                         [](const TTimedEvent& a, const TTimedEvent& b) { return a.tick < b.tick; });
        tracks.push_back(std::move(events));
    }
    TMidiFileWriter file;
    file.format = uint16_t(format);
    file.division = int16_t(largeDivision);
    if (format == 1) {
        for (const std::vector<TTimedEvent>& events : tracks) {
            file.tracks.push_back(encodedTrack(events));
        }
        return file.bytes();
    }
    // In the single track, at equal ticks the tempo comes first, then channels 0 to 15 in order.
    std::vector<TTimedEvent> all = tempo;
    for (const std::vector<TTimedEvent>& events : tracks) {
        all.insert(all.end(), events.begin(), events.end());
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const TTimedEvent& a, const TTimedEvent& b) { return a.tick < b.tick; });
    file.tracks.push_back(encodedTrack(all));
    return file.bytes();
}

namespace {

std::vector<uint8_t> scaledSong(TBenchFolderKind kind, int index, double bytesScale) {
    std::mt19937 random(seedOf(kind, index));
    if (kind == TBenchFolderKind::small) {
        // Sizes spread evenly on a log scale from 4 to 150 KB: most real songs are small.
        const double fraction = double(random() % 10000) / 10000.0;
        const std::size_t bytes = std::size_t(4096.0 * std::pow(150.0 / 4.0, fraction));
        // Two to sixteen tracks. generatedSong reseeds with the same seed on its own generator.
        return generatedSong(seedOf(kind, index), 2 + int(random() % 15), bytes);
    }
    // From 1 MiB up to just under 5 MiB, times the scale.
    const std::size_t bytes = std::size_t(double((1u << 20) + random() % (4u << 20)) * bytesScale);
    // Both large kinds get format and seed from the kind, so large1 and large0 differ in seed as
    // well as layout.
    return largeBenchSong(seedOf(kind, index), kind == TBenchFolderKind::large1 ? 1 : 0, bytes);
}

} // namespace

std::vector<uint8_t> benchFolderSong(TBenchFolderKind kind, int index) {
    // Scale 1.0 gives the same bytes that writeBenchFolder writes with its default scale.
    return scaledSong(kind, index, 1.0);
}

bool writeBenchFolder(TBenchFolderKind kind, const std::string& folder, int fileCount, double bytesScale) {
    std::error_code error;
    // The error is ignored: a folder that could not be made shows up as the first failed write.
    std::filesystem::create_directories(folder, error);
    for (int index = 0; index < fileCount; ++index) {
        char name[32];
        // Zero-padded five-digit names sort in index order.
        std::snprintf(name, sizeof name, "song%05d.mid", index);
        if (!writeBytesToFile((std::filesystem::path(folder) / name).string(),
                              scaledSong(kind, index, bytesScale))) {
            // Files already written stay in the folder.
            return false;
        }
    }
    return true;
}
