/*
 * Tests importMidiFiles, which copies the given files into a MIDI folder and returns, for each one
 * taken, the name it has there, plus one message for each file refused. The first test covers name
 * clashes, content the folder already holds, and a file that is already inside the folder. The
 * second test covers inputs that are refused, each tried alone.
 */
#include <filesystem>
#include <gtest/gtest.h>

#include "app/midiImport.h"
#include "tests/support/temporaryFolder.h"

namespace {

TEST(MidiImport, TakenNamesGetTheShellsCopyNamesAndTheUsersFilesStay) {
    TemporaryFolder source;
    TemporaryFolder midi;
    midi.write("Song.MID", "the user's own song");
    midi.write("Song - Copy.MID", "an earlier copy");
    midi.write("Same.mid", "same bytes");
    const std::string song = source.write("Song.MID", "a different song");
    const std::string fresh = source.write("Fresh.rmi", "riff");
    const std::string same = source.write("Same.mid", "same bytes");
    const std::string inside = midi.file("Same.mid");

    // The names come back in input order. Song.MID clashes with different bytes and "Song -
    // Copy.MID" is also taken, so it lands as "Song - Copy (2).MID". Same.mid has the same bytes
    // as the file already there, so it maps to that name, and so does the path inside the folder.
    const TMidiImport imported = importMidiFiles({song, fresh, same, inside}, midi.folder());

    EXPECT_EQ(imported.fileNames,
              (std::vector<std::string>{"Song - Copy (2).MID", "Fresh.rmi", "Same.mid", "Same.mid"}));
    EXPECT_TRUE(imported.failures.empty());
    EXPECT_EQ(midi.read("Song.MID"), "the user's own song");
    EXPECT_EQ(midi.read("Song - Copy.MID"), "an earlier copy");
    EXPECT_EQ(midi.read("Song - Copy (2).MID"), "a different song");
    EXPECT_EQ(midi.read("Fresh.rmi"), "riff");
    EXPECT_FALSE(std::filesystem::exists(midi.file("Same - Copy.mid")))
        << "the same bytes are not copied twice";
}

TEST(MidiImport, WhatIsNotAReadableMidiFileIsReportedAndSkipped) {
    TemporaryFolder source;
    TemporaryFolder midi;
    const std::string text = source.write("notes.txt", "text");
    std::filesystem::create_directory(source.file("Folder.mid"));
    const std::string song = source.write("Song.mid", "song");
    // The first three inputs are refused before any copy: a text file, a folder with a .mid name,
    // and a path that does not exist.
    const struct {
        std::string path;
        std::string failure;
    } cases[] = {{text, "not a MIDI file: " + text},
                 {source.file("Folder.mid"), "not a MIDI file: " + source.file("Folder.mid")},
                 {source.file("missing.mid"), "not a MIDI file: " + source.file("missing.mid")},
                 {song, "can't copy file " + song}};
    for (const auto& [path, failure] : cases) {
        // The target folder does not exist, so even the readable Song.mid is refused, at the copy
        // step, with its own message.
        const TMidiImport imported = importMidiFiles({path}, midi.folder() + "no such folder/");
        EXPECT_TRUE(imported.fileNames.empty()) << path;
        EXPECT_EQ(imported.failures, std::vector<std::string>{failure}) << path;
    }
}

} // namespace
