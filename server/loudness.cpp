#include "server/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

TLoudnessMeter::TLoudnessMeter(int channels, int sampleRate) : channels(channels) {
    state = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate),
                         EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
}

TLoudnessMeter::~TLoudnessMeter() {
    if (state)
        ebur128_destroy(&state);
}

bool TLoudnessMeter::add(const float* interleaved, int frames) {
    return state &&
           ebur128_add_frames_float(state, interleaved, static_cast<std::size_t>(frames)) == EBUR128_SUCCESS;
}

double TLoudnessMeter::normalisingGain(double peakMarginDb) const {
    if (!state)
        return 1.0;
    double loudness = 0;
    if (ebur128_loudness_global(state, &loudness) != EBUR128_SUCCESS)
        return 1.0;
    double peak = 0;
    for (int channel = 0; channel < channels; ++channel) {
        double channelPeak = 0;
        if (ebur128_true_peak(state, static_cast<unsigned>(channel), &channelPeak) == EBUR128_SUCCESS)
            peak = std::max(peak, channelPeak);
    }
    return gainFor(loudness, peak, peakMarginDb);
}

double gainFor(double integratedLoudness, double truePeak, double peakMarginDb) {
    if (!std::isfinite(integratedLoudness) || truePeak <= 0)
        return 1.0;
    const double loudnessGain = std::pow(10.0, (targetLoudness - integratedLoudness) / 20.0);
    const double peakLimit = std::pow(10.0, (maxTruePeak - peakMarginDb) / 20.0) / truePeak;
    return std::min(loudnessGain, peakLimit);
}

double truePeakMargin(const TPresetSettings& preset) {
    if (preset.format == "WAV" || preset.channels <= 0)
        return 0;
    const int kbpsPerChannel = preset.bitrateKbps / preset.channels;
    if (kbpsPerChannel >= 80)
        return 1.0;
    if (kbpsPerChannel >= 48)
        return 1.5;
    return 2.5;
}
