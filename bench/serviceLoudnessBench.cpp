// Loudness and true peak of the service's files: eight songs of varied density through eight
// presets, each file decoded and measured with `ffmpeg -af ebur128=peak=true`. Every file is
// meant to be at -16 +- 1 LUFS with its true peak at -1.0 dBTP or below.
//
// Usage: serviceLoudnessBench [SOUNDFONT]

#include "bench/benchSongs.h"
#include "bench/ffmpegLoudness.h"
#include "midi/midiUnit.h"
#include "server/base/libraryMessages.h"
#include "server/render/audioJobRenderer.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// ffmpeg's summary as numbers: integrated loudness (LUFS) and true peak (dBTP); -100 and 100
// where it has none or says -inf.
std::pair<double, double> ffmpegLoudnessFigures(const std::string& path) {
    const TFfmpegLoudness measured = ffmpegLoudness(path);
    const auto number = [](const std::string& text, double missing) {
        return text.empty() || text == "-inf" ? missing : std::stod(text);
    };
    return {number(measured.integrated, -100), number(measured.truePeak, 100)};
}

} // namespace

int main(int argc, char** argv) {
    routeLibraryMessages([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TServiceConfig config;
    if (argc > 1)
        config.soundFont = argv[1];
    const std::string folder = std::filesystem::temp_directory_path() / "quarvel-loudness-bench";
    std::filesystem::create_directories(folder);
    TAudioJobRenderer renderer(config);
    const char* presets[] = {"MP3,128,44100,V,2",  "MP3,64,44100,C,1", "OGG,112,44100,V,1",
                             "OGG,192,44100,C,2",  "WMA,64,44100,C,2", "WMA,20,32000,C,1",
                             "WAV,1378,44100,C,2", "WAV,352,22500,C,1"};
    int files = 0, inRange = 0, peaksKept = 0;
    std::printf("%-10s %6s  %-19s %8s %8s %8s\n", "song", "play s", "preset", "LUFS", "dBTP", "render s");
    for (const TBenchSong& song : benchSongs()) {
        const std::string midi = folder + "/song.mid";
        writeBytesToFile(midi, song.bytes);
        TMidiProperties properties;
        std::string error;
        loadMidiFile(midi, false, properties, error);
        const double play = static_cast<double>(midiPlayTime(properties, error));
        for (const char* preset : presets) {
            const std::string output = folder + "/song.out";
            std::string extension;
            const auto start = std::chrono::steady_clock::now();
            if (!renderer.render(midi, preset, output, extension, error)) {
                std::printf("%-10s %s: render failed: %s\n", song.name.c_str(), preset, error.c_str());
                ++files;
                continue;
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const auto [integrated, peak] = ffmpegLoudnessFigures(output);
            ++files;
            const bool loudnessOk = integrated >= -17.0 && integrated <= -15.0;
            const bool peakOk = peak <= -1.0;
            inRange += loudnessOk;
            peaksKept += peakOk;
            std::printf("%-10s %6.1f  %-19s %8.1f %8.1f %8.2f%s\n", song.name.c_str(), play, preset,
                        integrated, peak, seconds, loudnessOk && peakOk ? "" : "  <- off");
        }
    }
    std::printf("\n%d files: %d at -16 +- 1 LUFS, %d with true peak <= -1.0 dBTP\n", files, inRange,
                peaksKept);
    std::filesystem::remove_all(folder);
    return inRange == files && peaksKept == files ? 0 : 1;
}
