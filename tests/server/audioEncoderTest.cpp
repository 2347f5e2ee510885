// Every preset of the catalogue encodes, and the file decodes with the preset's codec, rate
// and channels.

#include "server/render/audioEncoder.h"
#include "formats/formatCatalogue.h"
#include "tests/server/serviceHarness.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>

namespace {

// Codec name, rate and channels of the file's first stream, read back with libavformat.
std::string streamSummary(const std::string& path) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0)
        return "unreadable";
    std::string summary = "no stream";
    if (avformat_find_stream_info(context, nullptr) >= 0 && context->nb_streams > 0) {
        const AVCodecParameters* codec = context->streams[0]->codecpar;
        summary = std::string(avcodec_get_name(codec->codec_id)) + "," + std::to_string(codec->sample_rate) +
                  "," + std::to_string(codec->ch_layout.nb_channels);
    }
    avformat_close_input(&context);
    return summary;
}

} // namespace

TEST(AudioEncoder, EveryPresetEncodesAndDecodes) {
    const std::string folder = makeTemporaryFolder("quarvel-encoder");
    const std::map<std::string, std::string> codecs = {
        {"MP3", "mp3"}, {"OGG", "vorbis"}, {"WMA", "wmav2"}, {"WAV", "pcm_s16le"}};
    int index = 0;
    for (int format = 0; format < 4; ++format) {
        for (const TFormatPreset& row : formatPresets(format)) {
            const std::string param = paramString(formatEntries()[format].text, row);
            TPresetSettings preset;
            ASSERT_TRUE(findPresetByParam(param, preset));
            const std::string path = folder + "/" + std::to_string(index++) + "." + preset.format;
            std::vector<float> samples(static_cast<std::size_t>(preset.sampleRate / 4) * preset.channels);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = 0.3f * std::sin(static_cast<float>(i / preset.channels) * 0.05f);
            TAudioEncoder encoder;
            std::string error;
            ASSERT_TRUE(encoder.open(path, preset, "Title", error)) << param << ": " << error;
            ASSERT_TRUE(
                encoder.write(samples.data(), static_cast<int>(samples.size() / preset.channels), error))
                << param << ": " << error;
            ASSERT_TRUE(encoder.finish(error)) << param << ": " << error;
            EXPECT_EQ(streamSummary(path), codecs.at(preset.format) + "," +
                                               std::to_string(preset.sampleRate) + "," +
                                               std::to_string(preset.channels))
                << param;
            std::remove(path.c_str());
        }
    }
    EXPECT_EQ(index, 112);
}

TEST(AudioEncoder, SilentEmptyRenderStillGivesAReadableFile) {
    // A MIDI file without notes renders to no frames at all.
    const std::string folder = makeTemporaryFolder("quarvel-encoder-empty");
    for (const char* param :
         {"MP3,128,44100,V,2", "OGG,64,44100,C,1", "WMA,16,22050,C,1", "WAV,1500,48000,C,2"}) {
        TPresetSettings preset;
        ASSERT_TRUE(findPresetByParam(param, preset));
        const std::string path = folder + "/empty." + preset.format;
        TAudioEncoder encoder;
        std::string error;
        ASSERT_TRUE(encoder.open(path, preset, "", error)) << param << ": " << error;
        EXPECT_TRUE(encoder.finish(error)) << param << ": " << error;
        EXPECT_NE(streamSummary(path), "unreadable") << param;
    }
}
