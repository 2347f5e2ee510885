#include "server/render/peakLimiter.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int oversampling = 2;

std::string filterError(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

struct TInOutFree {
    void operator()(AVFilterInOut* list) const { avfilter_inout_free(&list); }
};

} // namespace

TPeakLimiter::~TPeakLimiter() {
    close();
}

void TPeakLimiter::close() {
    avfilter_graph_free(&graph);
    av_frame_free(&frame);
    source = sink = nullptr;
}

bool TPeakLimiter::open(int channelCount, int rate, double ceilingDb, std::string& error, bool oversampled) {
    close();
    channels = channelCount;
    sampleRate = rate;
    framesIn = framesOut = 0;
    graph = avfilter_graph_alloc();
    frame = av_frame_alloc();
    if (!graph || !frame) {
        error = "out of memory";
        return false;
    }
    const char* layout = channels == 1 ? "mono" : "stereo";
    const std::string sourceArguments = "time_base=1/" + std::to_string(rate) +
                                        ":sample_rate=" + std::to_string(rate) +
                                        ":sample_fmt=flt:channel_layout=" + layout;
    int result = avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), "in",
                                              sourceArguments.c_str(), nullptr, graph);
    if (result >= 0)
        result = avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr,
                                              nullptr, graph);
    if (result < 0) {
        error = filterError("can't set up the limiter", result);
        return false;
    }
    // The limit is linear; alimiter's own level normalisation stays off (we set the loudness),
    // and its delay is compensated so that the output lines up with the input.
    char limit[128];
    std::snprintf(limit, sizeof limit, "alimiter=limit=%.6f:attack=5:release=50:level=0:latency=1",
                  std::pow(10.0, ceilingDb / 20.0));
    const std::string chain = (oversampled ? "aresample=" + std::to_string(rate * oversampling) + "," +
                                                 limit + ",aresample=" + std::to_string(rate)
                                           : std::string(limit)) +
                              ",aformat=sample_fmts=flt:channel_layouts=" + layout;
    std::unique_ptr<AVFilterInOut, TInOutFree> sourceEnd(avfilter_inout_alloc());
    std::unique_ptr<AVFilterInOut, TInOutFree> sinkEnd(avfilter_inout_alloc());
    if (!sourceEnd || !sinkEnd) {
        error = "out of memory";
        return false;
    }
    sourceEnd->name = av_strdup("in");
    sourceEnd->filter_ctx = source;
    sinkEnd->name = av_strdup("out");
    sinkEnd->filter_ctx = sink;
    AVFilterInOut* inputs = sinkEnd.release();
    AVFilterInOut* outputs = sourceEnd.release();
    result = avfilter_graph_parse_ptr(graph, chain.c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (result >= 0)
        result = avfilter_graph_config(graph, nullptr);
    if (result < 0) {
        error = filterError("can't set up the limiter", result);
        return false;
    }
    return true;
}

bool TPeakLimiter::process(const float* samples, int frames, std::vector<float>& output, std::string& error) {
    if (frames <= 0)
        return true;
    av_frame_unref(frame);
    frame->format = AV_SAMPLE_FMT_FLT;
    frame->sample_rate = sampleRate;
    frame->nb_samples = frames;
    av_channel_layout_default(&frame->ch_layout, channels);
    frame->pts = framesIn;
    int result = av_frame_get_buffer(frame, 0);
    if (result < 0) {
        error = "out of memory";
        return false;
    }
    std::memcpy(frame->data[0], samples, sizeof(float) * static_cast<std::size_t>(frames) * channels);
    framesIn += frames;
    result = av_buffersrc_add_frame(source, frame); // takes the reference
    if (result < 0) {
        error = filterError("limiter input", result);
        return false;
    }
    return pull(output, error);
}

bool TPeakLimiter::pull(std::vector<float>& output, std::string& error) {
    while (true) {
        const int result = av_buffersink_get_frame(sink, frame);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0) {
            error = filterError("limiter output", result);
            return false;
        }
        // Never more frames out than in (the resamplers may round up at the end).
        const long long usable = std::min<long long>(frame->nb_samples, framesIn - framesOut);
        const auto* data = reinterpret_cast<const float*>(frame->data[0]);
        output.insert(output.end(), data, data + usable * channels);
        framesOut += usable;
        av_frame_unref(frame);
    }
}

bool TPeakLimiter::finish(std::vector<float>& output, std::string& error) {
    const int result = av_buffersrc_add_frame(source, nullptr);
    if (result < 0) {
        error = filterError("limiter end", result);
        return false;
    }
    if (!pull(output, error))
        return false;
    // The resamplers may give a few frames fewer; silence keeps the length.
    if (framesOut < framesIn)
        output.insert(output.end(), static_cast<std::size_t>(framesIn - framesOut) * channels, 0.0f);
    framesOut = framesIn;
    return true;
}
