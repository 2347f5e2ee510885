// Times the MIDI analysis of a whole folder against merely reading the same files.
//   midiBench <folder> [fileCount]
// An empty or missing folder is first filled with fileCount (default 5000) generated songs
// of 10 to 200 KB and 2 to 16 tracks. Every file is read once to warm the cache; then the
// best of three passes is reported for the plain read and for load + play time.
#include "midi/midiUnit.h"
#include "tests/support/midiWriter.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

void generateFolder(const fs::path& folder, int fileCount) {
    fs::create_directories(folder);
    std::mt19937 random(20261211);
    for (int index = 0; index < fileCount; ++index) {
        const int tracks = 2 + int(random() % 15);
        const std::size_t bytes = 10 * 1024 + random() % (190 * 1024);
        char name[32];
        std::snprintf(name, sizeof name, "song%05d.mid", index);
        writeBytesToFile((folder / name).string(), generatedSong(uint32_t(index), tracks, bytes));
    }
}

std::size_t readFile(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        return 0;
    }
    const std::size_t size = std::size_t(fs::file_size(path));
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
    return std::fread(buffer.get(), 1, size, file.get());
}

// Returns the number of files that loaded; `seconds` sums up the play times as a check.
int analyse(const std::vector<std::string>& paths, long double& seconds) {
    int loaded = 0;
    seconds = 0;
    for (const std::string& path : paths) {
        TMidiProperties properties;
        std::string errorText;
        if (loadMidiFile(path, false, properties, errorText)) {
            ++loaded;
            try {
                seconds += midiPlayTime(properties, errorText);
            } catch (const std::domain_error&) {
            }
        }
        clearMidiProperties(properties);
    }
    return loaded;
}

// Wall and processor seconds of a pass, each the best of three: a shared machine slows the
// wall clock more than the processor time, so both are worth reading.
struct TPassTimes {
    double wall = 1e300;
    double processor = 1e300;
};

template <typename Pass> TPassTimes bestOfThree(Pass pass) {
    TPassTimes best;
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        const std::clock_t processorStart = std::clock();
        pass();
        best.processor = std::min(best.processor, double(std::clock() - processorStart) / CLOCKS_PER_SEC);
        best.wall = std::min(best.wall, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [fileCount]\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    const int fileCount = argc > 2 ? std::atoi(argv[2]) : 5000;
    if (!fs::exists(folder) || fs::is_empty(folder)) {
        std::printf("generating %d files in %s\n", fileCount, folder.string().c_str());
        generateFolder(folder, fileCount);
    }
    std::vector<std::string> paths;
    std::uintmax_t totalBytes = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            paths.push_back(entry.path().string());
            totalBytes += entry.file_size();
        }
    }
    std::size_t warm = 0;
    for (const std::string& path : paths) {
        warm += readFile(path);
    }
    const double megabytes = double(totalBytes) / 1e6;
    std::printf("%zu files, %.1f MB (%zu bytes read to warm the cache)\n", paths.size(), megabytes, warm);

    const TPassTimes read = bestOfThree([&] {
        for (const std::string& path : paths) {
            readFile(path);
        }
    });
    long double playTime = 0;
    int loaded = 0;
    const TPassTimes analysis = bestOfThree([&] { loaded = analyse(paths, playTime); });
    const double readSeconds = read.wall;
    const double analyseSeconds = analysis.wall;

    const double files = double(paths.size());
    std::printf("plain read      %8.3f s  %9.0f files/s  %8.1f MB/s\n", readSeconds, files / readSeconds,
                megabytes / readSeconds);
    std::printf("load+play time  %8.3f s  %9.0f files/s  %8.1f MB/s  (%d loaded, %.0Lf s of music)\n",
                analyseSeconds, files / analyseSeconds, megabytes / analyseSeconds, loaded, playTime);
    std::printf("analysis / read %8.2f\n", analyseSeconds / readSeconds);
    std::printf("processor s     read %.3f  load+play time %.3f  ratio %.2f\n", read.processor,
                analysis.processor, analysis.processor / std::max(read.processor, 1e-9));
    return 0;
}
