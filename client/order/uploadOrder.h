#pragma once
// What a conversion order is made of, without widgets: which selected MIDI files go, their
// total play time, the form fields of each request, the progress over all files, the texts of
// a failure, the sort keys of the options list and the upload dialog's stored settings.

#include <optional>
#include <string>
#include <vector>

class TPortableIniFile;

// Whole seconds of a play time text "mm:ss" (minutes before the first ":", seconds after it,
// each 0 when it is not a decimal integer); nothing for a text without ":" (the "?" of a file
// that could not be analysed).
std::optional<long long> playTimeSeconds(const std::string& playTimeText);

// A selected row of the local MIDI pane.
struct TSelectedMidiFile {
    std::string fileName; // as found in the folder ("song.mid")
    std::string caption;  // the row's name ("song")
    std::string type;     // the row's type ("MID")
    std::string playTime; // the row's play time text ("01:30" or "?")
};

// One file of an order: where it is read from and the name the service is told.
struct TUploadFile {
    std::string path; // folder + the name found in the folder
    std::string name; // that name's bytes before its extension + "." + the type the pane shows
};

struct TUploadSelection {
    std::vector<TUploadFile> files;
    long long playSeconds = 0;
};

// The files with a play time, in the given order, and the sum of their play times.
TUploadSelection uploadSelection(const std::string& midiFolder,
                                 const std::vector<TSelectedMidiFile>& selected);

// "UID=", "PWD=", "LNG=us", "VER=1.0", "CMD=submitmidi": the fields every request starts with.
std::vector<std::string> uploadFormFields(const std::string& userID, const std::string& password);

// The progress bar's position while file `fileIndex` (from 0) of `fileCount` is `fraction` sent.
int uploadProgressPosition(int maximum, int fileIndex, double fraction, int fileCount);

// "An error occurred while uploading the file\n\n" + name + "\n\n" + message, the name shown
// as the pane shows it.
std::string uploadErrorText(const std::string& name, const std::string& message);

// How the options list compares two rows under a sort state: the column (0 is the bit rate),
// the width its texts are padded to on the left with blanks, and whether they compare in the
// language's collation (names) or character by character (padded numbers, which a collation
// that skips blanks would put out of order).
struct TOptionSortKey {
    int column = 4;
    int padWidth = 0;
    bool collated = true;
};
TOptionSortKey optionSortKey(int sortState);
std::string padLeft(const std::string& text, std::size_t width);

// Section "UploadWindow" of the settings file.
struct TUploadWindowSettings {
    int width = 529;
    int height = 300;
    int columnWidths[5] = {80, 50, 60, 40, 279}; // kbps, hz, channels, vbr, quality
    int formatIndex = 0;
    int optionsIndex = -1;
};
inline const char* const uploadWindowSection = "UploadWindow";
// Each key missing from the file keeps its value in `current`.
TUploadWindowSettings readUploadWindowSettings(const TPortableIniFile& ini,
                                               const TUploadWindowSettings& current);
void writeUploadWindowSettings(TPortableIniFile& ini, const TUploadWindowSettings& settings);
