#pragma once
// A rendered song's audio, kept from the synthesizer until its loudness is known and it can be
// limited and encoded: in memory up to a bound, and what passes it in a temporary file in a
// given folder. The file leaves the folder's listing as soon as it is made, so nothing of it
// outlasts the job, even a crash.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class TSongAudio {
public:
    // About three minutes of 44.1 kHz stereo.
    static constexpr std::size_t defaultMemoryBytes = 64u << 20;
    static constexpr int readBlockFrames = 4096;

    TSongAudio(int channels, std::string spillFolder, std::size_t memoryBytes = defaultMemoryBytes);
    ~TSongAudio();
    TSongAudio(const TSongAudio&) = delete;
    TSongAudio& operator=(const TSongAudio&) = delete;

    // Interleaved frames of `channels` samples.
    bool append(const float* interleaved, int frames, std::string& error);
    long long frames() const { return frameCount; }
    bool spilled() const { return spill != nullptr; }

    using TUse = std::function<bool(const float* interleaved, int frames)>;
    // Every frame in order, in blocks of at most readBlockFrames; false when `use` stopped it
    // or the file could not be read (then with `error`).
    bool read(const TUse& use, std::string& error);

private:
    bool appendToFile(const float* interleaved, std::size_t samples, std::string& error);

    int channels;
    std::string spillFolder;
    std::size_t memorySamples;
    std::vector<std::vector<float>> blocks; // in memory, each up to blockSamples
    std::size_t samplesInMemory = 0;
    std::FILE* spill = nullptr;
    long long frameCount = 0;
    std::vector<float> readBuffer;
};
