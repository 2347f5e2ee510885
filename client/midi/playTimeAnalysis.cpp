#include "midi/playTimeAnalysis.h"

#include "midi/midiFileBytes.h"
#include "midi/midiUnit.h"
#include "midi/playTimeScan.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace {

// The play time of one file, its buffer kept for the next file on this thread. Most files are
// answered by one pass over their bytes; the rest (files the reader refuses, or whose analysis
// is unusual) are loaded in full from the same bytes.
std::optional<long double> playTimeOfFile(const std::string& path) {
    TMidiProperties properties;
    std::string errorText;
    std::optional<long double> seconds;
    try {
        const uint8_t* data = nullptr;
        std::size_t size = 0;
        if (!readMidiFileBytes(path, properties, data, size, errorText)) {
            return std::nullopt;
        }
        long double scanned = 0;
        if (scanMidiPlayTime(data, size, scanned)) {
            return scanned;
        }
        if (loadMidiData(data, size, path, false, properties, errorText)) {
            seconds = midiPlayTime(properties, errorText);
        }
    } catch (...) {
        seconds.reset();
    }
    clearMidiProperties(properties);
    return seconds;
}

// Files handed to a worker at a time: few enough that the workers end together, enough that
// they seldom meet at the shared counter.
constexpr std::size_t filesPerTake = 8;

} // namespace

std::optional<long double> midiFilePlayTime(const std::string& path) {
    const std::optional<long double> seconds = playTimeOfFile(path);
    trimMidiFileBytes();
    return seconds;
}

std::vector<std::optional<long double>> midiFilePlayTimes(const std::vector<std::string>& paths,
                                                          unsigned threads) {
    std::vector<std::optional<long double>> times(paths.size());
    if (threads == 0) {
        threads = std::max(1u, std::thread::hardware_concurrency());
    }
    threads = unsigned(std::min<std::size_t>(threads, (paths.size() + filesPerTake - 1) / filesPerTake));
    // Each worker takes the next files not yet taken; every time has its own slot.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t first = next.fetch_add(filesPerTake); first < paths.size();
             first = next.fetch_add(filesPerTake)) {
            const std::size_t end = std::min(paths.size(), first + filesPerTake);
            for (std::size_t index = first; index < end; ++index) {
                times[index] = playTimeOfFile(paths[index]);
            }
        }
        trimMidiFileBytes();
    };
    std::vector<std::thread> workers;
    for (unsigned worker = 1; worker < threads; ++worker) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break; // fewer threads than asked: the others and this one do the rest
        }
    }
    work();
    for (std::thread& worker : workers) {
        worker.join();
    }
    return times;
}
