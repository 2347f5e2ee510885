#pragma once
// Encodes float PCM into MP3 (libmp3lame), Ogg Vorbis (libvorbis), WMA (wmav2) or WAV
// (16-bit PCM) files with FFmpeg's libraries, at the preset's rate, channels and bit rate.

#include "formats/formatCatalogue.h"

#include <functional>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;

class TAudioEncoder {
public:
    TAudioEncoder() = default;
    ~TAudioEncoder();
    TAudioEncoder(const TAudioEncoder&) = delete;
    TAudioEncoder& operator=(const TAudioEncoder&) = delete;

    bool open(const std::string& path, const TPresetSettings& preset, const std::string& title,
              std::string& error);
    // Interleaved frames of preset.channels samples each, in -1..1.
    bool write(const float* samples, int frames, std::string& error);
    bool finish(std::string& error);

    static std::string extension(const TPresetSettings& preset) { return preset.format; }

    // After open: the codec, for a decoder of its packets.
    const AVCodecContext& codecContext() const { return *codec; }
    // Sees every packet before it goes into the file.
    std::function<void(const AVPacket&)> onPacket;

private:
    bool encodeFrame(const float* samples, int frames, std::string& error);
    bool drain(std::string& error);
    void close();

    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool headerWritten = false;
    bool ioOpen = false;
    int channels = 0;
    int frameSize = 0;
    bool smallLastFrame = false;
    long long samplesSent = 0;
    std::vector<float> pending; // interleaved, less than one codec frame
};
