#pragma once
// The extensions of the MIDI files both programs take: Standard MIDI Files and RIFF RMID files.

#include <string_view>

// `extension` without its dot, in upper case.
inline bool isMidiFileExtension(std::string_view extension) {
    return extension == "MID" || extension == "RMI";
}
