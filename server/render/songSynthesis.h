#pragma once
// Plays a song into kept audio, in the preset's channels, and measures its loudness on the way:
// the loudness of exactly the audio that will be encoded, so the normalising gain is known
// before a single frame is encoded and one encoding is enough. The tail ends where it falls
// below -60 dBFS at that gain.

#include "midi/midiSequence.h"
#include "server/render/songAudio.h"
#include "server/render/twoSynthRenderer.h"

#include <functional>
#include <string>

struct TSynthesizedSong {
    double loudness = 0; // LUFS of everything kept; -infinity for silence
};

bool synthesizeSong(TTwoSynthRenderer& synth, const TMidiSequence& sequence, int sampleRate,
                    TSongAudio& audio, int channels, const std::function<bool()>& cancelled,
                    TSynthesizedSong& song, std::string& error);

// The preset's channels from the synthesizer's stereo: copied, or mixed down to mono.
void mixDown(const float* stereo, int frames, int channels, std::vector<float>& out);
