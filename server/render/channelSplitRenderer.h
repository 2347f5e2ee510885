#pragma once
// Plays a song on two synthesizers at once, each with a share of the MIDI channels on a thread
// of its own, and sums what they play: a busy song is synthesized in little more than half the
// time. Reverb and chorus are linear, so the sum is what one synthesizer playing every channel
// makes, up to the rounding of the float sums (and the same on every run: the split depends on
// the song alone). Each synthesizer can sound its own full polyphony.

#include "server/render/synthRenderer.h"

#include <cstdint>
#include <string>

// The channels (bit n: channel n) the second synthesizer plays, chosen by how long their notes
// sound; 0 where a split would not pay (one channel, nearly all the work on one, or too few notes).
std::uint16_t channelsOfSecondSynth(const TMidiSequence& sequence);

class TChannelSplitRenderer {
public:
    TChannelSplitRenderer(const std::string& soundFont, double maxTailSeconds);

    // As TSynthRenderer::render: stereo blocks up to the last event, then the tail.
    // `stopRequested` is asked on the synthesizers' threads.
    bool render(const TMidiSequence& sequence, int sampleRate, const TSynthRenderer::TSink& sink,
                std::string& error, const std::function<bool()>& stopRequested = {});
    bool loadSoundFont(std::string& error);

private:
    // A loaded SoundFont each (see synthRenderer.h); their sample data is one.
    TSynthRenderer first;
    TSynthRenderer second;
};
