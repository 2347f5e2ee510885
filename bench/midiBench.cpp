// Times the play-time analysis of the local MIDI pane against `cat` of the same files.
//   midiBench <folder> [--rounds N] [set ...]
// Sets: small1000, small5000, small20000 (the first 1,000, 5,000 or all 20,000 files of one
// folder of small real-shaped songs), large1 (24 type 1 songs of 1 to 5 MB, 16 tracks, a tempo
// change every beat in every track), large0 (the same kind of music in 24 type 0 songs); all of
// them when none is named. Missing folders are generated under <folder> (see
// tests/support/benchMidiFolders.h); keep <folder> between runs.
//
// The yardstick is the program `cat` run once over the set's file list with its output to
// /dev/null: it opens every file and copies every byte out of the page cache into its own memory
// (128 KB reads), which is the least any reader of those files does. Its processor time is the
// child's user + system time. The analysis is midiFilePlayTimes, as the pane calls it (threads
// on every core), and once more on one thread; their processor time is this process's user +
// system time over the pass. Every file is read once to warm the cache, and every play time is
// checked against loadMidiFile + midiPlayTime before the timing. The rounds alternate the order
// of the passes; the medians are printed.
#include "midi/midiUnit.h"
#include "midi/playTimeAnalysis.h"
#include "tests/support/benchMidiFolders.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct TBenchSet {
    std::string name;
    TBenchFolderKind kind;
    std::string folderName;
    int fileCount; // files of the folder that the set takes, in name order
    int folderFiles;
};

const std::vector<TBenchSet> allSets = {
    {"small1000", TBenchFolderKind::small, "small", 1000, 20000},
    {"small5000", TBenchFolderKind::small, "small", 5000, 20000},
    {"small20000", TBenchFolderKind::small, "small", 20000, 20000},
    {"large1", TBenchFolderKind::large1, "large1", 24, 24},
    {"large0", TBenchFolderKind::large0, "large0", 24, 24},
};

struct TPassTimes {
    double wall = 0;
    double processor = 0;
};

double processorSeconds(const rusage& usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ownProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return processorSeconds(usage);
}

// `cat` over the files (names relative to `folder`), its output thrown away.
TPassTimes catPass(const std::string& folder, const std::vector<std::string>& names) {
    std::vector<char*> arguments;
    arguments.push_back(const_cast<char*>("cat"));
    for (const std::string& name : names) {
        arguments.push_back(const_cast<char*>(name.c_str()));
    }
    arguments.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || chdir(folder.c_str()) != 0) {
            _exit(127);
        }
        execvp("cat", arguments.data());
        _exit(127);
    }
    if (child < 0) {
        throw std::runtime_error("cannot start cat");
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("cat failed");
    }
    return {std::chrono::duration<double>(Clock::now() - start).count(), processorSeconds(usage)};
}

TPassTimes ownPass(const std::function<void()>& pass) {
    const auto start = Clock::now();
    const double processorStart = ownProcessorSeconds();
    pass();
    return {std::chrono::duration<double>(Clock::now() - start).count(),
            ownProcessorSeconds() - processorStart};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<std::string> folderNames(const fs::path& folder, const TBenchSet& set) {
    if (!fs::exists(folder) || fs::is_empty(folder)) {
        std::printf("generating %d %s songs in %s\n", set.folderFiles, benchFolderKindName(set.kind),
                    folder.string().c_str());
        std::fflush(stdout);
        if (!writeBenchFolder(set.kind, folder.string(), set.folderFiles)) {
            throw std::runtime_error("cannot write " + folder.string());
        }
    }
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    if (names.size() > std::size_t(set.fileCount)) {
        names.resize(std::size_t(set.fileCount));
    }
    return names;
}

// Play times of the full load; the pane's analysis must give the very same.
int mismatches(const std::vector<std::string>& paths, const std::vector<std::optional<long double>>& times) {
    int count = 0;
    for (std::size_t index = 0; index < paths.size(); ++index) {
        TMidiProperties properties;
        std::string errorText;
        std::optional<long double> full;
        try {
            if (loadMidiFile(paths[index], false, properties, errorText)) {
                full = midiPlayTime(properties, errorText);
            }
        } catch (const std::domain_error&) {
        }
        if (full != times[index]) {
            std::printf("  play time differs: %s\n", paths[index].c_str());
            ++count;
        }
    }
    return count;
}

void runSet(const fs::path& root, const TBenchSet& set, int rounds) {
    const fs::path folder = root / set.folderName;
    const std::vector<std::string> names = folderNames(folder, set);
    std::vector<std::string> paths;
    std::uintmax_t bytes = 0;
    for (const std::string& name : names) {
        paths.push_back((folder / name).string());
        bytes += fs::file_size(paths.back());
    }
    catPass(folder.string(), names); // warms the cache
    const std::vector<std::optional<long double>> times = midiFilePlayTimes(paths);
    const int differing = mismatches(paths, times);
    long double music = 0;
    for (const std::optional<long double>& time : times) {
        music += time.value_or(0);
    }
    std::printf("%s: %zu files, %.1f MB, %.0Lf s of music, play times equal to the full load's: %s\n",
                set.name.c_str(), paths.size(), double(bytes) / 1e6, music,
                differing == 0 ? "all" : (std::to_string(differing) + " differ").c_str());

    std::vector<double> catWall, catProcessor, paneWall, paneProcessor, oneWall, oneProcessor;
    const std::function<void()> passes[] = {
        [&] {
            const TPassTimes times = catPass(folder.string(), names);
            catWall.push_back(times.wall);
            catProcessor.push_back(times.processor);
        },
        [&] {
            const TPassTimes times = ownPass([&] { midiFilePlayTimes(paths); });
            paneWall.push_back(times.wall);
            paneProcessor.push_back(times.processor);
        },
        [&] {
            const TPassTimes times = ownPass([&] { midiFilePlayTimes(paths, 1); });
            oneWall.push_back(times.wall);
            oneProcessor.push_back(times.processor);
        },
    };
    for (int round = 0; round < rounds; ++round) {
        // Each pass goes first in turn.
        for (int pass = 0; pass < 3; ++pass) {
            passes[(round + pass) % 3]();
        }
    }
    const double catW = median(catWall), catP = median(catProcessor);
    const auto line = [&](const char* what, const std::vector<double>& wall,
                          const std::vector<double>& processor) {
        const double w = median(wall), p = median(processor);
        std::printf("  %-22s wall %7.3f s  processor %7.3f s  x cat: wall %5.2f  processor %5.2f\n", what, w,
                    p, w / catW, p / std::max(catP, 1e-9));
    };
    std::printf("  %-22s wall %7.3f s  processor %7.3f s\n", "cat", catW, catP);
    line("pane analysis", paneWall, paneProcessor);
    line("analysis on 1 thread", oneWall, oneProcessor);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s <folder> [--rounds N] [small1000|small5000|small20000|large1|large0 ...]\n",
                     argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    int rounds = 7;
    std::vector<TBenchSet> sets;
    for (int index = 2; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--rounds" && index + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++index]));
            continue;
        }
        const auto found = std::find_if(allSets.begin(), allSets.end(),
                                        [&](const TBenchSet& set) { return set.name == argument; });
        if (found == allSets.end()) {
            std::fprintf(stderr, "unknown set %s\n", argument.c_str());
            return 2;
        }
        sets.push_back(*found);
    }
    if (sets.empty()) {
        sets = allSets;
    }
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("%d rounds, medians; load average %.2f %.2f %.2f\n", rounds, load[0], load[1], load[2]);
    try {
        for (const TBenchSet& set : sets) {
            runSet(root, set, rounds);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    getloadavg(load, 3);
    std::printf("load average at the end %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return 0;
}
