#pragma once
// Loudness normalisation: every file is brought to -16 LUFS integrated loudness, unless that
// would push its true peak above -1 dBTP, in which case the peak decides.

#include "order/formatCatalogue.h"

#include <ebur128.h>

constexpr double targetLoudness = -16.0; // LUFS
constexpr double maxTruePeak = -1.0;     // dBTP

class TLoudnessMeter {
public:
    TLoudnessMeter(int channels, int sampleRate);
    ~TLoudnessMeter();
    TLoudnessMeter(const TLoudnessMeter&) = delete;
    TLoudnessMeter& operator=(const TLoudnessMeter&) = delete;

    bool add(const float* interleaved, int frames);
    // The linear gain to apply; 1 for silence. peakMarginDb lowers the true-peak ceiling.
    double normalisingGain(double peakMarginDb = 0) const;

private:
    ebur128_state* state = nullptr;
    int channels;
};

// Gain in linear terms for a measured loudness (LUFS) and true peak (linear), with the peak
// kept peakMarginDb below the ceiling.
double gainFor(double integratedLoudness, double truePeak, double peakMarginDb = 0);

// How far (dB) below the ceiling the rendered audio's true peak stays so that the decoded
// file of a lossy preset still keeps to the ceiling. The band limit and quantisation of a
// lossy codec raise peaks, the more so the fewer bits per channel. Eleven rendered songs
// (piano, drums, square, saw and guitar leads, slap bass) through every lossy preset of the
// catalogue, decoded with FFmpeg and measured at 4x oversampling, rose by up to 0.7 dB from
// 80 kbit/s per channel (Vorbis; MP3 and WMA 0.3 dB), 0.9 dB from 48 kbit/s and 1.9 dB
// below that; drums rose most. The margins keep 0.3 to 0.6 dB beyond those.
double truePeakMargin(const TPresetSettings& preset);
