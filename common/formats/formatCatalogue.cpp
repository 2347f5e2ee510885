/*
 * Holds the table of the four audio formats and, for each one, its list of quality presets, both
 * built once on first use. paramString joins a format's entry text and one preset into
 * comma-separated parameter text. findPresetByParam goes the other way: it builds that text for
 * every preset of every format until one matches. sizeEstimate gives a size from a preset's bit
 * rate and a play time.
 */
#include "formats/formatCatalogue.h"

#include <array>
#include <charconv>
#include <cstdint>

namespace {

// Removes only ASCII spaces, so display numbers such as "44 100" become "44100" for parsing and
// for the parameter text.
std::string withoutBlanks(const std::string& text) {
    std::string result;
    for (char c : text)
        if (c != ' ')
            result += c;
    return result;
}

struct TLevel {
    const char* bitrate;
    const char* name;
};

// Each level gives four rows: VBR stereo, CBR stereo, VBR mono, CBR mono.
std::vector<TFormatPreset> levelRows(const std::vector<TLevel>& levels, const std::string& separator) {
    std::vector<TFormatPreset> rows;
    for (const TLevel& level : levels) {
        const std::string name = level.name;
        // The four rows of a level share its bit rate and 44 100 Hz; only the channels and the VBR
        // flag differ. Names look like "Insane VBR stereo" or "10 (highest) - CBR mono".
        rows.push_back({level.bitrate, "44 100", "2", "Y", name + separator + "VBR stereo"});
        rows.push_back({level.bitrate, "44 100", "2", "N", name + separator + "CBR stereo"});
        rows.push_back({level.bitrate, "44 100", "1", "Y", name + separator + "VBR mono"});
        rows.push_back({level.bitrate, "44 100", "1", "N", name + separator + "CBR mono"});
    }
    return rows;
}

// Eleven levels give 44 MP3 presets, highest bit rate first.
std::vector<TFormatPreset> mp3Rows() {
    return levelRows({{"320", "Insane"},
                      {"256", "Extreme"},
                      {"224", "Very high"},
                      {"192", "High (CD-like)"},
                      {"160", "Medium high"},
                      {"128", "Standard"},
                      {"112", "Medium low"},
                      {"96", "Low"},
                      {"80", "Stingy"},
                      {"64", "Pre-listen"},
                      {"56", "Lowest"}},
                     " ");
}

// Ten levels give 40 OGG presets, with " - " between the level and the mode.
std::vector<TFormatPreset> oggRows() {
    return levelRows({{"500", "10 (highest)"},
                      {"350", "9"},
                      {"256", "8"},
                      {"224", "7"},
                      {"192", "6 (CD-like)"},
                      {"160", "5"},
                      {"128", "4"},
                      {"112", "3 (standard)"},
                      {"96", "2"},
                      {"64", "1 (lowest)"}},
                     " - ");
}

std::vector<TFormatPreset> wmaRows() {
    // WMA presets have an empty VBR field, which paramString writes as "C".
    return {
        {"192", "48 000", "2", "", "Highest (DAT-like)"},
        {"160", "48 000", "2", "", "High++"},
        {"128", "48 000", "2", "", "High+"},
        {"192", "44 100", "2", "", "High (CD-like)"},
        {"160", "44 100", "2", "", "Medium high+ (near CD)"},
        {"128", "44 100", "2", "", "Medium high"},
        {"96", "44 100", "2", "", "Standard++"},
        {"80", "44 100", "2", "", "Standard+"},
        {"64", "44 100", "2", "", "Standard"},
        {"48", "44 100", "2", "", "Medium low (56k modem)"},
        {"32", "44 100", "2", "", "Medium low- (56k modem)"},
        {"48", "44 100", "1", "", "Medium low (56k modem) - mono"},
        {"32", "44 100", "1", "", "Medium low- (56k modem) - mono"},
        {"48", "32 000", "2", "", "Medium low--"},
        {"40", "32 000", "2", "", "Medium low---"},
        {"32", "32 000", "2", "", "Low (FM radio)"},
        {"20", "32 000", "1", "", "Low (FM radio) - mono"},
        {"32", "22 050", "2", "", "Low- (multimedia)"},
        {"22", "22 050", "2", "", "Low--"},
        {"20", "22 050", "2", "", "Low---"},
        {"20", "22 050", "1", "", "Low--- mono"},
        {"16", "22 050", "1", "", "Lowest - mono"},
    };
}

std::vector<TFormatPreset> wavRows() {
    // Raw 16-bit PCM rates in units of 1024 bit/s; the FM rows really are 22 500 Hz.
    return {
        {"1 500", "48 000", "2", "N", "DAT - stereo"}, {"750", "48 000", "1", "N", "DAT - mono"},
        {"1 378", "44 100", "2", "N", "CD - stereo"},  {"689", "44 100", "1", "N", "CD - mono"},
        {"703", "22 500", "2", "N", "FM - stereo"},    {"352", "22 500", "1", "N", "FM - mono"},
    };
}

// Accepts only a whole decimal number: an empty text, trailing characters, a leading '+' or blank,
// or a value outside the int32 range all fail.
bool readInt32(const std::string& text, std::int32_t& value) {
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    auto [ptr, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && ptr == end;
}

} // namespace

const std::vector<TFormatEntry>& formatEntries() {
    using R = TRateControl;
    // The order of these entries is the index that formatPresets uses: MP3, OGG, WMA, WAV.
    // paramString reads only the first three characters of each entry's text, so the OGG text's
    // trailing blank does not matter.
    static const std::vector<TFormatEntry> entries = {
        {"MP3 (MPEG Audio Level 3)", "MP3", "audio/mpeg", "mp3", "libmp3lame", R::lameQuality, 0, false},
        {"OGG Vorbis ", "OGG", "audio/ogg", "ogg", "libvorbis", R::managedBitRate, 0, false},
        {"WMA (Microsoft Windows Media Audio)", "WMA", "audio/x-ms-wma", "asf", "wmav2", R::bitRateOnly, 24,
         false},
        {"WAV (Microsoft Windows PCM audio)", "WAV", "audio/wav", "wav", "pcm_s16le", R::none, 0, true},
    };
    return entries;
}

// A linear search by code. It returns a pointer into the static table, which stays valid for the
// life of the program, or nullptr when no entry has that code.
const TFormatEntry* formatEntryOfCode(const std::string& code) {
    for (const TFormatEntry& entry : formatEntries())
        if (entry.code == code)
            return &entry;
    return nullptr;
}

// All four lists are built together on the first call. An index outside 0 to 3 gets a static empty
// list, so callers can loop over the result without checking it.
const std::vector<TFormatPreset>& formatPresets(int formatIndex) {
    static const std::array<std::vector<TFormatPreset>, 4> presets = {mp3Rows(), oggRows(), wmaRows(),
                                                                      wavRows()};
    static const std::vector<TFormatPreset> none;
    if (formatIndex < 0 || formatIndex > 3)
        return none;
    return presets[formatIndex];
}

// Example: the MP3 entry with the "Insane" VBR stereo preset gives "MP3,320,44100,V,2". Any vbr
// value other than "Y", including WMA's empty one, gives "C".
std::string paramString(const std::string& formatEntryText, const TFormatPreset& preset) {
    return formatEntryText.substr(0, 3) + "," + withoutBlanks(preset.bitrate) + "," +
           withoutBlanks(preset.hz) + "," + (preset.vbr == "Y" ? "V" : "C") + "," +
           withoutBlanks(preset.channels);
}

// Computes bit rate times seconds over 8, rounded to the nearest whole number with ties going to
// the even one. Examples: "1 378" for 3 s gives 4134 bits, which is 516 remainder 6, so "517". 20
// for 1 s gives 2 remainder 4; 2 is even, so "2". 28 for 1 s gives 3 remainder 4; 3 is odd, so
// "4". A bit rate that does not parse gives "?".
std::string sizeEstimate(const std::string& bitrateText, long long playSeconds) {
    std::int32_t bitrate = 0;
    if (!readInt32(withoutBlanks(bitrateText), bitrate))
        return "?";
    const long long bits = static_cast<long long>(bitrate) * playSeconds;
    long long quotient = bits / 8;
    long long remainder = bits % 8;
    // C++ division truncates toward zero, so for a negative play time the remainder is moved into
    // 0 to 7 and the quotient lowered by one, which makes it a floor. Example: -3 bits gives 0
    // remainder -3, then -1 remainder 5, which rounds up to 0.
    if (remainder < 0) {
        remainder += 8;
        quotient -= 1;
    }
    if (remainder > 4 || (remainder == 4 && quotient % 2 != 0))
        ++quotient;
    return std::to_string(quotient);
}

// Takes the first preset whose parameter text equals param exactly. "MP3,320,44100,V,2" is read
// back as the entry's code, 320, 44100, VBR on and 2 channels. When no preset matches, settings is
// left untouched.
bool findPresetByParam(const std::string& param, TPresetSettings& settings) {
    const auto& entries = formatEntries();
    for (int index = 0; index < static_cast<int>(entries.size()); ++index) {
        for (const TFormatPreset& preset : formatPresets(index)) {
            if (paramString(entries[index].text, preset) != param)
                continue;
            std::int32_t bitrate = 0, rate = 0, channels = 0;
            // Every preset holds only digits and blanks in these fields, so each read succeeds.
            readInt32(withoutBlanks(preset.bitrate), bitrate);
            readInt32(withoutBlanks(preset.hz), rate);
            readInt32(preset.channels, channels);
            settings = {entries[index].code, bitrate, rate, preset.vbr == "Y", channels};
            return true;
        }
    }
    return false;
}
