#pragma once
// A lookahead true-peak limiter on FFmpeg's filters: the audio is oversampled twice
// (aresample), limited there so that peaks between the original samples are caught (alimiter),
// and brought back to its rate. The output has as many frames as went in. Twice is enough: over
// eight songs and eight presets the decoded files peaked no higher than with four times (at most
// -1.1 dBTP), and the check of the encoded file measures at four times. Four times cost about a
// tenth of a job's processor time.

#include <string>
#include <vector>

struct AVFilterGraph;
struct AVFilterContext;
struct AVFrame;

class TPeakLimiter {
public:
    TPeakLimiter() = default;
    ~TPeakLimiter();
    TPeakLimiter(const TPeakLimiter&) = delete;
    TPeakLimiter& operator=(const TPeakLimiter&) = delete;

    // Interleaved float audio of 1 or 2 channels; ceilingDb is the highest peak let through.
    // Without oversampling the limiter is cheaper and lets peaks between samples pass.
    bool open(int channels, int sampleRate, double ceilingDb, std::string& error, bool oversampled = true);
    // Appends the limited frames that are ready to `output` (the lookahead holds some back).
    bool process(const float* samples, int frames, std::vector<float>& output, std::string& error);
    // Appends the rest after the last input.
    bool finish(std::vector<float>& output, std::string& error);

private:
    bool pull(std::vector<float>& output, std::string& error);
    void close();

    AVFilterGraph* graph = nullptr;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    AVFrame* frame = nullptr;
    int channels = 0;
    int sampleRate = 0;
    long long framesIn = 0;
    long long framesOut = 0;
};
