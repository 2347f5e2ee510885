/*
 * Works out the normalising gain and the limiter's margin for a preset, and measures encoded audio
 * as a player would decode it. TEncodedAudioMeter opens a decoder of the encoder's codec with the
 * encoder's parameters. add feeds each packet in and drains the frames it yields, interleaving
 * them as floats for the loudness and true-peak meters. finish flushes the decoder, fails if any
 * frame came in an unread sample format, and otherwise reports loudness and peak. open must
 * succeed before add or finish is called.
 */
#include "server/render/loudness.h"

#include "server/base/libraryMessages.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

double normalisingGainDb(double integratedLoudness) {
    // Silence measures as -infinity, which gives 0 dB. For example, -20 LUFS gives -16 - (-20) =
    // +4 dB.
    return std::isfinite(integratedLoudness) ? targetLoudness - integratedLoudness : 0.0;
}

double truePeakMargin(const TPresetSettings& preset) {
    if (preset.channels <= 0)
        return 0;
    // 16-bit quantisation and the limiter's own downsampling can add a few hundredths.
    const TFormatEntry* format = formatEntryOfCode(preset.format);
    if (format && format->lossless)
        return 0.2;
    // An unknown or lossy format falls through to the rate per channel. For example, 128 kbit/s
    // stereo is 64 per channel, which gives 1.0 dB. The channel count was checked above, so the
    // division never divides by zero.
    const int kbpsPerChannel = preset.bitrateKbps / preset.channels;
    if (kbpsPerChannel >= 80)
        return 0.5;
    if (kbpsPerChannel >= 48)
        return 1.0;
    return 2.0;
}

namespace {

// The decoded frame as interleaved floats (the meters take them interleaved only); false for a
// sample format it does not read.
bool interleave(const AVFrame& frame, int channels, std::vector<float>& out) {
    const int frames = frame.nb_samples;
    const std::size_t count = static_cast<std::size_t>(frames) * channels;
    out.resize(count);
    float* to = out.data();
    switch (static_cast<AVSampleFormat>(frame.format)) {
    case AV_SAMPLE_FMT_FLTP:
        for (int c = 0; c < channels; ++c) {
            // Planar formats hold one plane per channel. Sample i of channel c goes to slot i *
            // channels + c.
            const float* plane = reinterpret_cast<const float*>(frame.extended_data[c]);
            for (int i = 0; i < frames; ++i)
                to[static_cast<std::size_t>(i) * channels + c] = plane[i];
        }
        break;
    case AV_SAMPLE_FMT_FLT:
        std::copy_n(reinterpret_cast<const float*>(frame.data[0]), count, to);
        break;
    case AV_SAMPLE_FMT_S16P:
        for (int c = 0; c < channels; ++c) {
            const int16_t* plane = reinterpret_cast<const int16_t*>(frame.extended_data[c]);
            for (int i = 0; i < frames; ++i)
                to[static_cast<std::size_t>(i) * channels + c] = plane[i] / 32768.0f;
        }
        break;
    case AV_SAMPLE_FMT_S16:
        for (std::size_t i = 0; i < count; ++i)
            to[i] = reinterpret_cast<const int16_t*>(frame.data[0])[i] / 32768.0f;
        break;
    default:
        // The vector is then sized but unfilled, and the caller records the format instead of
        // measuring.
        return false;
    }
    return true;
}

} // namespace

TEncodedAudioMeter::~TEncodedAudioMeter() {
    avcodec_free_context(&decoder);
    av_frame_free(&frame);
}

bool TEncodedAudioMeter::open(const AVCodecContext& encoder, std::string& error) {
    const AVCodec* codec = avcodec_find_decoder(encoder.codec_id);
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    // On any failure below, decoder and frame stay set, so the destructor frees them.
    decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    frame = av_frame_alloc();
    const bool opened = parameters && decoder && frame &&
                        avcodec_parameters_from_context(parameters, &encoder) >= 0 &&
                        avcodec_parameters_to_context(decoder, parameters) >= 0 &&
                        avcodec_open2(decoder, codec, nullptr) >= 0;
    // The parameters only carry the encoder's settings across, so they are freed whether opening
    // succeeded or not.
    avcodec_parameters_free(&parameters);
    if (!opened) {
        error = "can't decode the encoded audio to check it";
        return false;
    }
    channels = decoder->ch_layout.nb_channels;
    meter = std::make_unique<TLoudnessMeter>(channels, decoder->sample_rate);
    peaks = std::make_unique<TTruePeakMeter>(channels);
    return true;
}

void TEncodedAudioMeter::add(const AVPacket& packet) {
    // The decoders' remarks on timestamps concern nobody; a packet they refuse shows in the result.
    TJobMessages decoderRemarks;
    TJobMessagesScope check(decoderRemarks);
    if (avcodec_send_packet(decoder, &packet) >= 0)
        receive();
}

void TEncodedAudioMeter::receive() {
    // Drains every ready frame. Unreferencing each one lets the same AVFrame take the next.
    while (avcodec_receive_frame(decoder, frame) >= 0) {
        if (interleave(*frame, channels, samples)) {
            meter->add(samples.data(), frame->nb_samples);
            peaks->add(samples.data(), frame->nb_samples);
        } else {
            // One unread frame is enough to fail finish, so only the last format is kept, for the
            // message.
            unreadFormat = frame->format;
        }
        av_frame_unref(frame);
    }
}

bool TEncodedAudioMeter::finish(TLoudnessReading& reading, std::string& error) {
    {
        TJobMessages decoderRemarks;
        TJobMessagesScope check(decoderRemarks);
        // A null packet flushes the decoder, so the frames it still holds reach the meters.
        avcodec_send_packet(decoder, nullptr);
        receive();
    }
    if (unreadFormat >= 0) {
        const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(unreadFormat));
        error = std::string("can't check the encoded audio: its decoder gives samples as ") +
                (name ? name : "an unknown format");
        return false;
    }
    reading = {meter->integrated(), peaks->finishDb()};
    return true;
}
