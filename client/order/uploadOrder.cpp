/*
 * Builds the parts of a conversion order that need no widgets: the file list and play time summed
 * from the selected rows, the form fields, the progress position, the error text, the options
 * list's sort keys, and the upload window's settings read from and written to the settings file.
 */
#include "order/uploadOrder.h"

#include <charconv>
#include <cmath>

#include "app/localFileNames.h"
#include "protocol/protocolNames.h"
#include "storage/portableIniFiles.h"

namespace {

long long decimalOrZero(const std::string& text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The whole text must be a decimal. A leading "-" is accepted, but "+", blanks or trailing
    // characters give 0, so "1:30x" counts as 60 seconds.
    return error == std::errc() && stop == end && !text.empty() ? value : 0;
}

const char* const columnWidthKeys[5] = {"kbpsWidth", "hzWidth", "channelsWidth", "vbrWidth", "qualityWidth"};

} // namespace

std::optional<long long> playTimeSeconds(const std::string& playTimeText) {
    const std::size_t colon = playTimeText.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    // Only the first colon splits the text: "1:2:3" has seconds "2:3", which reads as 0, giving
    // 60.
    const long long minutes = decimalOrZero(playTimeText.substr(0, colon));
    const long long seconds = decimalOrZero(playTimeText.substr(colon + 1));
    // Our own texts never come near this; a hand-made one must not overflow the sum.
    constexpr long long limit = 1LL << 40;
    // Returning 0 rather than nothing keeps such a file in the selection, adding no play time.
    if (std::llabs(minutes) > limit || std::llabs(seconds) > limit)
        return 0;
    return minutes * 60 + seconds;
}

TUploadSelection uploadSelection(const std::string& midiFolder,
                                 const std::vector<TSelectedMidiFile>& selected) {
    TUploadSelection selection;
    for (const TSelectedMidiFile& file : selected) {
        const std::optional<long long> seconds = playTimeSeconds(file.playTime);
        // Rows with no colon, such as "?", are left out of both the files and the sum.
        if (!seconds)
            continue;
        selection.playSeconds += *seconds;
        // The name by its bytes in the folder: the caption is how the pane shows them, which
        // differs for a name that is not UTF-8.
        selection.files.push_back(
            {midiFolder + file.fileName, splitListedName(file.fileName).name + "." + file.type});
    }
    return selection;
}

std::vector<std::string> uploadFormFields(const std::string& userID, const std::string& password) {
    using namespace protocol;
    return {field(userIdKey, userID), field(passwordKey, password), field(languageKey, clientLanguage),
            field(versionKey, clientVersion), field(commandKey, command::submitMidi)};
}

int uploadProgressPosition(int maximum, int fileIndex, double fraction, int fileCount) {
    if (fileCount <= 0)
        return 0;
    // Example: maximum 100, file 1 of 4 half sent gives trunc(100 * 1.5 / 4) = 37; a count of 0 or
    // less gives 0.
    return static_cast<int>(std::trunc(maximum * (fileIndex + fraction) / fileCount));
}

std::string uploadErrorText(const std::string& name, const std::string& message) {
    return "An error occurred while uploading the file\n\n" + fileNameForDisplay(name) + "\n\n" + message;
}

TOptionSortKey optionSortKey(int sortState) {
    // The sign of the sort state is dropped, so a state and its negation give the same key; 0 and
    // any value past 4 fall to column 4.
    switch (std::abs(sortState)) {
    case 1:
        return {0, 4, false};
    case 2:
        return {1, 7, false};
    case 3:
        return {2, 0, true};
    case 4:
        return {3, 0, true};
    default:
        return {4, 0, true};
    }
}

std::string padLeft(const std::string& text, std::size_t width) {
    // Text already at or beyond the width is returned unchanged, so padding never shortens a
    // value.
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

TUploadWindowSettings readUploadWindowSettings(const TPortableIniFile& ini,
                                               const TUploadWindowSettings& current) {
    TUploadWindowSettings settings = current;
    settings.width = ini.ReadInteger(uploadWindowSection, "Width", current.width);
    settings.height = ini.ReadInteger(uploadWindowSection, "Height", current.height);
    // The keys in columnWidthKeys are in the order of columnWidths, so index column reads and
    // writes the same column.
    for (int column = 0; column < 5; ++column)
        settings.columnWidths[column] =
            ini.ReadInteger(uploadWindowSection, columnWidthKeys[column], current.columnWidths[column]);
    settings.formatIndex = ini.ReadInteger(uploadWindowSection, "formatIndex", current.formatIndex);
    // optionsIndex falls back to -1, not to the current value, when its key is missing.
    settings.optionsIndex = ini.ReadInteger(uploadWindowSection, "optionsIndex", -1);
    return settings;
}

void writeUploadWindowSettings(TPortableIniFile& ini, const TUploadWindowSettings& settings) {
    ini.WriteInteger(uploadWindowSection, "Width", settings.width);
    ini.WriteInteger(uploadWindowSection, "Height", settings.height);
    for (int column = 0; column < 5; ++column)
        ini.WriteInteger(uploadWindowSection, columnWidthKeys[column], settings.columnWidths[column]);
    ini.WriteInteger(uploadWindowSection, "formatIndex", settings.formatIndex);
    ini.WriteInteger(uploadWindowSection, "optionsIndex", settings.optionsIndex);
}
