// Rendered files of the real service, checked by decoding them with ffprobe and measuring
// them with ffmpeg's EBU R128 filter.

#include "tests/server/serviceHarness.h"
#include "tests/server/serviceTestSongs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

namespace {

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
    const std::string output =
        runCommand("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,bit_rate:"
                   "stream_tags=title:format=duration,bit_rate:format_tags=title -of default=nw=1 '" +
                   path + "' 2>&1");
    TProbe result;
    std::smatch match;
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
    for (auto it = std::sregex_iterator(output.begin(), output.end(), bitRates); it != std::sregex_iterator();
         ++it) {
        if (result.streamBitRate == 0)
            result.streamBitRate = std::atoll((*it)[2].str().c_str());
        result.bitRate = std::atoll((*it)[2].str().c_str());
    }
    result.title = field("TAG:title");
    return result;
}

struct TLoudness {
    double integrated = -100;
    double truePeak = 100;
};

TLoudness measure(const std::string& path) {
    std::string output =
        runCommand("ffmpeg -hide_banner -nostats -i '" + path + "' -af ebur128=peak=true -f null - 2>&1");
    TLoudness result;
    std::smatch match;
    const std::size_t summaryStart = output.rfind("Summary:");
    if (summaryStart == std::string::npos)
        return result;
    output = output.substr(summaryStart);
    if (std::regex_search(output, match, std::regex(R"(I:\s+(-?[0-9.]+|-inf) LUFS)")))
        result.integrated = match[1] == "-inf" ? -100 : std::stod(match[1]);
    if (std::regex_search(output, match, std::regex(R"(Peak:\s+(-?[0-9.]+|-inf) dBFS)")))
        result.truePeak = match[1] == "-inf" ? -100 : std::stod(match[1]);
    return result;
}

class ServiceRender : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new std::string(makeTemporaryFolder("quarvel-render"));
        service = new TServiceProcess(*folder, {"--workers", "2"});
        password = new std::string(service->newAccount("rita@example.org"));
        service->command({}); // warm-up
    }
    static void TearDownTestSuite() {
        delete service;
        delete password;
        delete folder;
    }
    // Uploads, waits for the render and downloads it; returns the local path.
    std::string renderOne(const std::string& param, const std::string& name, const std::string& midi,
                          const std::string& extension) {
        const int before =
            static_cast<int>(audioListing(service->account(email, *password, "listaudio")).size());
        EXPECT_EQ(service->upload(email, *password, param, name + ".MID", midi), "!VAL OK\n") << param;
        service->waitForAudio(email, *password, before + 1);
        const std::string audio = service->account(email, *password, "getaudio", name + "." + extension);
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
        EXPECT_LE(result.duration, playSeconds + 5.0 + 0.15) << c.param;
        if (c.extension == "MP3" && c.nominalBitRate > 0) {
            EXPECT_NEAR(static_cast<double>(result.bitRate), static_cast<double>(c.nominalBitRate),
                        0.15 * c.nominalBitRate)
                << c.param;
        } else if (c.nominalBitRate > 0) {
            // Container headers weigh too much in a few seconds of audio; the stream declares its rate.
            EXPECT_EQ(result.streamBitRate, c.nominalBitRate) << c.param;
        }
        const TLoudness loudness = measure(path);
        EXPECT_LE(loudness.truePeak, -0.5) << c.param; // lossy coding may add a little
        EXPECT_LE(loudness.integrated, -15.0) << c.param;
        // At -16 LUFS unless the true-peak ceiling held it lower.
        if (loudness.truePeak < -1.5) {
            EXPECT_GE(loudness.integrated, -17.0) << c.param;
        }
        std::remove(path.c_str());
    }
}

TEST_F(ServiceRender, DurationIsPlayTimePlusAShortTail) {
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
        EXPECT_GT(loudness.integrated, -20.0) << c.name << " is not silent";
        std::remove(path.c_str());
    }
}
