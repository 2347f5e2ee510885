/*
 * Keeps appended interleaved frames first in memory blocks of at most blockSamples, up to
 * memorySamples, then writes the rest to an unlinked temporary file opened on first need. read
 * hands back the memory blocks and then the file, in chunks of at most readBlockFrames frames. It
 * leaves the file positioned at its end, so append may go on after reading.
 */
#include "server/render/songAudio.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t blockSamples = 1u << 18; // 1 MB of floats

} // namespace

// Rounds the bound down to whole frames: 10 bytes of stereo gives 10 / 4 = 2 floats, then 2 / 2 *
// 2 = 2 samples.
TSongAudio::TSongAudio(int channels, std::string spillFolder, std::size_t memoryBytes)
    : channels(channels), spillFolder(std::move(spillFolder)),
      // Whole frames only, so that no frame is split between memory and the file.
      memorySamples(memoryBytes / sizeof(float) / static_cast<std::size_t>(channels) * channels) {}

TSongAudio::~TSongAudio() {
    if (spill)
        std::fclose(spill);
}

bool TSongAudio::append(const float* interleaved, int frames, std::string& error) {
    if (frames <= 0)
        return true;
    std::size_t samples = static_cast<std::size_t>(frames) * channels;
    frameCount += frames;
    // Once the file exists, every later sample goes there, so memory holds the song's start and
    // the file the rest, in order.
    while (samples > 0 && !spill && samplesInMemory < memorySamples) {
        if (blocks.empty() || blocks.back().size() == blockSamples) {
            blocks.emplace_back();
            blocks.back().reserve(blockSamples);
        }
        std::vector<float>& block = blocks.back();
        // Each step takes at most what is left to append, what the current block still has room
        // for, and what the memory bound still allows.
        const std::size_t taken =
            std::min({samples, blockSamples - block.size(), memorySamples - samplesInMemory});
        block.insert(block.end(), interleaved, interleaved + taken);
        samplesInMemory += taken;
        interleaved += taken;
        samples -= taken;
    }
    return samples == 0 || appendToFile(interleaved, samples, error);
}

bool TSongAudio::appendToFile(const float* interleaved, std::size_t samples, std::string& error) {
    if (!spill) {
        std::string path = spillFolder + "/song-audio-XXXXXX";
        const int descriptor = ::mkstemp(path.data());
        if (descriptor >= 0) {
            ::unlink(path.c_str());
            spill = ::fdopen(descriptor, "w+b");
            if (!spill)
                ::close(descriptor);
        }
        if (!spill) {
            error = "can't keep the rendered audio in " + spillFolder + ": " + std::strerror(errno);
            return false;
        }
    }
    if (std::fwrite(interleaved, sizeof(float), samples, spill) != samples) {
        error = "can't keep the rendered audio: " + std::string(std::strerror(errno));
        return false;
    }
    return true;
}

bool TSongAudio::read(const TUse& use, std::string& error) {
    const std::size_t blockFrameSamples = static_cast<std::size_t>(readBlockFrames) * channels;
    for (const std::vector<float>& block : blocks)
        for (std::size_t at = 0; at < block.size(); at += blockFrameSamples) {
            const std::size_t samples = std::min(blockFrameSamples, block.size() - at);
            if (!use(block.data() + at, static_cast<int>(samples / channels)))
                return false;
        }
    if (!spill)
        return true;
    // The stream was last written, so it is flushed before reading from it, and the seek starts
    // the read at the first spilled sample.
    if (std::fflush(spill) != 0 || std::fseek(spill, 0, SEEK_SET) != 0) {
        error = "can't read the kept audio back: " + std::string(std::strerror(errno));
        return false;
    }
    readBuffer.resize(blockFrameSamples);
    // The file holds exactly the samples that memory did not take.
    std::size_t left = static_cast<std::size_t>(frameCount) * channels - samplesInMemory;
    bool complete = true;
    while (left > 0 && complete) {
        const std::size_t wanted = std::min(blockFrameSamples, left);
        if (std::fread(readBuffer.data(), sizeof(float), wanted, spill) != wanted) {
            error = "can't read the kept audio back";
            complete = false;
        } else {
            left -= wanted;
            // A false from use ends the loop but still reaches the seek back to the end below.
            complete = use(readBuffer.data(), static_cast<int>(wanted / channels));
        }
    }
    // Appending goes on at the end, however the reading ended.
    if (std::fseek(spill, 0, SEEK_END) != 0) {
        error = "can't keep the rendered audio: " + std::string(std::strerror(errno));
        return false;
    }
    return complete;
}
