#pragma once
// Taking MIDI files from elsewhere (dropped on the window, named on the command line) into the
// MIDI folder. A name already taken there by another file gives the copy the name the shell's
// copy gives ("Song - Copy.MID", "Song - Copy (2).MID"); the user's own file is never replaced.

#include <string>
#include <vector>

struct TMidiImport {
    // The names in the MIDI folder that now hold the files, in the order given; a file that
    // is in the folder already, or whose bytes are there under its name, is not copied again.
    std::vector<std::string> fileNames;
    // One line per file that was not taken: "not a MIDI file: PATH", "can't copy file PATH".
    std::vector<std::string> failures;
};

// `midiFolder` ends in the folder separator. Only files with a MIDI extension are taken.
TMidiImport importMidiFiles(const std::vector<std::string>& sourcePaths, const std::string& midiFolder);
