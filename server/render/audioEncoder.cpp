/*
 * Drives FFmpeg's muxer and encoder for one output file. open finds the format's muxer and
 * encoder, sets rate, channels and rate control, creates the file and writes its header. write
 * gathers interleaved floats into whole codec frames, and finish pads, flushes and writes the
 * trailer. Every frame passes through encodeFrame, which converts the floats to the codec's sample
 * format and sends them; drain then moves each ready packet, rescaled to the stream's time base,
 * into the container. The calls go open, write any number of times, finish; close, run by the
 * destructor, frees whatever open allocated, even after a failure.
 */
#include "server/render/audioEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>

namespace {

// The buffer starts zeroed, so the returned string is terminated whatever av_strerror writes into
// it.
std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// LAME's VBR quality whose typical average bit rate is nearest the preset's (stereo figures;
// mono needs about half, so it takes the quality of twice its rate).
double lameQualityFor(int kbps, int channels) {
    // Example: mono at 96 kbps is compared as 192, whose nearest level is 190, giving quality 2.
    const int stereoKbps = channels == 1 ? kbps * 2 : kbps;
    struct TLevel {
        int kbps;
        double quality;
    };
    static const TLevel levels[] = {{245, 0}, {225, 1}, {190, 2}, {175, 3}, {165, 4},
                                    {130, 5}, {115, 6}, {100, 7}, {85, 8},  {65, 9}};
    // Only a strictly smaller distance replaces the best, so a tie keeps the earlier, higher-rate
    // level: stereo 235 kbps is 10 from both 245 and 225 and gets quality 0.
    double best = 9;
    int distance = 1 << 30;
    for (const TLevel& level : levels) {
        if (std::abs(level.kbps - stereoKbps) < distance) {
            distance = std::abs(level.kbps - stereoKbps);
            best = level.quality;
        }
    }
    return best;
}

// Prefers planar float, then the 16-bit or interleaved float formats fillFrame can fill, then the
// encoder's first listed format; an encoder that lists none is given planar float.
AVSampleFormat pickSampleFormat(const AVCodec* encoder) {
    if (!encoder->sample_fmts)
        return AV_SAMPLE_FMT_FLTP;
    for (const AVSampleFormat* f = encoder->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_FLTP)
            return *f;
    for (const AVSampleFormat* f = encoder->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_S16 || *f == AV_SAMPLE_FMT_S16P || *f == AV_SAMPLE_FMT_FLT)
            return *f;
    return encoder->sample_fmts[0];
}

// A context of the encoder at the preset's rate and channels, for the container.
AVCodecContext* newCodecContext(const AVCodec* encoder, const TPresetSettings& preset,
                                const AVFormatContext& container) {
    AVCodecContext* codec = avcodec_alloc_context3(encoder);
    codec->sample_rate = preset.sampleRate;
    av_channel_layout_default(&codec->ch_layout, preset.channels);
    codec->sample_fmt = pickSampleFormat(encoder);
    // A time base of one sample makes a frame's pts its count of samples sent before it, which is
    // how encodeFrame numbers them.
    codec->time_base = {1, preset.sampleRate};
    // Containers that want global headers get the codec's headers in its extradata instead of in
    // the stream.
    if (container.oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return codec;
}

// The preset's bit rate, the way the format's encoder takes it.
void setRateControl(AVCodecContext& codec, const TFormatEntry& format, const TPresetSettings& preset) {
    // The rate never goes below the format's lowest: a preset of 32 kbps with a lowest of 48 gives
    // 48000 bit/s. LAME's VBR quality is picked from the preset's own rate instead.
    const long long bitRate =
        static_cast<long long>(std::max(preset.bitrateKbps, format.lowestBitRateKbps)) * 1000;
    switch (format.rateControl) {
    case TRateControl::lameQuality:
        if (preset.vbr) {
            codec.flags |= AV_CODEC_FLAG_QSCALE;
            // global_quality is in lambda units: quality 2 becomes 2 × FF_QP2LAMBDA.
            codec.global_quality =
                static_cast<int>(FF_QP2LAMBDA * lameQualityFor(preset.bitrateKbps, preset.channels));
        } else {
            codec.bit_rate = bitRate;
        }
        break;
    case TRateControl::managedBitRate:
        codec.bit_rate = bitRate;
        // Constant bit rate is asked of a managed encoder by pinning its minimum and maximum to
        // the average; for VBR only the average is set.
        if (!preset.vbr) {
            codec.rc_min_rate = bitRate;
            codec.rc_max_rate = bitRate;
        }
        break;
    case TRateControl::bitRateOnly:
        codec.bit_rate = bitRate;
        break;
    // Rate control none leaves the context's defaults.
    case TRateControl::none:
        break;
    }
}

} // namespace

TAudioEncoder::~TAudioEncoder() {
    close();
}

// The output is closed only once avio_open succeeded. Each free leaves its pointer null, so close
// after a failed open followed by the destructor frees nothing twice. No trailer is written here.
void TAudioEncoder::close() {
    if (format && ioOpen)
        avio_closep(&format->pb);
    ioOpen = false;
    avformat_free_context(format);
    format = nullptr;
    avcodec_free_context(&codec);
    av_frame_free(&frame);
    av_packet_free(&packet);
}

bool TAudioEncoder::open(const std::string& path, const TPresetSettings& preset, const std::string& title,
                         std::string& error) {
    // Any failure below returns with what was allocated so far still held; close frees it.
    const TFormatEntry* formatEntry = formatEntryOfCode(preset.format);
    if (!formatEntry) {
        error = "no format " + preset.format;
        return false;
    }
    channels = preset.channels;
    int result =
        avformat_alloc_output_context2(&format, nullptr, formatEntry->container.c_str(), path.c_str());
    if (result < 0 || !format) {
        error = "no muxer " + formatEntry->container;
        return false;
    }
    const AVCodec* encoder = avcodec_find_encoder_by_name(formatEntry->encoder.c_str());
    if (!encoder) {
        error = "no encoder " + formatEntry->encoder;
        return false;
    }
    codec = newCodecContext(encoder, preset, *format);
    setRateControl(*codec, *formatEntry, preset);
    result = avcodec_open2(codec, encoder, nullptr);
    // Only a managed-bit-rate format gets a second try, on a fresh context at quality 10 in lambda
    // units.
    if (result < 0 && formatEntry->rateControl == TRateControl::managedBitRate) {
        // libvorbis has no managed mode this high for the rate and channels; its best quality
        // by estimate is the nearest it gets.
        avcodec_free_context(&codec);
        codec = newCodecContext(encoder, preset, *format);
        codec->flags |= AV_CODEC_FLAG_QSCALE;
        codec->global_quality = FF_QP2LAMBDA * 10;
        result = avcodec_open2(codec, encoder, nullptr);
    }
    if (result < 0) {
        error = "can't open encoder " + formatEntry->encoder + ": " + avError(result);
        return false;
    }
    stream = avformat_new_stream(format, nullptr);
    // The stream's parameters are taken from the codec after it opened, so they include what
    // opening set.
    avcodec_parameters_from_context(stream->codecpar, codec);
    stream->time_base = codec->time_base;
    if (!title.empty()) {
        av_dict_set(&format->metadata, "title", title.c_str(), 0);
        av_dict_set(&stream->metadata, "title", title.c_str(), 0);
    }
    // The file is created only after the format and encoder are settled, so those failures leave
    // nothing at path.
    result = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (result < 0) {
        error = "can't create " + path + ": " + avError(result);
        return false;
    }
    ioOpen = true;
    result = avformat_write_header(format, nullptr);
    if (result < 0) {
        error = "can't write the header: " + avError(result);
        return false;
    }
    headerWritten = true;
    // An encoder that reports no fixed frame size is fed frames of 1024.
    frameSize = codec->frame_size > 0 ? codec->frame_size : 1024;
    // With either capability, finish sends the last, short frame as it is; without, it pads it to
    // a whole frame.
    smallLastFrame =
        (encoder->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    return frame && packet;
}

bool TAudioEncoder::write(const float* samples, int frames, std::string& error) {
    // Example with frameSize 1152 in stereo (2304 samples): with 1000 pending and 3000 new, 1304
    // complete the pending frame and encode it; the 1696 left are fewer than a frame, so they wait
    // in pending. Negative frames count as none.
    const std::size_t frameSamples = static_cast<std::size_t>(frameSize) * channels;
    std::size_t left = static_cast<std::size_t>(std::max(frames, 0)) * channels;
    if (!pending.empty()) {
        const std::size_t taken = std::min(left, frameSamples - pending.size());
        pending.insert(pending.end(), samples, samples + taken);
        samples += taken;
        left -= taken;
        // Still short of a frame: the new samples stay in pending and nothing is encoded.
        if (pending.size() < frameSamples)
            return true;
        if (!encodeFrame(pending.data(), frameSize, error))
            return false;
        pending.clear();
    }
    // Whole codec frames straight from the caller's samples; the rest waits for the next.
    for (; left >= frameSamples; samples += frameSamples, left -= frameSamples)
        if (!encodeFrame(samples, frameSize, error))
            return false;
    // Whenever write returns true, pending holds fewer than one frame's samples.
    pending.assign(samples, samples + left);
    return true;
}

namespace {

// Interleaved floats into one plane per channel, or into one interleaved plane, as `convert` makes them.
template <typename TSample, typename TConvert>
void fillPlanes(AVFrame& frame, const float* samples, int frames, int channels, TConvert convert) {
    // Planar formats have one data pointer per channel; sample i of channel c sits at i × channels
    // + c in the caller's interleaved input.
    for (int c = 0; c < channels; ++c) {
        TSample* plane = reinterpret_cast<TSample*>(frame.extended_data[c]);
        for (int i = 0; i < frames; ++i)
            plane[i] = convert(samples[static_cast<std::size_t>(i) * channels + c]);
    }
}

template <typename TSample, typename TConvert>
void fillInterleaved(AVFrame& frame, const float* samples, std::size_t count, TConvert convert) {
    TSample* out = reinterpret_cast<TSample*>(frame.data[0]);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = convert(samples[i]);
}

// Interleaved floats into the frame's sample format, clipped to -1..1.
bool fillFrame(AVFrame& frame, const float* samples, int frames, int channels) {
    const std::size_t count = static_cast<std::size_t>(frames) * channels;
    const auto clipped = [](float value) { return std::clamp(value, -1.0f, 1.0f); };
    // Scaled by 32767 and rounded, so -1..1 becomes -32767..32767.
    const auto s16 = [&](float value) { return static_cast<int16_t>(std::lrint(clipped(value) * 32767.0f)); };
    switch (static_cast<AVSampleFormat>(frame.format)) {
    case AV_SAMPLE_FMT_FLTP:
        fillPlanes<float>(frame, samples, frames, channels, clipped);
        return true;
    case AV_SAMPLE_FMT_FLT:
        fillInterleaved<float>(frame, samples, count, clipped);
        return true;
    case AV_SAMPLE_FMT_S16P:
        fillPlanes<int16_t>(frame, samples, frames, channels, s16);
        return true;
    case AV_SAMPLE_FMT_S16:
        fillInterleaved<int16_t>(frame, samples, count, s16);
        return true;
    // Any other format can't be filled, and encodeFrame reports it as unsupported.
    default:
        return false;
    }
}

} // namespace

bool TAudioEncoder::encodeFrame(const float* samples, int frames, std::string& error) {
    // The frame's buffer is used again when the encoder let go of it (they copy what they
    // keep); a new one for a new size, or while the encoder still holds the last.
    int result = 0;
    if (!frame->buf[0] || frame->nb_samples != frames) {
        av_frame_unref(frame);
        frame->nb_samples = frames;
        // av_frame_get_buffer needs the count, format and layout set first, which is why they are
        // set only on this path.
        frame->format = codec->sample_fmt;
        frame->sample_rate = codec->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout);
        result = av_frame_get_buffer(frame, 0);
    } else {
        result = av_frame_make_writable(frame);
    }
    if (result < 0) {
        error = "out of memory";
        return false;
    }
    if (!fillFrame(*frame, samples, frames, channels)) {
        error = "unsupported sample format";
        return false;
    }
    // The third frame of 1152 gets pts 2304: the samples sent before it, in the codec's one-sample
    // time base.
    frame->pts = samplesSent;
    samplesSent += frames;
    result = avcodec_send_frame(codec, frame);
    if (result < 0) {
        error = "encoding failed: " + avError(result);
        return false;
    }
    return drain(error);
}

// Takes every packet the encoder has ready. EAGAIN means it wants more input, and EOF means
// nothing is left after finish's flush; both end the loop as success.
bool TAudioEncoder::drain(std::string& error) {
    while (true) {
        const int result = avcodec_receive_packet(codec, packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0) {
            error = "encoding failed: " + avError(result);
            return false;
        }
        // onPacket sees each packet with its timestamps still in the codec's time base, before
        // they are rescaled and muxed.
        if (onPacket)
            onPacket(*packet);
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // av_interleaved_write_frame takes the packet's data and leaves it blank, so the same
        // packet takes the next one.
        const int written = av_interleaved_write_frame(format, packet);
        if (written < 0) {
            error = "can't write audio: " + avError(written);
            return false;
        }
    }
}

// At 44100 Hz the minimum is 11025 frames, so a song of 3000 frames, sent and pending together,
// gets 8025 frames of silence through write.
bool TAudioEncoder::finish(std::string& error) {
    // A file of no or only a few frames is unreadable for several formats; padded with silence
    // to a quarter second it opens everywhere.
    const long long frames = samplesSent + static_cast<long long>(pending.size() / channels);
    const int minimumFrames = codec->sample_rate / 4;
    if (frames < minimumFrames) {
        const int missing = static_cast<int>(minimumFrames - frames);
        const std::vector<float> silence(static_cast<std::size_t>(missing) * channels, 0.0f);
        if (!write(silence.data(), missing, error))
            return false;
    }
    // With frameSize 1152 and 500 frames pending, an encoder without the small-last-frame
    // capabilities gets 1152 frames, 652 of them silence; one with them gets 500.
    const int rest = static_cast<int>(pending.size() / channels);
    if (rest > 0) {
        if (!smallLastFrame)
            pending.resize(static_cast<std::size_t>(frameSize) * channels, 0.0f); // pad with silence
        if (!encodeFrame(pending.data(), smallLastFrame ? rest : frameSize, error))
            return false;
        pending.clear();
    }
    // A null frame starts the flush; AVERROR_EOF, meaning the encoder is already flushed, is taken
    // as success.
    int result = avcodec_send_frame(codec, nullptr);
    if (result < 0 && result != AVERROR_EOF) {
        error = "encoding failed: " + avError(result);
        return false;
    }
    if (!drain(error))
        return false;
    result = av_write_trailer(format);
    if (result < 0) {
        error = "can't finish the file: " + avError(result);
        return false;
    }
    // Clearing ioOpen after closing keeps close from closing the file again.
    avio_closep(&format->pb);
    ioOpen = false;
    return true;
}
