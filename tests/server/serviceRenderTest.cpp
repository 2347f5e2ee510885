// Rendered files of the real service, checked by decoding them with ffprobe and measuring
// them with ffmpeg's EBU R128 filter.

#include "tests/server/serviceHarness.h"
#include "tests/server/serviceTestSongs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <thread>

namespace {

// Filled from ffprobe's flat key=value output; a key ffprobe doesn't print leaves its zero or
// empty default, which then fails the test's comparisons.
struct TProbe {
    std::string codec;
    int sampleRate = 0;
    int channels = 0;
    double duration = 0;
    long long bitRate = 0;       // measured over the whole file
    long long streamBitRate = 0; // declared by the stream
    std::string title;
};

TProbe probe(const std::string& path) {
    // nw=1 drops the section wrappers, leaving bare key=value lines with the stream's before the
    // format's. 2>&1 mixes in ffprobe's errors, which match no key.
    const std::string output =
        runCommand("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,bit_rate:"
                   "stream_tags=title:format=duration,bit_rate:format_tags=title -of default=nw=1 '" +
                   path + "' 2>&1");
    TProbe result;
    std::smatch match;
    // Returns the value of the first line whose key is exactly name, as the (^|\n) anchor makes
    // the key start a line. An absent key gives "", which atoi and atof turn into 0.
    auto field = [&](const char* name) {
        const std::regex pattern(std::string("(^|\n)") + name + "=([^\n]*)");
        return std::regex_search(output, match, pattern) ? match[2].str() : std::string();
    };
    result.codec = field("codec_name");
    result.sampleRate = std::atoi(field("sample_rate").c_str());
    result.channels = std::atoi(field("channels").c_str());
    result.duration = std::atof(field("duration").c_str());
    // The stream's entries come first, the format's last.
    const std::regex bitRates("(^|\n)bit_rate=([0-9]+)");
    // The first numeric bit_rate line sets streamBitRate and every one overwrites bitRate, so with
    // both lines bitRate ends as the format's. "bit_rate=N/A" doesn't match [0-9]+, so if only the
    // format gives a number both fields get it.
    for (auto it = std::sregex_iterator(output.begin(), output.end(), bitRates); it != std::sregex_iterator();
         ++it) {
        if (result.streamBitRate == 0)
            result.streamBitRate = std::atoll((*it)[2].str().c_str());
        result.bitRate = std::atoll((*it)[2].str().c_str());
    }
    // ffprobe prefixes tags with "TAG:"; since field takes the first match, a stream title wins
    // over the format title.
    result.title = field("TAG:title");
    return result;
}

// Defaults that fail the loudness checks: -100 LUFS is below every lower bound and a 100 dB peak
// above the -1.0 ceiling, so a run that printed no summary cannot pass.
struct TLoudness {
    double integrated = -100;
    double truePeak = 100;
};

TLoudness measure(const std::string& path) {
    // peak=true adds true-peak measurement, and "-f null -" decodes the whole file without writing
    // one. The filter's report goes to stderr, hence 2>&1.
    std::string output =
        runCommand("ffmpeg -hide_banner -nostats -i '" + path + "' -af ebur128=peak=true -f null - 2>&1");
    TLoudness result;
    std::smatch match;
    // Running values are printed per frame before a final summary; cutting at the last "Summary:"
    // leaves only the summary's integrated and peak lines.
    const std::size_t summaryStart = output.rfind("Summary:");
    if (summaryStart == std::string::npos)
        return result;
    output = output.substr(summaryStart);
    // "-inf" from digital silence becomes -100 so it compares as a number; otherwise stod reads
    // the value, "-16.0" giving -16.
    if (std::regex_search(output, match, std::regex(R"(I:\s+(-?[0-9.]+|-inf) LUFS)")))
        result.integrated = match[1] == "-inf" ? -100 : std::stod(match[1]);
    if (std::regex_search(output, match, std::regex(R"(Peak:\s+(-?[0-9.]+|-inf) dBFS)")))
        result.truePeak = match[1] == "-inf" ? -100 : std::stod(match[1]);
    return result;
}

// Audio bit rate of the file's packets (container and codec headers left out).
double packetBitRate(const std::string& path) {
    // Each packet's size in bytes and the format's duration are listed. All sizes × 8 over the
    // seconds give bit/s, so 48000 bytes in 6 s give 64000, and without a positive duration the
    // result is 0.
    const std::string output = runCommand("ffprobe -v error -show_entries packet=size:format=duration -of "
                                          "default=nw=1 '" +
                                          path + "' 2>&1");
    long long bytes = 0;
    double duration = 0;
    // Only numeric size and duration values match; "duration=N/A" leaves duration at 0.
    const std::regex entry("(size|duration)=([0-9.]+)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), entry); it != std::sregex_iterator();
         ++it) {
        if ((*it)[1] == "size")
            bytes += std::atoll((*it)[2].str().c_str());
        else
            duration = std::atof((*it)[2].str().c_str());
    }
    return duration > 0 ? bytes * 8 / duration : 0;
}

// The samples of a 16-bit PCM WAV file, channels interleaved.
struct TWave {
    int sampleRate = 0;
    int channels = 0;
    // Interleaved: frame n of a stereo file is samples[2n] and samples[2n+1], so the count over
    // channels is the number of frames.
    std::vector<int16_t> samples;

    // Frames over rate: 88200 samples in stereo at 44100 Hz give 1.0 s; a wave that failed to
    // parse has 0 channels and gives 0.
    double seconds() const {
        return channels ? static_cast<double>(samples.size()) / channels / sampleRate : 0;
    }
    // Highest sample magnitude from `from` to `to` seconds, in dBFS (-200 for digital silence).
    double peakDb(double from, double to) const {
        // Seconds become a frame index before multiplying by channels, so the range starts on a
        // whole frame. A negative start counts as 0, an end past the data is clamped, and an empty
        // range gives the -200 sentinel.
        const auto first = static_cast<std::size_t>(std::max(0.0, from) * sampleRate) * channels;
        const auto last = std::min(samples.size(), static_cast<std::size_t>(to * sampleRate) * channels);
        int peak = 0;
        for (std::size_t i = first; i < last; ++i)
            peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
        // Relative to 32768: a peak of 328 gives about -40 dBFS, and 32767 about 0.
        return peak == 0 ? -200 : 20 * std::log10(peak / 32768.0);
    }
};

// Walks the RIFF chunks after the 12-byte header, taking channels and rate from "fmt " and samples
// from "data". The format tag and bits per sample aren't read, so data is always taken as 16-bit
// little-endian, and a non-RIFF/WAVE file gives a wave with 0 channels.
TWave readWave(const std::string& path) {
    const std::string bytes = readWholeFile(path);
    // Little-endian unsigned read of size bytes, built from the last byte down: 44 AC 00 00 give
    // 0xAC44 = 44100. Callers keep at + size within the string.
    auto word = [&](std::size_t at, int size) {
        unsigned long value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    TWave wave;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return wave;
    // Runs while a full 8-byte chunk header (4-byte id, 4-byte length) fits; chunks of other ids
    // are skipped by their length.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const std::size_t size = word(at + 4, 4);
        const std::size_t body = at + 8;
        // In a "fmt " body the channel count sits at offset 2 and the sample rate at offset 4, per
        // the WAVE layout. A body shorter than 16 bytes is ignored.
        if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
            wave.channels = static_cast<int>(word(body + 2, 2));
            wave.sampleRate = static_cast<int>(word(body + 4, 4));
        } else if (id == "data") {
            // A data chunk declared longer than the file is cut to the bytes present, and halving
            // drops an odd last byte.
            const std::size_t count = std::min(size, bytes.size() - body) / 2;
            wave.samples.resize(count);
            for (std::size_t i = 0; i < count; ++i)
                wave.samples[i] = static_cast<int16_t>(word(body + 2 * i, 2));
        }
        // RIFF pads odd-sized chunks by one byte, so a 5-byte chunk puts the next header 6 bytes
        // on; a declared size past the end ends the loop.
        at = body + size + (size & 1);
    }
    return wave;
}

// A sustained five-note chord: steady and dense, so loudness rather than peaks decides its gain.
std::string sustainedChord(int program, int seconds) {
    TMidiFileWriter file;
    file.format = 0;
    // At 96 ticks per quarter and 500000 µs per quarter (120 bpm) a second is 192 ticks, so 6
    // seconds become 1152 ticks.
    file.division = 96;
    TMidiTrackWriter track;
    track.trackName(0, "Chord").tempo(0, 500000).programChange(0, 0, program);
    // All five notes start at tick 0; only the first note-off carries the length, so all end
    // together.
    for (int key : {48, 55, 60, 64, 67})
        track.noteOn(0, 0, key, 90);
    track.noteOff(static_cast<uint32_t>(seconds * 192), 0, 48);
    for (int key : {55, 60, 64, 67})
        track.noteOff(0, 0, key);
    track.endOfTrack();
    file.tracks = {track};
    return asText(file.bytes());
}

// Four bars of eighth-note drum hits, one to three at a time, drawn by a fixed pseudo-random
// sequence: sharp hits whose true peaks lossy coding raises most (this one by up to 1.9 dB).
std::string drumBars() {
    // Keys for channel 9, the General MIDI drum channel.
    static const int kit[] = {35, 36, 38, 40, 42, 46, 49, 51, 57};
    uint32_t state = 1;
    // Linear congruential generator seeded with 1, kept to 31 bits and returning bits 16 to 30, so
    // every run draws the same hits.
    auto next = [&state] {
        state = (state * 1103515245u + 12345u) & 0x7fffffffu;
        return state >> 16;
    };
    TMidiFileWriter file;
    file.format = 0;
    file.division = 96;
    TMidiTrackWriter track;
    track.trackName(0, "Drums").tempo(0, 500000);
    uint32_t delta = 0;
    // 32 steps of 48 ticks (an eighth note at 96 per quarter) make 1536 ticks: four 4/4 bars, 8 s
    // at 120 bpm. Each step plays 1 to 3 hits at velocities 90 to 127.
    for (int step = 0; step < 32; ++step) {
        std::vector<int> keys;
        for (int hits = 1 + static_cast<int>(next() % 3); hits > 0; --hits) {
            const int key = kit[next() % 9];
            // Only a step's first hit carries the 24-tick wait after the previous step's
            // note-offs; the others start with it.
            track.noteOn(delta, 9, key, 90 + static_cast<int>(next() % 38));
            keys.push_back(key);
            delta = 0;
        }
        for (std::size_t i = 0; i < keys.size(); ++i)
            track.noteOff(i == 0 ? 24 : 0, 9, keys[i]);
        delta = 24;
    }
    track.endOfTrack();
    file.tracks = {track};
    return asText(file.bytes());
}

// A string chord over drums and a bass line: dense, with drum peaks far above its loudness.
std::string denseSong() {
    TMidiFileWriter file;
    // Format 1 with two tracks; only the chord track sets tempo and program, and the drum track
    // has neither name nor program change.
    file.format = 1;
    file.division = 96;
    TMidiTrackWriter chord;
    chord.trackName(0, "Dense").tempo(0, 500000).programChange(0, 0, 48);
    for (int key : {48, 55, 60, 64, 67})
        chord.noteOn(0, 0, key, 80);
    // 768 ticks are 4 s at 192 ticks per second, the same length as the drum track's 16 steps of
    // 48 ticks.
    chord.noteOff(768, 0, 48);
    for (int key : {55, 60, 64, 67})
        chord.noteOff(0, 0, key);
    chord.endOfTrack();
    TMidiTrackWriter drums;
    for (int step = 0; step < 16; ++step) {
        // Key 36 on every fourth step, 42 on odd steps and 38 on the other even steps, all at
        // velocity 127.
        const int key = step % 4 == 0 ? 36 : step % 2 ? 42 : 38;
        drums.noteOn(0, 9, key, 127).noteOff(48, 9, key);
    }
    drums.endOfTrack();
    file.tracks = {chord, drums};
    return asText(file.bytes());
}

// Three soft piano notes with pauses of a second between them.
std::string sparsePiano() {
    TMidiFileWriter file;
    file.format = 0;
    file.division = 96;
    TMidiTrackWriter track;
    track.trackName(0, "Sparse").tempo(0, 500000).programChange(0, 0, 0);
    // Each note lasts 48 ticks (0.25 s), and the next starts 192 ticks (1 s) after a note-off, so
    // the piece ends at tick 528, 2.75 s.
    track.noteOn(0, 0, 60, 50).noteOff(48, 0, 60);
    track.noteOn(192, 0, 67, 70).noteOff(48, 0, 67);
    track.noteOn(192, 0, 72, 40).noteOff(48, 0, 72);
    track.endOfTrack();
    file.tracks = {track};
    return asText(file.bytes());
}

// One service process, account and temporary folder serve every test of the suite. Audio, mails
// and the log accumulate across tests, so each test uses file names no other test uses.
class ServiceRender : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder comes first because the service is started on it, and every request needs the
        // account's password.
        folder = new std::string(makeTemporaryFolder("quarvel-render"));
        service = new TServiceProcess(*folder, {"--workers", "2", "--demo-credit", "1000.00"});
        password = new std::string(service->newAccount("rita@example.org"));
        service->command({}); // warm-up
    }
    static void TearDownTestSuite() {
        // The service is deleted before the folder string it was given.
        delete service;
        delete password;
        delete folder;
    }
    // Uploads, waits for the render and downloads it; returns the local path.
    std::string renderOne(const std::string& param, const std::string& name, const std::string& midi,
                          const std::string& extension) {
        // Counting the listing first lets the wait end when one new audio file appears. The
        // download asks for exactly name.extension, so a name reused in the suite could fetch an
        // older file.
        const int before =
            static_cast<int>(audioListing(service->account(email, *password, "listaudio")).size());
        EXPECT_EQ(service->upload(email, *password, param, name + ".MID", midi), "!VAL OK\n") << param;
        service->waitForAudio(email, *password, before + 1);
        const std::string audio = service->account(email, *password, "getaudio", name + "." + extension);
        // Written beside the folder, not inside it, as folder + "-" + name; each test removes its
        // copies after checking them.
        const std::string path = *folder + "-" + name + "." + extension;
        FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(audio.data(), 1, audio.size(), file);
        std::fclose(file);
        return path;
    }
    static inline std::string* folder = nullptr;
    static inline TServiceProcess* service = nullptr;
    static inline std::string* password = nullptr;
    const std::string email = "rita@example.org";
};

} // namespace

TEST_F(ServiceRender, EachFormatDecodesWithThePresetsProperties) {
    ASSERT_TRUE(service->running());
    struct Case {
        std::string param, extension, codec;
        int rate, channels;
        long long nominalBitRate; // 0: not checked (VBR)
    };
    // The param reads format, kbit/s, sample rate, C or V, channels. A WAV's expected rate follows
    // from rate × channels × 16 bits: 22500 × 2 × 16 = 720000.
    const std::vector<Case> cases = {
        {"MP3,128,44100,C,2", "MP3", "mp3", 44100, 2, 128000},
        {"MP3,64,44100,V,1", "MP3", "mp3", 44100, 1, 0},
        {"OGG,112,44100,C,1", "OGG", "vorbis", 44100, 1, 112000},
        {"WMA,20,32000,C,1", "WMA", "wmav2", 32000, 1, 24000}, // wmav2's lowest rate
        {"WMA,192,48000,C,2", "WMA", "wmav2", 48000, 2, 192000},
        {"WAV,703,22500,C,2", "WAV", "pcm_s16le", 22500, 2, 720000},
    };
    const double playSeconds = 4 * 0.5; // four quarters at 120 bpm
    int index = 0;
    for (const Case& c : cases) {
        const std::string name = "song" + std::to_string(index++);
        const std::string path = renderOne(c.param, name, shortSong(4, "Rita's tune"), c.extension);
        const TProbe result = probe(path);
        EXPECT_EQ(result.codec, c.codec) << c.param;
        EXPECT_EQ(result.sampleRate, c.rate) << c.param;
        EXPECT_EQ(result.channels, c.channels) << c.param;
        EXPECT_EQ(result.title, "Rita's tune") << c.param;
        EXPECT_GE(result.duration, playSeconds) << c.param;
        // Play time plus the 5 s default tail and 0.15 s slack: 7.15 s here.
        EXPECT_LE(result.duration, playSeconds + 5.0 + 0.15) << c.param;
        // A CBR MP3's whole-file rate must land within 15%: 128000 ± 19200.
        if (c.extension == "MP3" && c.nominalBitRate > 0) {
            EXPECT_NEAR(static_cast<double>(result.bitRate), static_cast<double>(c.nominalBitRate),
                        0.15 * c.nominalBitRate)
                << c.param;
        } else if (c.nominalBitRate > 0) {
            // Container headers weigh too much in a few seconds of audio; the stream declares its rate.
            EXPECT_EQ(result.streamBitRate, c.nominalBitRate) << c.param;
        }
        const TLoudness loudness = measure(path);
        // ffmpeg prints the true peak in steps of 0.1 dB: -1.0 stands for up to -0.95 dBTP.
        EXPECT_LE(loudness.truePeak, -1.0) << c.param;
        // -15 LUFS is the -16 target plus 1 dB.
        EXPECT_LE(loudness.integrated, -15.0) << c.param;
        // At -16 LUFS unless the true-peak ceiling held it lower.
        if (loudness.truePeak < -1.5) {
            EXPECT_GE(loudness.integrated, -17.0) << c.param;
        }
        std::remove(path.c_str());
    }
}

TEST_F(ServiceRender, DurationIsPlayTimePlusAShortTail) {
    // shortSong(16) plays 16 quarters, 8 s at 120 bpm, and the file may add up to the 5 s tail.
    const std::string path = renderOne("WAV,1378,44100,C,2", "long", shortSong(16), "WAV");
    const TProbe result = probe(path);
    EXPECT_GE(result.duration, 8.0);
    EXPECT_LE(result.duration, 8.0 + 5.0);
    std::remove(path.c_str());
}

TEST_F(ServiceRender, FilesOtherPlayersGetWrongRenderWithSound) {
    // Running status continued across a meta event.
    TMidiFileWriter running;
    running.format = 0;
    // The note-on for key 64 is raw bytes without a status byte, so it plays only if running
    // status carries over the meta event.
    running.tracks = {TMidiTrackWriter()
                          .programChange(0, 0, 0)
                          .noteOn(0, 0, 60, 100)
                          .meta(0, 0x01, "text")
                          .bytes({0x00, 64, 100}) // running status 90 after the meta event
                          .noteOff(192, 0, 60)
                          .noteOff(0, 0, 64)
                          .endOfTrack()};
    // SMPTE division: 25 frames per second, 40 ticks per frame -> 1000 ticks per second.
    TMidiFileWriter smpte;
    smpte.format = 0;
    smpte.division = static_cast<int16_t>(0xE728);
    smpte.tracks = {TMidiTrackWriter().noteOn(0, 0, 67, 110).noteOff(1500, 0, 67).endOfTrack()};

    struct Case {
        std::string name, midi;
        double playSeconds;
    };
    // rmid wraps the same bytes with rmidWrap. The SMPTE case holds its note 1500 ticks at 1000
    // ticks per second, 1.5 s.
    const std::vector<Case> cases = {
        {"running", asText(running.bytes()), 1.0},
        {"rmid", asText(rmidWrap(running.bytes())), 1.0},
        {"smpte", asText(smpte.bytes()), 1.5},
    };
    for (const Case& c : cases) {
        const std::string path = renderOne("WAV,689,44100,C,1", c.name, c.midi, "WAV");
        const TProbe result = probe(path);
        EXPECT_GE(result.duration, c.playSeconds) << c.name;
        EXPECT_LE(result.duration, c.playSeconds + 5.1) << c.name;
        const TLoudness loudness = measure(path);
        // Above -20 LUFS means audible sound; a silent render measures -inf, read as -100.
        EXPECT_GT(loudness.integrated, -20.0) << c.name << " is not silent";
        std::remove(path.c_str());
    }
}

TEST_F(ServiceRender, TailEndsWhereTheReleaseFallsToMinus60Dbfs) {
    // One short piano note: its release and the reverb ring on for about half a second.
    TMidiFileWriter note;
    note.format = 0;
    note.division = 96;
    note.tracks = {TMidiTrackWriter()
                       .tempo(0, 500000)
                       .programChange(0, 0, 0)
                       .noteOn(0, 0, 60, 100)
                       .noteOff(48, 0, 60)
                       .endOfTrack()};
    // 48 ticks at 192 ticks per second put the note-off at 0.25 s.
    const double lastEvent = 0.25;
    const std::string path = renderOne("WAV,1378,44100,C,2", "release", asText(note.bytes()), "WAV");
    const TWave wave = readWave(path);
    ASSERT_EQ(wave.sampleRate, 44100);
    ASSERT_EQ(wave.channels, 2);
    // At least 0.2 s past the note-off keeps the release; at most 2 s past it.
    EXPECT_GE(wave.seconds(), lastEvent + 0.2) << "the release is kept";
    EXPECT_LE(wave.seconds(), lastEvent + 2.0) << "no padding up to the longest tail";
    // -40 dBFS is a peak sample of about 328 out of 32768 within 50 ms of the note-off.
    EXPECT_GT(wave.peakDb(lastEvent, lastEvent + 0.05), -40.0) << "sound right after the last event";
    // The file ends in the block where the tail falls below -60 dBFS: its last 50 ms are close
    // above that mark, neither loud (cut short) nor digital silence (padded).
    const double end = wave.peakDb(wave.seconds() - 0.05, wave.seconds());
    EXPECT_LE(end, -50.0);
    EXPECT_GE(end, -61.0);
    std::remove(path.c_str());
}

TEST_F(ServiceRender, DenseAndSparseSongsReachTheLoudnessInEveryFormatAndInMono) {
    // The dense song's drums peak 15 dB above its loudness: the limiter, not a lower gain, keeps
    // them under the ceiling. The sparse one's few notes leave long gated-out pauses.
    struct Song {
        std::string name, midi;
    };
    const std::vector<Song> songs = {{"dense", denseSong()}, {"sparse", sparsePiano()}};
    struct Case {
        std::string param, extension;
    };
    const std::vector<Case> cases = {
        {"MP3,128,44100,V,2", "MP3"},  {"MP3,64,44100,C,1", "MP3"},  {"OGG,192,44100,C,2", "OGG"},
        {"OGG,112,44100,V,1", "OGG"},  {"WMA,64,44100,C,2", "WMA"},  {"WMA,20,32000,C,1", "WMA"},
        {"WAV,1378,44100,C,2", "WAV"}, {"WAV,352,22500,C,1", "WAV"},
    };
    int index = 0;
    // Two songs times eight presets give sixteen renders; index runs on across songs, naming them
    // dense0 to dense7 and sparse8 to sparse15.
    for (const Song& song : songs)
        for (const Case& c : cases) {
            const std::string path =
                renderOne(c.param, song.name + std::to_string(index++), song.midi, c.extension);
            const TLoudness loudness = measure(path);
            // -16 LUFS within 1 dB in every format, mono included.
            EXPECT_NEAR(loudness.integrated, -16.0, 1.0) << song.name << " " << c.param;
            EXPECT_LE(loudness.truePeak, -1.0) << song.name << " " << c.param; // printed in 0.1 dB steps
            std::remove(path.c_str());
        }
}

TEST_F(ServiceRender, LatinOneTrackNameBecomesAUtf8Title) {
    // Each lossy format stores the title in its own container; the param string follows the
    // extension, naming renders latinMP3, latinOGG and latinWMA.
    for (const char* extension : {"MP3", "OGG", "WMA"}) {
        const std::string param = std::string(extension) == "MP3"   ? "MP3,128,44100,C,2"
                                  : std::string(extension) == "OGG" ? "OGG,112,44100,C,1"
                                                                    : "WMA,64,44100,C,2";
        const std::string path =
            renderOne(param, std::string("latin") + extension, shortSong(2, "Sp\xe5r 1"), extension);
        // The non-UTF-8 track name must come back as the bytes titleText makes of it.
        EXPECT_EQ(probe(path).title, "Sp\xc3\xa5r 1") << extension;
        std::remove(path.c_str());
    }
    const std::string path = renderOne("MP3,128,44100,C,2", "utf8", shortSong(2, "Sp\xc3\xa5r 2"), "MP3");
    EXPECT_EQ(probe(path).title, "Sp\xc3\xa5r 2") << "UTF-8 stays as it is";
    std::remove(path.c_str());
    // The log of the whole suite so far must hold no FFmpeg complaint about invalid UTF-8.
    EXPECT_EQ(service->log().find("Invalid UTF8"), std::string::npos);
}

TEST_F(ServiceRender, FinishedJobLeavesAMailInTheOutbox) {
    const std::string path = renderOne("OGG,112,44100,C,1", "mailed", shortSong(2), "OGG");
    const long long size = static_cast<long long>(readWholeFile(path).size());
    std::remove(path.c_str());
    // The mail follows the listing.
    std::string mail;
    // Up to 500 polls 10 ms apart, about 5 s, until the latest mail to the account names the file.
    for (int wait = 0; wait < 500 && mail.find("mailed.OGG") == std::string::npos; ++wait) {
        if (wait > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        mail = service->mailsTo(email).back();
    }
    EXPECT_NE(mail.find("Subject: Your audio file mailed.OGG is ready\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("Your MIDI file mailed.MID has been converted."), std::string::npos) << mail;
    // The size in the mail must equal the downloaded file's byte count.
    EXPECT_NE(mail.find("Size: " + std::to_string(size) + " bytes\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("\"Download audio\""), std::string::npos) << mail;
}

TEST_F(ServiceRender, LibraryWarningsBecomeOneLinePerJob) {
    // Programs the small SoundFont lacks on the drum channel and in bank 5: FluidSynth warns at
    // every program change.
    TMidiFileWriter file;
    file.format = 0;
    file.division = 96;
    TMidiTrackWriter track;
    // Program 62 on channel 9, and bank 5 through controller 0 on channel 0, come before the
    // notes. The loop repeats the drum program change with one note on each channel four times.
    track.programChange(0, 9, 62).controlChange(0, 0, 0, 5).programChange(0, 0, 0);
    for (int i = 0; i < 4; ++i)
        track.programChange(0, 9, 62)
            .noteOn(0, 9, 38, 100)
            .noteOn(0, 0, 60, 90)
            .noteOff(48, 9, 38)
            .noteOff(0, 0, 60);
    track.endOfTrack();
    file.tracks = {track};
    const std::string path = renderOne("WAV,689,44100,C,1", "channels", asText(file.bytes()), "WAV");
    std::remove(path.c_str());
    // The log holds every line the service wrote during the suite so far.
    const std::string log = service->log();
    // A job synthesizer made or taken apart without its SoundFont said so for all 16 channels.
    EXPECT_EQ(log.find("No preset found"), std::string::npos);
    // Every line must match: a UTC timestamp with milliseconds, a level, a 16-hex-digit node, the
    // program name and a message.
    const std::regex entry(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (info|warning|error) node=[0-9a-f]{16} quarvel-service: .*$)");
    std::size_t start = 0, warningLines = 0;
    while (start < log.size()) {
        const std::size_t end = log.find('\n', start);
        const std::string line = log.substr(start, end - start);
        EXPECT_TRUE(std::regex_match(line, entry)) << line;
        // The job's line must hold both channels' warnings, joined by "; ", each with its bank and
        // program.
        if (line.find("Instrument not found") != std::string::npos) {
            ++warningLines;
            EXPECT_NE(line.find(": FluidSynth: Instrument not found on channel 0 [bank=5 prog=0]"),
                      std::string::npos)
                << line;
            EXPECT_NE(
                line.find("; FluidSynth: Instrument not found on channel 9 [bank=128 prog=62], substituted "
                          "[bank=128 prog=0] ("),
                std::string::npos)
                << line;
        }
        start = end == std::string::npos ? log.size() : end + 1;
    }
    // Exactly one such line in the whole log: the repeated warnings of one job make one summary,
    // not one line each.
    EXPECT_EQ(warningLines, 1u) << log;
}

TEST_F(ServiceRender, VariableBitRatePresetsAverageNearTheirRate) {
    // A VBR quality is chosen for its typical average; a steady dense chord comes near it.
    struct Case {
        std::string param, extension;
        double kbps;
    };
    const std::vector<Case> cases = {
        {"MP3,128,44100,V,2", "MP3", 128},
        {"MP3,64,44100,V,1", "MP3", 64},
        {"OGG,112,44100,V,2", "OGG", 112},
        {"OGG,64,44100,V,1", "OGG", 64},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string path =
            renderOne(c.param, "vbr" + std::to_string(index++), sustainedChord(19, 6), c.extension);
        // Only packet bytes count, so container overhead is left out; bounds run from 0.5× to
        // 1.25×, 64 to 160 kbit/s for the 128 preset.
        const double kbps = packetBitRate(path) / 1000;
        EXPECT_GE(kbps, 0.5 * c.kbps) << c.param;
        EXPECT_LE(kbps, 1.25 * c.kbps) << c.param;
        std::remove(path.c_str());
    }
}

TEST_F(ServiceRender, LowBitRatesKeepTheTruePeakCeilingAfterDecoding) {
    // The gain is set before encoding; the encoders' band limits raise the drums' peaks.
    struct Case {
        std::string param, extension;
    };
    // 64 kbit/s stereo MP3 and OGG and 32 kbit/s stereo WMA give each channel few bits, where the
    // decoded peaks rise most.
    const std::vector<Case> cases = {
        {"MP3,64,44100,V,2", "MP3"},
        {"OGG,64,44100,V,2", "OGG"},
        {"WMA,32,44100,C,2", "WMA"},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string path =
            renderOne(c.param, "drums" + std::to_string(index++), drumBars(), c.extension);
        EXPECT_LE(measure(path).truePeak, -1.0) << c.param; // printed in 0.1 dB steps
        std::remove(path.c_str());
    }
}
