#pragma once
// Plays a MIDI sequence into FluidSynth's synthesizer and hands on the rendered frames. The
// SoundFont is loaded once and kept for later jobs; every job plays on a synthesizer of its own,
// so that a song renders the same whatever was rendered before it. Synthesizers on different
// threads don't share a loaded SoundFont: FluidSynth counts the uses of its presets and samples
// without locking.

#include "midi/midiSequence.h"
#include "server/render/exclusiveClasses.h"

#include <functional>
#include <string>

struct _fluid_hashtable_t;
struct _fluid_sfont_t;
struct _fluid_synth_t;

bool soundFontReadable(const std::string& path);

class TSynthRenderer {
public:
    TSynthRenderer(std::string soundFont, double maxTailSeconds);
    ~TSynthRenderer();
    TSynthRenderer(const TSynthRenderer&) = delete;
    TSynthRenderer& operator=(const TSynthRenderer&) = delete;

    // Stereo interleaved blocks: first up to the last event, then the tail (isTail true) in
    // blocks of tailBlockFrames until silence or the longest tail. A sink that returns false
    // stops the render: before the tail as a failure, in the tail as "enough of it".
    using TSink = std::function<bool(const float* stereo, int frames, bool isTail)>;
    static constexpr int tailBlockFrames = 1024;

    // `stopRequested`, when given, is asked every few hundred events that come at one frame, which the
    // sink does not see, so that a flood of events at one instant stops too.
    bool render(const TMidiSequence& sequence, int sampleRate, const TSink& sink, std::string& error,
                const std::function<bool()>& stopRequested = {});
    // Loads the SoundFont once; render does so itself. Every load of a file in the process
    // shares its sample data (FluidSynth's sample cache): a further load costs only its presets.
    bool loadSoundFont(std::string& error);
    // The exclusive classes of the keys the song strikes, each under the preset its channel has
    // then: each key of each preset is struck once on a synthesizer that is not listened to.
    // `stopRequested` as for render.
    bool findExclusiveClasses(const TMidiSequence& sequence, TExclusiveClasses& classes, std::string& error,
                              const std::function<bool()>& stopRequested = {});

private:
    std::string soundFont;
    double maxTailSeconds;
    // A synthesizer that never plays holds the loaded SoundFont; the job synthesizers borrow it.
    _fluid_hashtable_t* holderSettings = nullptr;
    _fluid_synth_t* holder = nullptr;
    _fluid_sfont_t* font = nullptr;
};
