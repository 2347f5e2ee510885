#pragma once
// A lookahead true-peak limiter. Each frame's true peak (the frame and the points between it and
// its neighbours at four times the rate, see truePeak.h) gives the gain that frame may have at
// most; the gain is the lowest of those over the next 5 ms, recovers towards 1 with a 50 ms time
// constant and is smoothed over 5 ms. The smoothing averages values that are each no higher than
// what every frame of the average's span allows, so no frame passes the ceiling, and the gain
// moves too slowly between neighbouring frames to lift the points between them noticeably.
// Audio that stays below the ceiling passes unchanged, bit for bit.

#include "server/render/truePeak.h"

#include <memory>
#include <vector>

class TPeakLimiter {
public:
    // Interleaved float audio of 1 or 2 channels; ceilingDb is the highest true peak let through.
    void open(int channels, int sampleRate, double ceilingDb);
    // Appends the limited frames that are ready to `output` (the lookahead holds some back).
    void process(const float* samples, int frames, std::vector<float>& output);
    // Appends the rest after the last input: as many frames come out as went in.
    void finish(std::vector<float>& output);

private:
    void addFramePeaks(std::vector<float>& output);
    // No reduction held or smoothed and none coming up: frames under the ceiling pass as they are.
    bool settled() const;
    void passUnchanged(std::size_t frames);
    void addAllowedGain(float allowed);
    void emit(double reduction);
    void applyGains(std::vector<float>& output);

    int channels = 0;
    int lookahead = 1;
    float ceiling = 1;
    double releaseKeep = 0; // the share of the reduction kept from one frame to the next
    std::unique_ptr<TTruePeakScanner> scanner;
    std::vector<float> framePeaks;
    std::vector<float> gains;   // of the frames that are ready, oldest first
    std::vector<float> waiting; // interleaved input not yet given out
    long long framesIn = 0, peaksSeen = 0, framesOut = 0;
    // The lowest allowed gain over the lookahead: (frame, gain), gains rising from the oldest.
    // A ring of lookahead + 1 places, `lowestCount` of them used from `lowestFront` on.
    std::vector<std::pair<long long, float>> lowest;
    std::size_t lowestFront = 0, lowestCount = 0;
    double held = 0; // the reduction (1 - gain) after the release
    // The last `lookahead` reductions and their sum: the smoothing's span.
    std::vector<double> span;
    std::size_t spanNext = 0;
    double spanSum = 0;
    int spanReducing = 0; // how many of them are above 0
    long long reductionsSeen = 0;
};
