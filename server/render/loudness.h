#pragma once
// Loudness normalisation: every file is brought to -16 LUFS integrated loudness with its true
// peak at most -1 dBTP. The gain sets the loudness; a true-peak limiter holds the peaks.

#include "formats/formatCatalogue.h"
#include "server/render/loudnessMeter.h"
#include "server/render/truePeak.h"

#include <memory>
#include <string>
#include <vector>

constexpr double targetLoudness = -16.0; // LUFS
constexpr double maxTruePeak = -1.0;     // dBTP

// The gain (dB) that brings audio of the given loudness to the target; 0 for silence.
double normalisingGainDb(double integratedLoudness);

// The limiter's first ceiling lies this far (dB) below the true-peak limit, so that the decoded
// file of a lossy preset still keeps to the limit: the band limit and quantisation of a lossy
// codec raise peaks, the more so the fewer bits per channel. Rendered songs through every lossy
// preset, decoded with FFmpeg and measured at 4x oversampling, rose by up to 0.7 dB from
// 80 kbit/s per channel (Vorbis; MP3 and WMA 0.3 dB), 0.9 dB from 48 kbit/s and 1.9 dB below
// that; drums rose most. A file that still ends up over the limit is encoded again lower.
double truePeakMargin(const TPresetSettings& preset);

struct TLoudnessReading {
    double integrated = 0; // LUFS
    double truePeak = 0;   // dBTP
};

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// Decodes an encoder's packets as they are made (the file's audio as a player gets it) and
// measures them: the check runs beside the synthesizer instead of after the file is done.
class TEncodedAudioMeter {
public:
    TEncodedAudioMeter() = default;
    ~TEncodedAudioMeter();
    TEncodedAudioMeter(const TEncodedAudioMeter&) = delete;
    TEncodedAudioMeter& operator=(const TEncodedAudioMeter&) = delete;

    bool open(const AVCodecContext& encoder, std::string& error);
    void add(const AVPacket& packet);
    // False when the decoder gave audio in a sample format the meter does not read: the reading
    // would pass a file it never measured.
    bool finish(TLoudnessReading& reading, std::string& error);

private:
    void receive();

    AVCodecContext* decoder = nullptr;
    AVFrame* frame = nullptr;
    std::unique_ptr<TLoudnessMeter> meter;
    std::unique_ptr<TTruePeakMeter> peaks;
    std::vector<float> samples;
    int channels = 0;
    int unreadFormat = -1; // the sample format of a frame left unread
};
