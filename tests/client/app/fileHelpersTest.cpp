/*
 * Covers withTrailingBackslash, which appends "/" unless the path is empty or already ends in one.
 * Also covers saveStringToFile and loadFileToString, which must keep bytes exactly and return
 * false for missing files, folders and targets that cannot be written.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/dirsUnit.h"
#include "app/fileStrings.h"
#include "tests/support/temporaryFolder.h"

namespace {

TEST(FolderPaths, TrailingSeparator) {
    // The empty path stays empty instead of becoming "/". The root keeps its single slash.
    const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                         {"/home/u/MIDI", "/home/u/MIDI/"},
                                                         {"/home/u/MIDI/", "/home/u/MIDI/"},
                                                         {"/", "/"},
                                                         {"a", "a/"}};
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(withTrailingBackslash(path), expected) << path;
}

TEST(FileStrings, BytesRoundTripUnchanged) {
    TemporaryFolder folder;
    // The explicit length of 19 keeps the embedded NUL byte, where construction from a C string
    // would stop. The CR/LF pair must also survive unchanged.
    const std::string bytes("line\r\nline2\n\0\xff end", 19);
    ASSERT_TRUE(saveStringToFile(folder.file("list.TXT"), bytes));
    // The string starts with other text, so the checks prove that a load replaces its contents.
    std::string read = "stale";
    ASSERT_TRUE(loadFileToString(folder.file("list.TXT"), read));
    EXPECT_EQ(read, bytes);
    ASSERT_TRUE(saveStringToFile(folder.file("list.TXT"), ""));
    ASSERT_TRUE(loadFileToString(folder.file("list.TXT"), read));
    EXPECT_EQ(read, "");
}

TEST(FileStrings, FailuresReportFalseAndKeepTheOldFile) {
    TemporaryFolder folder;
    std::string read;
    EXPECT_FALSE(loadFileToString(folder.file("missing.TXT"), read));
    // A folder path exists on disk but is not a file, so loading it still fails.
    EXPECT_FALSE(loadFileToString(folder.folder(), read)) << "a folder is not a file";
    EXPECT_FALSE(saveStringToFile(folder.file("no/such/folder.TXT"), "x"));
    folder.write("old.TXT", "old");
    std::filesystem::create_directory(folder.file("locked"));
    // The folder is left readable and searchable by its owner but not writable, so creating
    // new.TXT inside it fails for an ordinary user.
    std::filesystem::permissions(folder.file("locked"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (::geteuid() != 0) { // root writes into read-only folders
        EXPECT_FALSE(saveStringToFile(folder.file("locked/new.TXT"), "x"));
    }
    // None of the failed saves may touch an unrelated existing file.
    EXPECT_EQ(folder.read("old.TXT"), "old");
}

} // namespace
