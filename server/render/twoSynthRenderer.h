#pragma once
// Plays a song on two synthesizers at once, each with a share of every MIDI channel's notes
// (songSplit.h) on a thread of its own, and sums what they play: a busy song is synthesized in
// little more than half the time. Reverb and chorus are linear, so the sum is what one
// synthesizer playing every note makes, up to the rounding of the float sums (and the same on
// every run: the split depends on the song and the SoundFont alone). Each synthesizer can sound
// its own full polyphony.

#include "server/render/songSplit.h"
#include "server/render/synthRenderer.h"

#include <string>

class TTwoSynthRenderer {
public:
    TTwoSynthRenderer(const std::string& soundFont, double maxTailSeconds);

    // As TSynthRenderer::render: stereo blocks up to the last event, then the tail.
    // `stopRequested` is asked on the synthesizers' threads.
    bool render(const TMidiSequence& sequence, int sampleRate, const TSynthRenderer::TSink& sink,
                std::string& error, const std::function<bool()>& stopRequested = {});
    bool loadSoundFont(std::string& error);
    // How the song is shared out; no split where a second synthesizer would not pay.
    bool splitOf(const TMidiSequence& sequence, TSongSplit& split, std::string& error,
                 const std::function<bool()>& stopRequested = {});

private:
    // A loaded SoundFont each (see synthRenderer.h); their sample data is one.
    TSynthRenderer first;
    TSynthRenderer second;
};
