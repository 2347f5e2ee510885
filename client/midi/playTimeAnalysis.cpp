#include "midi/playTimeAnalysis.h"

#include "midi/midiUnit.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

std::optional<long double> midiFilePlayTime(const std::string& path) {
    TMidiProperties properties;
    std::string errorText;
    std::optional<long double> seconds;
    try {
        if (loadMidiFile(path, false, properties, errorText)) {
            seconds = midiPlayTime(properties, errorText);
        }
    } catch (...) {
        seconds.reset();
    }
    clearMidiProperties(properties);
    return seconds;
}

std::vector<std::optional<long double>> midiFilePlayTimes(const std::vector<std::string>& paths,
                                                          unsigned threads) {
    std::vector<std::optional<long double>> times(paths.size());
    if (threads == 0) {
        threads = std::max(1u, std::thread::hardware_concurrency());
    }
    threads = unsigned(std::min<std::size_t>(threads, paths.size()));
    // Each worker takes the next file not yet taken; every time has its own slot.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t index = next++; index < paths.size(); index = next++) {
            times[index] = midiFilePlayTime(paths[index]);
        }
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
