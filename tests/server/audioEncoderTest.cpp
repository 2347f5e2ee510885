// Every preset of the catalogue encodes, and the file decodes with the preset's codec, rate
// and channels; the check of an encoded file refuses audio it cannot read.

#include "server/render/audioEncoder.h"
#include "formats/formatCatalogue.h"
#include "server/render/loudness.h"
#include "tests/server/serviceHarness.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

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

// The check of an encoded file measures what the decoder gives; audio in a sample format it does
// not read fails the check instead of passing as silence.
TEST(AudioEncoder, CheckRefusesSamplesItCannotRead) {
    for (const auto& [codecId, sampleFormat, readable] :
         {std::tuple{AV_CODEC_ID_PCM_S16LE, AV_SAMPLE_FMT_S16, true},
          std::tuple{AV_CODEC_ID_PCM_S32LE, AV_SAMPLE_FMT_S32, false}}) {
        SCOPED_TRACE(avcodec_get_name(codecId));
        AVCodecContext* encoder = avcodec_alloc_context3(nullptr);
        ASSERT_NE(encoder, nullptr);
        encoder->codec_type = AVMEDIA_TYPE_AUDIO;
        encoder->codec_id = codecId;
        encoder->sample_fmt = sampleFormat;
        encoder->sample_rate = 44100;
        av_channel_layout_default(&encoder->ch_layout, 2);
        TEncodedAudioMeter meter;
        std::string error;
        ASSERT_TRUE(meter.open(*encoder, error)) << error;
        // A tenth of a second of a loud square wave.
        const int bytesPerSample = av_get_bytes_per_sample(sampleFormat);
        std::vector<uint8_t> pcm(4410 * 2 * static_cast<std::size_t>(bytesPerSample));
        for (std::size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = (i / static_cast<std::size_t>(bytesPerSample) / 2 / 50) % 2 ? 0x40 : 0xC0;
        AVPacket* packet = av_packet_alloc();
        ASSERT_EQ(av_new_packet(packet, static_cast<int>(pcm.size())), 0);
        std::copy(pcm.begin(), pcm.end(), packet->data);
        meter.add(*packet);
        av_packet_free(&packet);
        TLoudnessReading reading;
        EXPECT_EQ(meter.finish(reading, error), readable) << error;
        if (readable)
            EXPECT_GT(reading.truePeak, -6.0);
        else
            EXPECT_NE(error.find("can't check the encoded audio"), std::string::npos) << error;
        avcodec_free_context(&encoder);
    }
}
