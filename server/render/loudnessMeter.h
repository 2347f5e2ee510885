#pragma once
// Integrated loudness as EBU R128 defines it (ITU-R BS.1770): the audio is K-weighted (a high
// shelf for the head's effect and a high-pass), its mean square taken over 400 ms blocks every
// 100 ms, and the blocks averaged that are louder than -70 LUFS and than 10 LU under the average
// of those. The service makes mono and stereo audio: every channel weighs the same.

#include <vector>

class TLoudnessMeter {
public:
    TLoudnessMeter(int channels, int sampleRate);

    // False for a channel count other than 1 or 2, which the meter does not take.
    bool add(const float* interleaved, int frames);
    // LUFS; -infinity for silence or audio shorter than one block.
    double integrated() const;

private:
    struct TBiquad {
        double b0, b1, b2, a1, a2;
    };
    template <int Channels> void filter(const float* interleaved, int frames);
    void endStep(double squares);

    int channels;
    int stepFrames; // 100 ms
    TBiquad shelf{}, highPass{};
    // [slot][channel]: the shelf's two delays, the high-pass's two, the squares of the step so far.
    double state[5][2] = {};
    int framesInStep = 0;
    double stepSquares[4] = {}; // the last four steps' sums, all channels together
    long long steps = 0;
    // The mean square of every 400 ms block: ten values a second, 288 KB for an hour.
    std::vector<double> blockPowers;
};
