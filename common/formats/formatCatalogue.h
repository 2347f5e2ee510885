#pragma once
// The fixed set of target audio formats and quality presets a MIDI file can be ordered in, with
// every fact of a format in one place. Shared by the upload dialog (rows, parameter string, size
// estimate), the local panes (which files are audio) and the service (which checks a submitted
// parameter string against the same table, encodes by it and serves the files by it).

#include <string>
#include <vector>

// How the service's encoder meets a preset's bit rate.
enum class TRateControl {
    lameQuality,    // VBR: LAME's quality nearest the bit rate; CBR: the bit rate
    managedBitRate, // the bit rate as an average; CBR pins the minimum and maximum to it
    bitRateOnly,    // the bit rate, no VBR
    none,           // PCM: rate and channels make the bit rate
};

struct TFormatEntry {
    std::string text;      // drop-down text; its first three characters are the format code
    std::string code;      // MP3, OGG, WMA, WAV: also the extension of the audio file
    std::string mimeType;  // the content type of a download
    std::string container; // FFmpeg's muxer
    std::string encoder;   // FFmpeg's encoder
    TRateControl rateControl = TRateControl::none;
    int lowestBitRateKbps = 0; // the encoder refuses less; lower presets get this
    bool lossless = false;     // PCM: the only change to the samples is their quantisation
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

// The entry whose code is `code` exactly (MP3, OGG, WMA, WAV), or nullptr.
const TFormatEntry* formatEntryOfCode(const std::string& code);

// The presets of the format at index 0..3 in catalogue order; empty for any other index.
const std::vector<TFormatPreset>& formatPresets(int formatIndex);

// "MP3,320,44100,V,2": format code, bit rate, rate, V or C, channels.
std::string paramString(const std::string& formatEntryText, const TFormatPreset& preset);

// Approximate target size in kB: bit rate x seconds / 8, halves to even; "?" when the bit rate
// is not a 32-bit integer.
std::string sizeEstimate(const std::string& bitrateText, long long playSeconds);

// Finds the catalogue preset whose parameter string equals param exactly.
bool findPresetByParam(const std::string& param, TPresetSettings& settings);
