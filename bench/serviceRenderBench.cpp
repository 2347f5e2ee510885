// Render speed of the service against the command lines: for three songs and four presets,
// one job of the service's renderer (MIDI -> synthesizer thread -> gain, limiter -> encoder
// -> decoded check) beside `fluidsynth -ni -F` and `ffmpeg` with the same SoundFont, rate and
// bit rate, in the same run (the better of two runs each); then four jobs on two workers beside
// two command-line pipelines.
//
// Usage: serviceRenderBench [SOUNDFONT]

#include "bench/benchSongs.h"
#include "midi/midiUnit.h"
#include "server/base/libraryMessages.h"
#include "server/render/audioJobRenderer.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Processor seconds (user and system) of this process or of its finished children.
double processorSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct TPreset {
    const char* param;
    const char* extension;
    const char* ffmpegCodec; // the same codec and rate for the command line
};

const TPreset presets[] = {
    {"MP3,128,44100,C,2", "mp3", "-codec:a libmp3lame -b:a 128k"},
    {"OGG,128,44100,V,2", "ogg", "-codec:a libvorbis -b:a 128k"},
    {"WMA,128,44100,C,2", "wma", "-codec:a wmav2 -b:a 128k"},
    {"WAV,1378,44100,C,2", "wav", "-codec:a pcm_s16le"},
};

bool commandLines(const std::string& soundFont, const std::string& midi, const TPreset& preset,
                  const std::string& base) {
    const std::string wav = base + ".cli-synth.wav";
    const std::string synth =
        "fluidsynth -ni -q -F '" + wav + "' -r 44100 '" + soundFont + "' '" + midi + "' > /dev/null 2>&1";
    const std::string encode = "ffmpeg -loglevel error -y -i '" + wav + "' " + preset.ffmpegCodec + " '" +
                               base + ".cli." + preset.extension + "'";
    return std::system(synth.c_str()) == 0 && std::system(encode.c_str()) == 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    routeLibraryMessages([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    TServiceConfig config;
    if (argc > 1)
        config.soundFont = argv[1];
    const std::string folder = std::filesystem::temp_directory_path() / "quarvel-render-bench";
    std::filesystem::create_directories(folder);
    std::vector<std::string> midis;
    for (const TBenchSong& song : benchSongs()) {
        if (song.name != "solo" && song.name != "trio" && song.name != "big band")
            continue;
        midis.push_back(folder + "/" + std::to_string(midis.size()) + ".mid");
        writeBytesToFile(midis.back(), song.bytes);
    }

    std::printf("One job: seconds (x real time); processor seconds\n%-20s %-6s %8s %16s %16s %8s %8s %8s\n",
                "preset", "song", "play s", "service", "command lines", "faster", "cpu svc", "cpu cli");
    TAudioJobRenderer renderer(config);
    for (const TPreset& preset : presets) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < midis.size(); ++i) {
            TMidiProperties properties;
            std::string error, extension;
            loadMidiFile(midis[i], false, properties, error);
            const double play = static_cast<double>(midiPlayTime(properties, error));
            const std::string base = folder + "/job" + std::to_string(i);
            // The better of two runs each, alternating: the machine is shared.
            double service = 1e9, cli = 1e9, serviceProcessor = 1e9, cliProcessor = 1e9;
            for (int run = 0; run < 2; ++run) {
                double processor = processorSeconds(RUSAGE_SELF);
                auto start = std::chrono::steady_clock::now();
                if (!renderer.render(midis[i], preset.param, base + ".service", extension, error)) {
                    std::fprintf(stderr, "render failed: %s\n", error.c_str());
                    return 1;
                }
                service = std::min(service, secondsSince(start));
                serviceProcessor = std::min(serviceProcessor, processorSeconds(RUSAGE_SELF) - processor);
                processor = processorSeconds(RUSAGE_CHILDREN);
                const std::string notes = renderer.takeNotes();
                if (!notes.empty())
                    std::fprintf(stderr, "%s: %s\n", preset.param, notes.c_str());
                start = std::chrono::steady_clock::now();
                if (!commandLines(config.soundFont, midis[i], preset, base)) {
                    std::fprintf(stderr, "command lines failed\n");
                    return 1;
                }
                cli = std::min(cli, secondsSince(start));
                cliProcessor = std::min(cliProcessor, processorSeconds(RUSAGE_CHILDREN) - processor);
            }
            ratios.push_back(cli / service);
            std::printf("%-20s %-6zu %8.1f %8.2f (%5.1f) %8.2f (%5.1f) %7.2fx %8.2f %8.2f\n", preset.param, i,
                        play, service, play / service, cli, play / cli, cli / service, serviceProcessor,
                        cliProcessor);
        }
        std::printf("%-20s median %.2fx\n", preset.param, median(ratios));
    }

    // Four jobs, two at a time.
    const std::vector<std::string> jobs = {midis[0], midis[1], midis[2], midis[1]};
    auto twoAtATime = [&](const std::function<bool(std::size_t job, int worker)>& run) {
        std::atomic<std::size_t> next{0};
        std::atomic<bool> ok{true};
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int worker = 0; worker < 2; ++worker)
            workers.emplace_back([&, worker] {
                for (std::size_t job; (job = next++) < jobs.size();)
                    ok = run(job, worker) && ok;
            });
        for (std::thread& worker : workers)
            worker.join();
        return ok ? 60.0 * static_cast<double>(jobs.size()) / secondsSince(start) : 0.0;
    };
    TAudioJobRenderer second(config);
    TAudioJobRenderer* workers[] = {&renderer, &second};
    const double servicePerMinute = twoAtATime([&](std::size_t job, int worker) {
        std::string error, extension;
        return workers[worker]->render(jobs[job], presets[0].param,
                                       folder + "/worker" + std::to_string(worker) + ".service", extension,
                                       error);
    });
    const double cliPerMinute = twoAtATime([&](std::size_t job, int worker) {
        return commandLines(config.soundFont, jobs[job], presets[0],
                            folder + "/pipeline" + std::to_string(worker));
    });
    std::printf("\nFour jobs %s on two workers: service %.1f songs/min, two command-line pipelines %.1f "
                "songs/min: %.2fx\n",
                presets[0].param, servicePerMinute, cliPerMinute, servicePerMinute / cliPerMinute);
    std::filesystem::remove_all(folder);
    return 0;
}
