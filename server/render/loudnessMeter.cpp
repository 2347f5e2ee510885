#include "server/render/loudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace {

using TTwoDoubles = double __attribute__((vector_size(16)));

constexpr double absoluteGate = -70.0; // LUFS
constexpr double relativeGate = -10.0; // LU under the loudness of the blocks over the absolute gate

double loudnessOfPower(double power) {
    return -0.691 + 10.0 * std::log10(power);
}

double powerOfLoudness(double loudness) {
    return std::pow(10.0, (loudness + 0.691) / 10.0);
}

} // namespace

TLoudnessMeter::TLoudnessMeter(int channels, int sampleRate)
    : channels(channels), stepFrames((sampleRate + 5) / 10) {
    // The two filters at any sample rate, by the bilinear transform of the analogue shelf and
    // high-pass whose transform at 48 kHz gives the coefficients the standard publishes.
    const double pi = std::acos(-1.0);
    {
        const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan(pi * f0 / sampleRate);
        const double vh = std::pow(10.0, gainDb / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        shelf = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan(pi * f0 / sampleRate);
        const double a0 = 1.0 + k / q + k * k;
        highPass = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
}

// Both filters in transposed direct form II, the channels of a frame side by side in one vector
// (a mono meter runs silence beside its channel).
template <int Channels> void TLoudnessMeter::filter(const float* interleaved, int frames) {
    auto load = [this](int slot) { return TTwoDoubles{state[slot][0], state[slot][1]}; };
    TTwoDoubles s1 = load(0), s2 = load(1), h1 = load(2), h2 = load(3), squares = load(4);
    for (int i = 0; i < frames;) {
        const int end = i + std::min(frames - i, stepFrames - framesInStep);
        framesInStep += end - i;
        for (; i < end; ++i) {
            const float* frame = interleaved + static_cast<std::ptrdiff_t>(i) * Channels;
            const TTwoDoubles x{frame[0], Channels == 2 ? frame[1] : 0.0f};
            const TTwoDoubles y = shelf.b0 * x + s1;
            s1 = shelf.b1 * x - shelf.a1 * y + s2;
            s2 = shelf.b2 * x - shelf.a2 * y;
            const TTwoDoubles z = highPass.b0 * y + h1;
            h1 = highPass.b1 * y - highPass.a1 * z + h2;
            h2 = highPass.b2 * y - highPass.a2 * z;
            squares += z * z;
        }
        if (framesInStep == stepFrames) {
            endStep(squares[0] + squares[1]);
            squares = TTwoDoubles{};
            // After long silence the delays would sink into subnormal numbers, which are slow.
            for (TTwoDoubles* delay : {&s1, &s2, &h1, &h2})
                for (int c = 0; c < 2; ++c)
                    if (std::fabs((*delay)[c]) < 1e-30)
                        (*delay)[c] = 0;
        }
    }
    const TTwoDoubles kept[] = {s1, s2, h1, h2, squares};
    for (int slot = 0; slot < 5; ++slot)
        for (int c = 0; c < 2; ++c)
            state[slot][c] = kept[slot][c];
}

void TLoudnessMeter::endStep(double squares) {
    stepSquares[steps % 4] = squares;
    ++steps;
    framesInStep = 0;
    if (steps >= 4)
        blockPowers.push_back((stepSquares[0] + stepSquares[1] + stepSquares[2] + stepSquares[3]) /
                              (4.0 * stepFrames));
}

bool TLoudnessMeter::add(const float* interleaved, int frames) {
    if (stepFrames <= 0 || frames < 0)
        return false;
    if (channels == 2)
        filter<2>(interleaved, frames);
    else if (channels == 1)
        filter<1>(interleaved, frames);
    else
        return false;
    return true;
}

double TLoudnessMeter::integrated() const {
    // The mean power of the blocks at or over `gate`, and how many there are.
    const auto meanFrom = [this](double gate) {
        double sum = 0;
        long long count = 0;
        for (double power : blockPowers)
            if (power >= gate) {
                sum += power;
                ++count;
            }
        return std::pair{count > 0 ? sum / count : 0.0, count};
    };
    const double absolutePower = powerOfLoudness(absoluteGate);
    const auto [ungatedMean, ungatedCount] = meanFrom(absolutePower);
    if (ungatedCount == 0)
        return -std::numeric_limits<double>::infinity();
    return loudnessOfPower(
        meanFrom(std::max(absolutePower, ungatedMean * std::pow(10.0, relativeGate / 10.0))).first);
}
