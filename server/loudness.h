#pragma once
// Loudness normalisation: every file is brought to -16 LUFS integrated loudness, unless that
// would push its true peak above -1 dBTP, in which case the peak decides.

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
    // The linear gain to apply; 1 for silence.
    double normalisingGain() const;

private:
    ebur128_state* state = nullptr;
    int channels;
};

// Gain in linear terms for a measured loudness (LUFS) and true peak (linear).
double gainFor(double integratedLoudness, double truePeak);
