#pragma once
// The fixed set of target audio formats and quality presets a MIDI file can be ordered in.
// Shared by the upload dialog (rows, parameter string, size estimate) and the service
// (which checks a submitted parameter string against the same table).

#include <string>
#include <vector>

struct TFormatEntry {
    std::string text; // drop-down text; its first three characters are the format code
    std::string code; // MP3, OGG, WMA, WAV
};

// One row of the options list: the five display texts in column order.
struct TFormatPreset {
    std::string bitrate;  // kbit/s, blank as thousands separator ("1 500")
    std::string hz;       // "44 100"
    std::string channels; // "1" or "2"
    std::string vbr;      // "Y", "N", or empty (WMA)
    std::string quality;  // preset name
};

// What the service needs to render and encode one preset.
struct TPresetSettings {
    std::string format; // MP3, OGG, WMA, WAV
    int bitrateKbps = 0;
    int sampleRate = 0;
    bool vbr = false;
    int channels = 0;
};

const std::vector<TFormatEntry>& formatEntries();

// The presets of the format at index 0..3 in catalogue order; empty for any other index.
const std::vector<TFormatPreset>& formatPresets(int formatIndex);

// "MP3,320,44100,V,2": format code, bit rate, rate, V or C, channels.
std::string paramString(const std::string& formatEntryText, const TFormatPreset& preset);

// Approximate target size in kB: bit rate x seconds / 8, halves to even; "?" when the bit rate
// is not a 32-bit integer.
std::string sizeEstimate(const std::string& bitrateText, long long playSeconds);

// Finds the catalogue preset whose parameter string equals param exactly.
bool findPresetByParam(const std::string& param, TPresetSettings& settings);
