#pragma once
// Songs of varied density for the render benchmarks, made by code: the same bytes every run.

#include "tests/support/midiWriter.h"

#include <cstdint>
#include <string>
#include <vector>

struct TBenchSong {
    std::string name;
    std::vector<uint8_t> bytes;
};

namespace benchSongDetail {

// Bars of a drum kit with a bass line: sharp hits whose true peaks codecs raise most.
inline std::vector<uint8_t> drumsAndBass(int bars) {
    static const int kit[] = {35, 36, 38, 40, 42, 46, 49, 51, 57};
    uint32_t state = 7;
    auto next = [&state] {
        state = (state * 1103515245u + 12345u) & 0x7fffffffu;
        return state >> 16;
    };
    TMidiFileWriter file;
    file.format = 1;
    file.division = 96;
    TMidiTrackWriter drums, bass;
    drums.trackName(0, "Drums").tempo(0, 500000);
    bass.programChange(0, 1, 33);
    for (int step = 0; step < bars * 8; ++step) {
        std::vector<int> keys;
        uint32_t delta = 0;
        for (int hits = 1 + static_cast<int>(next() % 3); hits > 0; --hits) {
            const int key = kit[next() % 9];
            drums.noteOn(delta, 9, key, 80 + static_cast<int>(next() % 48));
            keys.push_back(key);
        }
        for (std::size_t i = 0; i < keys.size(); ++i)
            drums.noteOff(i == 0 ? 48 : 0, 9, keys[i]);
        const int bassKey = 36 + static_cast<int>(next() % 12);
        bass.noteOn(0, 1, bassKey, 100).noteOff(48, 1, bassKey);
    }
    drums.endOfTrack();
    bass.endOfTrack();
    file.tracks = {drums, bass};
    return file.bytes();
}

// Slow string chords: steady and dense.
inline std::vector<uint8_t> stringPad(int chords) {
    TMidiFileWriter file;
    file.format = 0;
    file.division = 96;
    TMidiTrackWriter track;
    track.trackName(0, "Pad").tempo(0, 600000).programChange(0, 0, 48).programChange(0, 1, 89);
    static const int roots[] = {48, 53, 55, 45, 50, 43};
    for (int i = 0; i < chords; ++i) {
        const int root = roots[i % 6];
        const int keys[] = {root, root + 7, root + 12, root + 16, root + 19};
        for (int key : keys)
            track.noteOn(0, i % 2, key, 70 + (i * 13) % 40);
        for (std::size_t k = 0; k < 5; ++k)
            track.noteOff(k == 0 ? 384 : 0, i % 2, keys[k]);
    }
    track.endOfTrack();
    file.tracks = {track};
    return file.bytes();
}

// Single piano notes with pauses between them: sparse, with wide dynamics.
inline std::vector<uint8_t> sparsePiano(int notes) {
    TMidiFileWriter file;
    file.format = 0;
    file.division = 96;
    TMidiTrackWriter track;
    track.trackName(0, "Piano").tempo(0, 500000).programChange(0, 0, 0);
    for (int i = 0; i < notes; ++i) {
        const int key = 48 + (i * 7) % 30;
        track.noteOn(i == 0 ? 0 : 144, 0, key, 30 + (i * 37) % 97).noteOff(48, 0, key);
    }
    track.endOfTrack();
    file.tracks = {track};
    return file.bytes();
}

} // namespace benchSongDetail

// Eight songs from a sparse piano to sixteen busy tracks, half a minute to two and a half each.
inline std::vector<TBenchSong> benchSongs() {
    using namespace benchSongDetail;
    return {
        {"piano", sparsePiano(60)},
        {"pad", stringPad(16)},
        {"drums", drumsAndBass(24)},
        {"solo", generatedSong(11, 2, 1200)},
        {"trio", generatedSong(12, 4, 3600)},
        {"band", generatedSong(13, 8, 8000)},
        {"big band", generatedSong(14, 12, 14000)},
        {"orchestra", generatedSong(15, 16, 20000)},
    };
}
