#pragma once
// One encoding of a kept song: gain and true-peak limiter on a thread of their own, the encoder
// on the calling thread, and its packets decoded and measured on a third: the file's loudness
// and true peak as a player gets them.

#include "formats/formatCatalogue.h"
#include "server/render/loudness.h"
#include "server/render/songAudio.h"

#include <functional>
#include <string>

struct TKeptAudioEncoding {
    std::string outputPath;
    std::string title;
    double gainDb = 0;
    double ceilingDb = 0; // the limiter's
};

bool encodeKeptAudio(TSongAudio& audio, const TPresetSettings& preset, const TKeptAudioEncoding& encoding,
                     const std::function<bool()>& cancelled, TLoudnessReading& reading, std::string& error);
