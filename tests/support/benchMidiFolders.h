#pragma once
// The folders of MIDI files that the local MIDI pane's benchmarks time and that the play-time
// tests read through both ways: the same bytes every run.
//   small    songs of real size and shape: 4 to 150 KB (most under 40 KB), 2 to 16 tracks,
//            running status, a few tempo changes in the first track
//   large1   type 1, 1 to 5 MB, 16 tracks on 16 channels, a tempo change every beat, written
//            into every track (as some sequencers copy the tempo map), so all of them merge
//   large0   the same music as one type 0 track

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class TBenchFolderKind { small, large1, large0 };

// The kind named "small", "large1" or "large0"; false for any other name.
bool benchFolderKindNamed(const std::string& name, TBenchFolderKind& kind);
const char* benchFolderKindName(TBenchFolderKind kind);

// A song with about `targetBytes` bytes, 16 tracks (format 1) or one (format 0), notes on all
// sixteen channels and a tempo change on every beat.
std::vector<uint8_t> largeBenchSong(uint32_t seed, int format, std::size_t targetBytes);

// The bytes of the `index`th song of a folder of this kind.
std::vector<uint8_t> benchFolderSong(TBenchFolderKind kind, int index);

// Writes `fileCount` songs song00000.mid ... into `folder` (made when missing); `bytesScale`
// shrinks the large songs for tests (1.0 for the benchmark sizes). False when a write failed.
bool writeBenchFolder(TBenchFolderKind kind, const std::string& folder, int fileCount,
                      double bytesScale = 1.0);
