// Render speed of the service (MIDI -> FluidSynth synthesizer -> loudness -> MP3 128 kbit/s)
// as a multiple of real time, for three generated songs, side by side with the fluidsynth
// command line rendering the same files with the same SoundFont and ffmpeg encoding them.
//
// Usage: serviceRenderBench [SOUNDFONT]

#include "midi/midiUnit.h"
#include "server/audioJobRenderer.h"
#include "tests/support/midiWriter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double timedCommand(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "failed: %s\n", command.c_str());
    return secondsSince(start);
}

} // namespace

int main(int argc, char** argv) {
    TServiceConfig config;
    if (argc > 1)
        config.soundFont = argv[1];
    const std::string folder = std::filesystem::temp_directory_path() / "quarvel-render-bench";
    std::filesystem::create_directories(folder);
    TAudioJobRenderer renderer(config);

    struct TSong {
        const char* name;
        std::uint32_t seed;
        int tracks;
        std::size_t bytes;
    };
    const TSong songs[] = {{"small", 1, 4, 3000}, {"medium", 2, 8, 8000}, {"large", 3, 16, 20000}};
    std::printf("%-8s %8s %10s | %10s %8s | %10s %10s %10s %8s\n", "file", "bytes", "play s", "service s",
                "x real", "fluidsynth", "ffmpeg", "together", "x real");
    for (const TSong& song : songs) {
        const std::string midi = folder + "/" + song.name + ".mid";
        writeBytesToFile(midi, generatedSong(song.seed, song.tracks, song.bytes));
        TMidiProperties properties;
        std::string error;
        if (!loadMidiFile(midi, false, properties, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        const double play = static_cast<double>(midiPlayTime(properties, error));

        std::string extension;
        const auto start = std::chrono::steady_clock::now();
        if (!renderer.render(midi, "MP3,128,44100,C,2", folder + "/" + song.name + ".service.mp3", extension,
                             error)) {
            std::fprintf(stderr, "render failed: %s\n", error.c_str());
            return 1;
        }
        const double service = secondsSince(start);

        const std::string wav = folder + "/" + song.name + ".cli.wav";
        const double synth = timedCommand("fluidsynth -ni -q -F '" + wav + "' -r 44100 '" + config.soundFont +
                                          "' '" + midi + "' > /dev/null 2>&1");
        const double encode =
            timedCommand("ffmpeg -loglevel error -y -i '" + wav + "' -codec:a libmp3lame -b:a 128k '" +
                         folder + "/" + song.name + ".cli.mp3'");
        std::printf("%-8s %8zu %10.1f | %10.2f %8.1f | %10.2f %10.2f %10.2f %8.1f\n", song.name,
                    static_cast<std::size_t>(std::filesystem::file_size(midi)), play, service, play / service,
                    synth, encode, synth + encode, play / (synth + encode));
    }
    std::filesystem::remove_all(folder);
    return 0;
}
