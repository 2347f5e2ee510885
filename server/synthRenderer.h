#pragma once
// Plays a MIDI sequence into FluidSynth's synthesizer and hands on the rendered frames. Each
// sample rate gets its own synthesizer with the SoundFont loaded, kept for later jobs.

#include "server/midiSequence.h"

#include <functional>
#include <map>
#include <string>

struct _fluid_hashtable_t;
struct _fluid_synth_t;

bool soundFontReadable(const std::string& path);

class TSynthRenderer {
public:
    TSynthRenderer(std::string soundFont, double maxTailSeconds);
    ~TSynthRenderer();
    TSynthRenderer(const TSynthRenderer&) = delete;
    TSynthRenderer& operator=(const TSynthRenderer&) = delete;

    // Stereo interleaved blocks: first up to the last event, then the tail (isTail true) in
    // blocks of tailBlockFrames until silence or the longest tail.
    using TSink = std::function<bool(const float* stereo, int frames, bool isTail)>;
    static constexpr int tailBlockFrames = 1024;

    bool render(const TMidiSequence& sequence, int sampleRate, const TSink& sink, std::string& error);

private:
    struct TSynth {
        _fluid_hashtable_t* settings = nullptr;
        _fluid_synth_t* synth = nullptr;
    };
    TSynth* synthFor(int sampleRate, std::string& error);

    std::string soundFont;
    double maxTailSeconds;
    std::map<int, TSynth> synths;
};
