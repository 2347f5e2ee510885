/*
 * Measures loudness and true peak with libebur128 and derives the gain and true-peak margins used
 * to normalise rendered audio. TLoudnessMeter wraps one ebur128 state. Callers feed it interleaved
 * float frames through add, then read the integrated loudness and the true peak. measureAudioFile
 * opens an encoded file with FFmpeg and decodes its best audio stream. It converts each frame to
 * interleaved floats and feeds them to such a meter, so a finished file can be checked against the
 * targets. normalisingGainDb and truePeakMargin are plain functions of a measurement or a preset.
 */
#include "server/loudness.h"

#include "server/libraryMessages.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

TLoudnessMeter::TLoudnessMeter(int channels, int sampleRate, bool withTruePeak) : channels(channels) {
    // Integrated mode is always on; true-peak mode is added only when asked. If init fails, state
    // stays null: add then returns false, integrated gives minus infinity and truePeak gives minus
    // infinity.
    state = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate),
                         EBUR128_MODE_I | (withTruePeak ? EBUR128_MODE_TRUE_PEAK : 0));
}

TLoudnessMeter::~TLoudnessMeter() {
    if (state)
        ebur128_destroy(&state);
}

bool TLoudnessMeter::add(const float* interleaved, int frames) {
    return state &&
           ebur128_add_frames_float(state, interleaved, static_cast<std::size_t>(frames)) == EBUR128_SUCCESS;
}

double TLoudnessMeter::integrated() const {
    // Starting at minus infinity makes a null state read as silence, and a failing library call
    // returns the same value.
    double loudness = -std::numeric_limits<double>::infinity();
    if (state && ebur128_loudness_global(state, &loudness) != EBUR128_SUCCESS)
        return -std::numeric_limits<double>::infinity();
    return loudness;
}

double TLoudnessMeter::truePeak() const {
    double peak = 0;
    // Takes the largest linear true peak over all channels, skipping channels whose call fails.
    for (int channel = 0; state && channel < channels; ++channel) {
        double channelPeak = 0;
        if (ebur128_true_peak(state, static_cast<unsigned>(channel), &channelPeak) == EBUR128_SUCCESS)
            peak = std::max(peak, channelPeak);
    }
    // Converts to dB: a linear peak of 0.5 gives 20·log10(0.5) ≈ -6.02. No positive peak (silence,
    // null state, every call failing) gives minus infinity.
    return peak > 0 ? 20 * std::log10(peak) : -std::numeric_limits<double>::infinity();
}

double normalisingGainDb(double integratedLoudness) {
    // Non-finite loudness, as for silence, gives no gain rather than an infinite one. A measured
    // -20 LUFS gives -16 - (-20) = +4 dB.
    return std::isfinite(integratedLoudness) ? targetLoudness - integratedLoudness : 0.0;
}

double truePeakMargin(const TPresetSettings& preset) {
    // Guards the division below against a preset without channels.
    if (preset.channels <= 0)
        return 0;
    // 16-bit quantisation and the limiter's own downsampling can add a few hundredths.
    if (preset.format == "WAV")
        return 0.2;
    // Integer division: a 128 kbit/s stereo preset has 64 per channel and gets 1.0 dB; 96 kbit/s
    // mono has 96 and gets 0.5; 64 kbit/s stereo has 32 and gets 2.0.
    const int kbpsPerChannel = preset.bitrateKbps / preset.channels;
    if (kbpsPerChannel >= 80)
        return 0.5;
    if (kbpsPerChannel >= 48)
        return 1.0;
    return 2.0;
}

namespace {

struct TInputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct TCodecFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct TFrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct TPacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// The decoded frame as interleaved floats.
void interleave(const AVFrame& frame, int channels, std::vector<float>& out) {
    const int frames = frame.nb_samples;
    out.resize(static_cast<std::size_t>(frames) * channels);
    const auto format = static_cast<AVSampleFormat>(frame.format);
    // Planar formats keep one buffer per channel in extended_data, while packed ones keep all
    // channels in data[0], with channel c of frame i at i*channels+c. 16-bit values are divided by
    // 32768 into [-1, 1).
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < frames; ++i) {
            float value = 0;
            switch (format) {
            case AV_SAMPLE_FMT_FLTP:
                value = reinterpret_cast<const float*>(frame.extended_data[c])[i];
                break;
            case AV_SAMPLE_FMT_FLT:
                value = reinterpret_cast<const float*>(frame.data[0])[i * channels + c];
                break;
            case AV_SAMPLE_FMT_S16P:
                value = reinterpret_cast<const int16_t*>(frame.extended_data[c])[i] / 32768.0f;
                break;
            case AV_SAMPLE_FMT_S16:
                value = reinterpret_cast<const int16_t*>(frame.data[0])[i * channels + c] / 32768.0f;
                break;
            // Any other sample format is written as zeros.
            default:
                break;
            }
            out[static_cast<std::size_t>(i) * channels + c] = value;
        }
    }
}

} // namespace

bool measureAudioFile(const std::string& path, TLoudnessReading& reading, std::string& error) {
    // The decoders' remarks on timestamps concern nobody; failures come back as results.
    TJobMessages decoderRemarks;
    TJobMessagesScope check(decoderRemarks);
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) {
        error = "can't open " + path + " to check it";
        return false;
    }
    std::unique_ptr<AVFormatContext, TInputCloser> input(opened);
    const AVCodec* decoder = nullptr;
    // A failed stream probe is treated like a file without audio, so both give the same error.
    const int streamIndex = avformat_find_stream_info(input.get(), nullptr) < 0
                                ? -1
                                : av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (streamIndex < 0 || !decoder) {
        error = "no audio in " + path;
        return false;
    }
    std::unique_ptr<AVCodecContext, TCodecFree> codec(avcodec_alloc_context3(decoder));
    std::unique_ptr<AVFrame, TFrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, TPacketFree> packet(av_packet_alloc());
    if (!codec || !frame || !packet ||
        avcodec_parameters_to_context(codec.get(), input->streams[streamIndex]->codecpar) < 0 ||
        avcodec_open2(codec.get(), decoder, nullptr) < 0) {
        error = "can't decode " + path;
        return false;
    }
    const int channels = codec->ch_layout.nb_channels;
    TLoudnessMeter meter(channels, codec->sample_rate, true);
    std::vector<float> samples;
    // Drains every frame the decoder has ready, unreferencing each one so the frame can be
    // refilled by the next call.
    auto receive = [&] {
        while (avcodec_receive_frame(codec.get(), frame.get()) >= 0) {
            interleave(*frame, channels, samples);
            meter.add(samples.data(), frame->nb_samples);
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        // Packets of other streams, and packets the decoder refuses, are dropped without being
        // measured.
        if (packet->stream_index == streamIndex && avcodec_send_packet(codec.get(), packet.get()) >= 0)
            receive();
        av_packet_unref(packet.get());
    }
    // A null packet puts the decoder into draining mode, so this last receive yields the frames it
    // still buffers. Without it, the tail of the audio would be left out of the measurement.
    avcodec_send_packet(codec.get(), nullptr);
    receive();
    reading.integrated = meter.integrated();
    reading.truePeak = meter.truePeak();
    return true;
}
