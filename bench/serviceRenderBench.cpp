// Render speed of the service's job against what a user would run on the command line, in the
// same run, rounds alternating which side goes first (medians reported):
//   A: `fluidsynth -ni -F x.wav` then `ffmpeg` encoding: a file of any loudness;
//   B: the same synthesis, ffmpeg's two-pass loudnorm to -16 LUFS and -1 dBTP (the first pass
//      measures, the second applies the measured values with linear=true) while encoding: the
//      file the service promises.
// The synthesis of A and B is run once per song and round and counted in both. Processor seconds
// are those of this process (the job's threads) or of the finished command lines. Per song the
// synthesis alone is timed too: the job's lower bound is its processor time over the cores.
//
// Usage: serviceRenderBench [--soundfont FILE] [--rounds N] [--jobs-only] [MIDI...]
//   --jobs-only: the service's jobs alone, for their processor seconds per second of song (the
//   figure --render-cpu-factor is set from).
//   without MIDI files: four songs of Debian's openttd-openmsx and planetblupi-music-midi when
//   installed (scripts/setup --test), else four generated ones.

#include "bench/benchSongs.h"
#include "bench/ffmpegLoudness.h"
#include "midi/midiUnit.h"
#include "server/base/libraryMessages.h"
#include "server/render/audioJobRenderer.h"
#include "server/render/synthRenderer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Compares the service's in-process render jobs with the equivalent command lines and prints
// medians of their wall and processor seconds. TRenderBench::prepare must run first: it fills each
// song's play time and synthesis-only processor seconds, which the report divides by, and warms
// the renderer. Each runRound call then times, per song, the jobs and the command-line pipelines
// (in an order that alternates), and files TCost samples under (song index, format index). report
// takes the medians of those samples, and the first round's ebur128 readings, and prints them;
// TCost::operator+= adds the shared synthesis and measuring costs into the totals for A and B.
struct TCost {
    double wall = 0, processor = 0;
    TCost& operator+=(const TCost& other) {
        wall += other.wall;
        processor += other.processor;
        return *this;
    }
};

// Sums user and system time. With RUSAGE_SELF that covers every thread of this process; with
// RUSAGE_CHILDREN it covers only children already waited for, which std::system does before it
// returns.
double processorSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wall and processor seconds of `work`, counting this process or its children.
TCost measure(int who, const std::function<bool()>& work, bool& ok) {
    // work() is evaluated before ok, so it always runs; ok only ever goes from true to false
    // across calls that share it.
    const double processor = processorSeconds(who);
    const auto start = std::chrono::steady_clock::now();
    ok = work() && ok;
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            processorSeconds(who) - processor};
}

// Reads a string-valued field from loudnorm's JSON, which is printed as "name" : "value" with one
// space on each side of the colon. For example, "input_i" : "-23.50" gives "-23.50". The first
// match wins, and an absent field gives an empty string.
std::string field(const std::string& text, const std::string& name) {
    std::smatch match;
    return std::regex_search(text, match, std::regex("\"" + name + "\" : \"([^\"]*)\"")) ? match[1].str()
                                                                                         : "";
}

// The first three fields of /proc/loadavg (the 1, 5 and 15 minute averages). If the file can't be
// read, the result is just the two spaces.
std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// param is the service's preset string handed to the renderer. extension names the command lines'
// output files.
struct TFormat {
    const char* name;
    const char* param;
    const char* extension;
    const char* ffmpegCodec; // the same codec and bit rate on the command line
};

// The order matters: runRound and report index these as 0 to 3 in parallel with job[f], a[f] and
// b[f], and prepare's warm-up uses entry 3, the WAV one.
const TFormat formats[] = {
    {"MP3", "MP3,128,44100,C,2", "mp3", "-codec:a libmp3lame -b:a 128k"},
    {"OGG", "OGG,128,44100,V,2", "ogg", "-codec:a libvorbis -b:a 128k"},
    {"WMA", "WMA,128,44100,C,2", "wma", "-codec:a wmav2 -b:a 128k"},
    {"WAV", "WAV,1378,44100,C,2", "wav", "-codec:a pcm_s16le"},
};

struct TSong {
    std::string name, path;
    double playSeconds = 0;
    double synthesisSeconds = 0; // processor seconds of one synthesizer playing it
};

// The installed songs are used only if all four exist. Otherwise the generated songs with the four
// names are written into the folder as 0.mid, 1.mid and so on, each named by the count of songs
// taken before it.
std::vector<TSong> defaultSongs(const std::string& folder) {
    const std::vector<std::string> installed = {
        "/usr/share/games/openttd/baseset/openmsx/coconut_run2.mid",
        "/usr/share/games/openttd/baseset/openmsx/tttheme2.mid",
        "/usr/share/games/openttd/baseset/openmsx/linns_basket.mid",
        "/usr/share/planetblupi/music/music009.mid",
    };
    std::vector<TSong> songs;
    if (std::all_of(installed.begin(), installed.end(),
                    [](const std::string& path) { return std::filesystem::exists(path); })) {
        for (const std::string& path : installed)
            songs.push_back({std::filesystem::path(path).stem().string(), path});
        return songs;
    }
    for (const TBenchSong& song : benchSongs())
        if (song.name == "piano" || song.name == "solo" || song.name == "band" || song.name == "orchestra") {
            songs.push_back({song.name, folder + "/" + std::to_string(songs.size()) + ".mid"});
            writeBytesToFile(songs.back().path, song.bytes);
        }
    return songs;
}

// Takes a copy, so the caller's samples keep their order; values must not be empty. For an even
// count the two middle values are averaged: {3,1,4,2} sorts to 1,2,3,4, middle is 2, and the
// result is (2+3)/2 = 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Integrated loudness and true peak as ffmpeg's ebur128 filter measures them.
std::string loudnessOf(const std::string& path) {
    // "?" stands in for any figure the filter's summary lacks.
    const TFfmpegLoudness measured = ffmpegLoudness(path);
    return (measured.integrated.empty() ? "?" : measured.integrated) + " LUFS " +
           (measured.truePeak.empty() ? "?" : measured.truePeak) + " dBTP";
}

// Each vector gets one entry per round. The A and B vectors are filled only when not in jobs-only
// mode.
struct TSamples {
    std::vector<double> aWall, aProcessor, bWall, bProcessor, jobWall, jobProcessor;
};

// One song's command lines in one round: the synthesis both pipelines share, B's measuring pass,
// and per format A's and B's encoding.
struct TCommandLineCosts {
    // a and b hold one entry per format, in the order of formats.
    TCost synthesis, measurePass;
    std::vector<TCost> a, b;
};

class TRenderBench {
public:
    TRenderBench(const TServiceConfig& config, std::string folder, bool jobsOnly)
        : config(config), folder(std::move(folder)), jobsOnly(jobsOnly), renderer(config) {}

    // Play time and the synthesis alone of each song; a first job that loads the SoundFont.
    bool prepare(std::vector<TSong>& songs);
    bool runRound(const std::vector<TSong>& songs, int round);
    void report(const std::vector<TSong>& songs, int rounds);

private:
    bool commandLines(const TSong& song, const std::string& base, TCommandLineCosts& costs);
    bool jobs(const TSong& song, const std::string& base, std::vector<TCost>& costs);

    // Refers to main's config, which outlives the bench.
    const TServiceConfig& config;
    std::string folder;
    bool jobsOnly;
    TAudioJobRenderer renderer;
    // Shared by every render and load call, so it holds the last message written.
    std::string error;
    std::map<std::pair<std::size_t, int>, TSamples> samples; // (song, format)
    // Filled in round 0 only.
    std::map<std::pair<std::size_t, int>, std::string> loudness;
    // Count loudnorm second passes, and those whose JSON reports normalization_type "dynamic"
    // rather than linear.
    int dynamicFallbacks = 0, loudnormRuns = 0;
};

bool TRenderBench::prepare(std::vector<TSong>& songs) {
    TSynthRenderer synthesisOnly(config.soundFont, config.tailSeconds);
    for (TSong& song : songs) {
        TMidiProperties properties;
        TMidiSequence sequence;
        if (!loadMidiFile(song.path, false, properties, error) ||
            !buildMidiSequence(properties, sequence, error)) {
            std::fprintf(stderr, "%s: %s\n", song.path.c_str(), error.c_str());
            return false;
        }
        song.playSeconds = sequence.lastEventSeconds;
        // The SoundFont is loaded before the clock starts, so synthesisSeconds counts playing
        // alone.
        bool ok = synthesisOnly.loadSoundFont(error);
        // The sink accepts and discards every block, so no encoding or file writing is counted.
        const auto play = [&] {
            return synthesisOnly.render(
                sequence, 44100, [](const float*, int, bool) { return true; }, error);
        };
        song.synthesisSeconds = measure(RUSAGE_SELF, play, ok).processor;
    }
    // A worker loads its SoundFont with its first job and keeps it: the rounds time later jobs.
    const std::string warmUp = folder + "/warm-up.mid";
    std::string extension;
    // A short generated piano piece rendered to WAV (formats[3]) in the same folder.
    if (!writeBytesToFile(warmUp, benchSongDetail::sparsePiano(4)) ||
        !renderer.render(warmUp, formats[3].param, folder + "/warm-up.wav", extension, error)) {
        std::fprintf(stderr, "warm-up render failed: %s\n", error.c_str());
        return false;
    }
    // Drops the warm-up's notes so the first round prints only its own jobs' notes.
    renderer.takeNotes();
    return true;
}

bool TRenderBench::commandLines(const TSong& song, const std::string& base, TCommandLineCosts& costs) {
    bool ok = true;
    const std::string wav = base + ".synth.wav";
    // A single synthesis per song and round; runRound adds its cost to every format's A and B
    // totals.
    costs.synthesis = measure(
        RUSAGE_CHILDREN,
        [&] {
            return std::system(("fluidsynth -ni -q -F '" + wav + "' -r 44100 '" + config.soundFont + "' '" +
                                song.path + "' > /dev/null 2>&1")
                                   .c_str()) == 0;
        },
        ok);
    std::string measured;
    costs.measurePass = measure(
        RUSAGE_CHILDREN,
        [&] {
            // The measuring pass writes its JSON to stderr, which 2>&1 captures. The pass counts
            // as successful only if input_i was found.
            measured = commandOutput("ffmpeg -hide_banner -nostats -i '" + wav +
                                     "' -af loudnorm=I=-16:TP=-1:print_format=json -f null - 2>&1");
            return !field(measured, "input_i").empty();
        },
        ok);
    // The second pass is given the first pass's values. For example, input_i -23.50 becomes
    // measured_I=-23.50, and target_offset becomes offset. If measuring failed, these are empty,
    // but ok is already false.
    const std::string applied =
        "loudnorm=I=-16:TP=-1:measured_I=" + field(measured, "input_i") +
        ":measured_TP=" + field(measured, "input_tp") + ":measured_LRA=" + field(measured, "input_lra") +
        ":measured_thresh=" + field(measured, "input_thresh") +
        ":offset=" + field(measured, "target_offset") + ":linear=true:print_format=json";
    for (const TFormat& format : formats) {
        const std::string output = base + "." + format.name;
        // A just re-encodes the synthesized WAV at the format's codec and bit rate, writing files
        // such as 0.MP3.A.mp3.
        const std::string plain = "ffmpeg -loglevel error -y -i '" + wav + "' " + format.ffmpegCodec + " '" +
                                  output + ".A." + format.extension + "'";
        costs.a.push_back(measure(
            RUSAGE_CHILDREN, [&] { return std::system(plain.c_str()) == 0; }, ok));
        std::string report;
        costs.b.push_back(measure(
            RUSAGE_CHILDREN,
            [&] {
                // loudnorm upsamples to 192 kHz internally, so -ar 44100 returns B to the
                // synthesis rate before encoding.
                report = commandOutput("ffmpeg -hide_banner -nostats -y -i '" + wav + "' -af " + applied +
                                       " -ar 44100 " + format.ffmpegCodec + " '" + output + ".B." +
                                       format.extension + "' 2>&1");
                // Success here depends only on the absence of that text in ffmpeg's output, not on
                // its exit status.
                return report.find("command failed") == std::string::npos;
            },
            ok));
        ++loudnormRuns;
        dynamicFallbacks += field(report, "normalization_type") == "dynamic";
    }
    return ok;
}

bool TRenderBench::jobs(const TSong& song, const std::string& base, std::vector<TCost>& costs) {
    bool ok = true;
    for (const TFormat& format : formats) {
        std::string extension;
        const std::string output = base + "." + format.name + ".job";
        // RUSAGE_SELF covers the renderer's worker threads as well as this one. Outputs are named
        // like 0.MP3.job.
        costs.push_back(measure(
            RUSAGE_SELF, [&] { return renderer.render(song.path, format.param, output, extension, error); },
            ok));
        // Notes are collected after every job so that each job's notes are reported against its
        // own song and format.
        const std::string notes = renderer.takeNotes();
        if (!notes.empty())
            std::fprintf(stderr, "%s %s: %s\n", song.name.c_str(), format.name, notes.c_str());
    }
    return ok;
}

bool TRenderBench::runRound(const std::vector<TSong>& songs, int round) {
    for (std::size_t s = 0; s < songs.size(); ++s) {
        const std::string base = folder + "/" + std::to_string(s);
        TCommandLineCosts command;
        std::vector<TCost> job;
        // In jobs-only mode only the job samples are kept, and no loudness is read.
        if (jobsOnly) {
            if (!jobs(songs[s], base, job)) {
                std::fprintf(stderr, "%s: a render failed %s\n", songs[s].name.c_str(), error.c_str());
                return false;
            }
            for (int f = 0; f < 4; ++f) {
                samples[{s, f}].jobWall.push_back(job[f].wall);
                samples[{s, f}].jobProcessor.push_back(job[f].processor);
            }
            continue;
        }
        // Which side goes first alternates with the round and the song.
        const bool ok = (round + static_cast<int>(s)) % 2 == 0
                            ? jobs(songs[s], base, job) && commandLines(songs[s], base, command)
                            : commandLines(songs[s], base, command) && jobs(songs[s], base, job);
        if (!ok) {
            std::fprintf(stderr, "%s: a render or a command line failed %s\n", songs[s].name.c_str(),
                         error.c_str());
            return false;
        }
        // A is synthesis plus that format's encode. B is synthesis plus the measuring pass plus
        // its second pass. For example, 2.0 s of synthesis, 0.4 s measuring and 0.6 s encoding
        // give a B of 3.0 s.
        for (int f = 0; f < 4; ++f) {
            TSamples& kept = samples[{s, f}];
            TCost whole = command.synthesis;
            whole += command.a[f];
            kept.aWall.push_back(whole.wall);
            kept.aProcessor.push_back(whole.processor);
            whole = command.synthesis;
            whole += command.measurePass;
            whole += command.b[f];
            kept.bWall.push_back(whole.wall);
            kept.bProcessor.push_back(whole.processor);
            kept.jobWall.push_back(job[f].wall);
            kept.jobProcessor.push_back(job[f].processor);
            // Read once, from files that later rounds overwrite under the same names.
            if (round == 0) {
                const std::string output = base + "." + formats[f].name;
                loudness[{s, f}] = "job " + loudnessOf(output + ".job") + ", B " +
                                   loudnessOf(output + ".B." + formats[f].extension);
            }
        }
    }
    return true;
}

void TRenderBench::report(const std::vector<TSong>& songs, int rounds) {
    if (jobsOnly) {
        std::printf("\nMedians over %d rounds. cpu/s: the job's processor seconds per second of song\n",
                    rounds);
        std::printf("%-22s %6s %6s %-4s %13s %6s\n", "song", "play s", "synth", "fmt", "job wall/cpu",
                    "cpu/s");
        for (std::size_t s = 0; s < songs.size(); ++s)
            for (int f = 0; f < 4; ++f) {
                const TSamples& kept = samples[{s, f}];
                // cpu/s divides by play time. For example, 3.0 processor seconds for a 60 s song
                // gives 0.050.
                const double jobProcessor = median(kept.jobProcessor);
                std::printf("%-22s %6.1f %6.2f %-4s %6.2f/%6.2f %6.3f\n", songs[s].name.c_str(),
                            songs[s].playSeconds, songs[s].synthesisSeconds, formats[f].name,
                            median(kept.jobWall), jobProcessor, jobProcessor / songs[s].playSeconds);
            }
        return;
    }
    std::printf(
        "\nMedians over %d rounds: wall seconds / processor seconds. x faster: A or B wall over the "
        "job's; cpu: the job's processor seconds over A's or B's; cpu/s: the job's processor seconds per "
        "second of song, against --render-cpu-factor\n",
        rounds);
    std::printf("%-13s %6s %6s %-4s %13s %13s %13s %8s %8s %7s %7s %9s %6s\n", "song", "play s", "synth",
                "fmt", "A wall/cpu", "B wall/cpu", "job wall/cpu", "xA wall", "xB wall", "cpu/A", "cpu/B",
                "job/bound", "cpu/s");
    for (std::size_t s = 0; s < songs.size(); ++s)
        for (int f = 0; f < 4; ++f) {
            const TSamples& kept = samples[{s, f}];
            const double aWall = median(kept.aWall), aProcessor = median(kept.aProcessor);
            const double bWall = median(kept.bWall), bProcessor = median(kept.bProcessor);
            const double jobWall = median(kept.jobWall), jobProcessor = median(kept.jobProcessor);
            // The bound: the synthesis alone spread over every processor.
            const double bound = songs[s].synthesisSeconds / std::thread::hardware_concurrency();
            std::printf("%-13s %6.1f %6.2f %-4s %6.2f/%6.2f %6.2f/%6.2f %6.2f/%6.2f %7.2fx %7.2fx %7.2f "
                        "%7.2f %8.2fx %6.3f\n",
                        songs[s].name.c_str(), songs[s].playSeconds, songs[s].synthesisSeconds,
                        formats[f].name, aWall, aProcessor, bWall, bProcessor, jobWall, jobProcessor,
                        aWall / jobWall, bWall / jobWall, jobProcessor / aProcessor,
                        jobProcessor / bProcessor, jobWall / bound, jobProcessor / songs[s].playSeconds);
        }
    std::printf("\nFiles of the first round (ffmpeg ebur128):\n");
    for (std::size_t s = 0; s < songs.size(); ++s)
        for (int f = 0; f < 4; ++f)
            std::printf("%-13s %-4s %s\n", songs[s].name.c_str(), formats[f].name, loudness[{s, f}].c_str());
    // On Linux ru_maxrss is in kilobytes, hence the division by 1024. For children it is the
    // largest single waited-for child, not a sum.
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("\nloudnorm's second pass fell back to dynamic mode in %d of %d runs\n", dynamicFallbacks,
                loudnormRuns);
    std::printf("Peak resident memory: this process %.0f MB (its renderer and the synthesis-only one), the "
                "largest command line %.0f MB\n",
                self.ru_maxrss / 1024.0, children.ru_maxrss / 1024.0);
}

} // namespace

int main(int argc, char** argv) {
    routeLibraryMessages([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TServiceConfig config;
    int rounds = 3;
    bool jobsOnly = false;
    std::vector<std::string> midiPaths;
    // Any argument not recognized is taken as a MIDI path; this includes --soundfont or --rounds
    // given last with no value. A zero or non-numeric round count becomes 1.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--soundfont" && i + 1 < argc)
            config.soundFont = argv[++i];
        else if (argument == "--jobs-only")
            jobsOnly = true;
        else if (argument == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            midiPaths.push_back(argument);
    }
    // A folder of this run's own: two runs on one machine must not write, or remove, each other's files.
    std::string folderTemplate =
        (std::filesystem::temp_directory_path() / "quarvel-render-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place in the string's own buffer, so the string then holds
    // the folder's name.
    if (!::mkdtemp(folderTemplate.data())) {
        std::perror("can't make a working folder");
        return 1;
    }
    const std::string folder = folderTemplate;
    std::vector<TSong> songs;
    for (const std::string& path : midiPaths)
        songs.push_back({std::filesystem::path(path).stem().string(), path});
    // Generated songs are written into the run's folder, so this must follow mkdtemp.
    if (songs.empty())
        songs = defaultSongs(folder);

    std::printf("SoundFont %s; %d rounds; %u processors; load average at the start %s\n",
                config.soundFont.c_str(), rounds, std::thread::hardware_concurrency(), loadAverage().c_str());
    TRenderBench bench(config, folder, jobsOnly);
    // Must come before the rounds: the report divides by the play and synthesis seconds that
    // prepare fills in.
    if (!bench.prepare(songs))
        return 1;
    for (int round = 0; round < rounds; ++round) {
        if (!bench.runRound(songs, round))
            return 1;
        std::printf("round %d done, load average %s\n", round + 1, loadAverage().c_str());
    }
    bench.report(songs, rounds);
    std::printf("Load average at the end %s\n", loadAverage().c_str());
    // Removes the generated songs and every output. MIDI files given on the command line live
    // elsewhere and are left alone, and an early return leaves the folder in place.
    std::filesystem::remove_all(folder);
    return 0;
}
