// The local folders as the settings file keeps them: inside the program's folder relative to
// it, so that moving the whole portable folder keeps them.
#include <gtest/gtest.h>

#include "app/portableFolders.h"

namespace {

const std::string program = "/home/ann/Quarvel/";
const std::string defaultMidi = "/home/ann/Quarvel/MIDI/";

TEST(PortableFolders, StoredValueOfAFolder) {
    // Each pair is a folder and the value stored for it; the default MIDI folder is stored as
    // empty even when written with "./".
    const std::pair<std::string, std::string> cases[] = {
        {"/home/ann/Quarvel/MIDI/", ""}, // the default is not stored
        {"/home/ann/Quarvel/./MIDI/", ""},
        {"/home/ann/Quarvel/Songs/", "Songs/"},
        {"/home/ann/Quarvel/Songs/Old/", "Songs/Old/"},
        {"/home/ann/Quarvel/", "./"},
        {"/music/midi/", "/music/midi/"},
        {"/home/ann/Quarvel2/", "/home/ann/Quarvel2/"}, // a name that only begins alike
        {"/home/ann/Quarvel/../Music/", "/home/ann/Quarvel/../Music/"},
    };
    for (const auto& [folder, stored] : cases)
        EXPECT_EQ(storedFolderValue(folder, program, defaultMidi), stored) << folder;
}

TEST(PortableFolders, FolderOfAStoredValue) {
    // An empty value gives the default folder, relative values are resolved against the program
    // folder with ".." collapsed, and a trailing slash is added when it is missing.
    const std::pair<std::string, std::string> cases[] = {
        {"", "/home/ann/Quarvel/MIDI/"},       {"Songs/", "/home/ann/Quarvel/Songs/"},
        {"Songs", "/home/ann/Quarvel/Songs/"}, {"./", "/home/ann/Quarvel/"},
        {"../Music/", "/home/ann/Music/"},     {"/music/midi", "/music/midi/"},
        {"/music/midi/", "/music/midi/"},
    };
    for (const auto& [stored, folder] : cases)
        EXPECT_EQ(folderFromStoredValue(stored, program, defaultMidi), folder) << stored;
}

// Storing a value and then reading it back against another program folder moves inside folders
// along; the default, stored as empty, becomes the moved folder's own MIDI folder.
TEST(PortableFolders, FoldersInsideFollowTheMovedProgramFolder) {
    const std::string moved = "/media/stick/Quarvel/";
    for (const std::string folder :
         {"/home/ann/Quarvel/MIDI/", "/home/ann/Quarvel/Songs/", "/home/ann/Quarvel/"}) {
        const std::string stored = storedFolderValue(folder, program, defaultMidi);
        // The part after the program folder is appended to the moved one; for the program folder
        // itself that part is empty and the result is the moved folder.
        EXPECT_EQ(folderFromStoredValue(stored, moved, moved + "MIDI/"),
                  moved + folder.substr(program.size()))
            << folder;
    }
    // A folder outside the program folder is stored absolute and comes back unchanged after the
    // move.
    EXPECT_EQ(
        folderFromStoredValue(storedFolderValue("/music/", program, defaultMidi), moved, moved + "MIDI/"),
        "/music/");
}

} // namespace
