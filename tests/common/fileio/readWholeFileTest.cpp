/*
 * Checks that readWholeFile reports read, missing or failed for a regular file, an empty file,
 * absent paths, a folder and a pipe with no writer. It also checks that the output string is
 * replaced every time and holds the bytes only when the result is read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fileio/readWholeFile.h"
#include "tests/support/temporaryFolder.h"

namespace {

TEST(ReadWholeFile, TellsAFileFromNothingAndFromWhatCannotBeRead) {
    TemporaryFolder folder;
    // The explicit length of 11 keeps the NUL byte and the bytes after it in the string.
    const std::string bytes = std::string("[A]\r\nk=v\0\x1A\xFF", 11) + std::string(100000, 'x');
    folder.write("file", bytes);
    folder.write("empty", "");
    std::filesystem::create_directory(folder.file("folder"));
    // Opening a pipe without a writer for reading blocks the reader that does not look first.
    ASSERT_EQ(::mkfifo(folder.file("pipe").c_str(), 0600), 0);
    struct Case {
        const char* name;
        TWholeFileRead result;
        std::string bytes;
    };
    const Case cases[] = {
        {"file", TWholeFileRead::read, bytes},    {"empty", TWholeFileRead::read, ""},
        {"missing", TWholeFileRead::missing, ""}, {"file/below", TWholeFileRead::missing, ""},
        {"folder", TWholeFileRead::failed, ""},   {"pipe", TWholeFileRead::failed, ""}};
    for (const Case& c : cases) {
        // Starting from non-empty text shows that every outcome overwrites the output, leaving it
        // empty unless the file was read.
        std::string read = "left from before";
        EXPECT_EQ(readWholeFile(folder.file(c.name), read), c.result) << c.name;
        EXPECT_EQ(read, c.bytes) << c.name;
    }
}

} // namespace
