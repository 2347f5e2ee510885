#pragma once
// True peaks (ITU-R BS.1770): the highest magnitude of the audio oversampled four times, which
// catches the peaks a player's reconstruction makes between the samples. Only where a peak
// could matter is it computed: an interpolated point never exceeds the largest sample around it
// times the filter's gain, so stretches whose samples stay below a threshold by that much are
// passed over. The meter and the limiter thereby cost little more than a scan of the samples.

#include <array>
#include <vector>

// The three points between two samples, each from the 24 samples around them: a Kaiser-windowed
// sinc (beta 5), each point's coefficients summing to 1. Its gain is within 0.01 dB of 1 up to
// 0.43 of the rate (19 kHz at 44.1 kHz).
class TInterSampleFilter {
public:
    static constexpr int taps = 24;
    static constexpr int points = 3; // at 1/4, 2/4 and 3/4 of the way
    // Samples of the window up to the gap: it lies between window[before - 1] and window[before].
    static constexpr int before = taps / 2;

    TInterSampleFilter();
    // The largest magnitude of the points between window[before - 1] and window[before].
    float largestBetween(const float* window) const;
    // For `gaps` neighbouring windows, samples[k] to samples[k + taps - 1]: raises largest[k] to
    // largestBetween(samples + k) where that is larger. Eight gaps at a time in vectors, each
    // sum taken in the same order as largestBetween's, so the values are the same to the bit.
    void raiseToPointsBetween(const float* samples, int gaps, float* largest) const;
    // No point exceeds the largest magnitude of its window times this.
    float gain() const { return bound; }

private:
    std::array<std::array<float, taps>, points> coefficients{};
    float bound = 1;
};

// Each frame's peak: the largest magnitude over the channels of the frame and of the points
// between it and its neighbours. Frames come out twelve behind the input (the filter's reach).
class TTruePeakScanner {
public:
    explicit TTruePeakScanner(int channels);

    // Interleaved frames in; the peaks of the frames now complete appended to framePeaks, in
    // order. Where a frame's peak can't exceed `threshold` it is given as some value no greater.
    void add(const float* interleaved, int frames, float threshold, std::vector<float>& framePeaks);
    // The last frames, with silence after them.
    void finish(float threshold, std::vector<float>& framePeaks);

private:
    void scan(float threshold, std::vector<float>& framePeaks);

    static constexpr int reach = TInterSampleFilter::before; // frames on each side a peak needs
    // A chunk's frames have one gap more: 32, four of the filter's groups of eight.
    static constexpr int chunkFrames = 31;
    TInterSampleFilter filter;
    int channels;
    // Per channel: `reach` frames before the first frame not yet given out, and all after it, in
    // the first `length` places (the vectors only grow: no filling of what is written next).
    std::vector<std::vector<float>> history;
    int length = reach;
    std::vector<float> gaps; // scratch: the points' peaks of a chunk
};

// The true peak of a whole stream, in linear terms.
class TTruePeakMeter {
public:
    explicit TTruePeakMeter(int channels) : scanner(channels) {}
    void add(const float* interleaved, int frames);
    // dBTP of everything added (silence after it); -infinity for silence.
    double finishDb();

private:
    TTruePeakScanner scanner;
    std::vector<float> framePeaks;
    float peak = 0;
};
