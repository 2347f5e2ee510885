/*
 * Tests writeFileDurably, which writes a whole file with the permission bits asked for. The
 * helpers let each case compare content (nullopt when there is no file), permission bits and the
 * number of folder entries, the last proving no temporary file is left. The cases cover a normal
 * folder, a missing folder, a locked folder where an existing file must be rewritten in place by
 * an ordinary user, and the removal of stale temporaries.
 */
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include "fileio/durableFile.h"
#include "tests/support/ordinaryUser.h"
#include "tests/support/temporaryFolder.h"

namespace {

namespace fs = std::filesystem;

// nullopt keeps a missing file apart from an empty one, which the cases "no bytes empty the file"
// and "a missing file cannot be created" both need.
std::optional<std::string> contentOf(const std::string& path) {
    if (!fs::exists(path))
        return std::nullopt;
    std::ifstream input(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(input), {});
}

mode_t modeOf(const std::string& path) {
    struct stat status {};
    // Only the permission bits are compared; a failed stat yields 0, which is the modeAfter
    // expected for a missing file.
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 0;
}

long entriesIn(const std::string& folder) {
    return std::distance(fs::directory_iterator(folder), {});
}

TEST(DurableFile, WriteReplacesTheWholeFileWithTheModeAskedForAndLeavesNoTemporary) {
    struct Case {
        const char* name;
        std::optional<std::string> before; // nullopt: no file
        std::string bytes;
        mode_t mode;
    };
    const Case cases[] = {
        {"a new file", std::nullopt, "To: kim@example.org\n\nPassword: abc\n", 0600},
        {"longer old content is cut to the new bytes", std::string(200, 'o'), "[A]\r\n", 0644},
        {"no bytes empty the file", std::string("old"), "", 0600}};
    for (const Case& c : cases) {
        TemporaryFolder folder;
        const std::string path = folder.file("target");
        if (c.before)
            folder.write("target", *c.before);
        // ASSERT ends the whole test on a failed write, since the content and mode checks would
        // then mean nothing.
        ASSERT_TRUE(writeFileDurably(path, c.bytes, c.mode)) << c.name;
        EXPECT_EQ(contentOf(path), c.bytes) << c.name;
        EXPECT_EQ(modeOf(path), c.mode) << c.name;
        // One entry means the target alone: any temporary used for the write is gone.
        EXPECT_EQ(entriesIn(folder.path()), 1) << c.name;
    }
}

TEST(DurableFile, WriteIntoAMissingFolderFailsAndCreatesNothing) {
    TemporaryFolder folder;
    // The two-argument call relies on the default mode; the call fails because the parent folder
    // does not exist, and no folder is made for it.
    EXPECT_FALSE(writeFileDurably(folder.file("missing/target"), "bytes"));
    EXPECT_EQ(entriesIn(folder.path()), 0);
}

TEST(DurableFile, FolderThatTakesNoNewFilesHasItsWritableFileWrittenInPlace) {
    struct Case {
        const char* name;
        std::optional<std::string> before; // nullopt: no file
        mode_t modeBefore;
        bool written;
        mode_t modeAfter;
    };
    const std::string bytes = "[Account]\r\nUserID=0123456789ABCDEF\r\n\r\n";
    // Written in place, the file ends with the 0600 asked for even when it was 0644. A 0400 file
    // is neither written nor changed in mode, and a missing file stays missing because the locked
    // folder takes no new file.
    const Case cases[] = {
        {"longer old content is cut to the new bytes", std::string(200, 'o'), 0644, true, 0600},
        {"shorter old content grows to the new bytes", std::string("[A]\n"), 0600, true, 0600},
        {"empty old file", std::string(), 0600, true, 0600},
        {"a file that may not be written stays as it was", std::string("old"), 0400, false, 0400},
        {"a missing file cannot be created", std::nullopt, 0, false, 0}};
    for (const Case& c : cases) {
        TemporaryFolder folder;
        LockedFolder locked(folder);
        const std::string path = locked.path + "/q.INI";
        if (c.before) {
            folder.write("locked/q.INI", *c.before);
            OrdinaryUser::give(path);
            fs::permissions(path, fs::perms(c.modeBefore));
        }
        locked.lock();
        bool result;
        {
            OrdinaryUser user;
            if (!user.acting)
                GTEST_SKIP() << "cannot act as an ordinary user";
            result = writeFileDurably(path, bytes, 0600);
        }
        EXPECT_EQ(result, c.written) << c.name;
        EXPECT_EQ(contentOf(path), c.written ? std::optional(bytes) : c.before) << c.name;
        EXPECT_EQ(modeOf(path), c.modeAfter) << c.name;
        // After the write the locked folder holds the target alone, or nothing when there was
        // none.
        EXPECT_EQ(entriesIn(locked.path), c.before ? 1 : 0) << c.name;
    }
}

TEST(DurableFile, TemporariesLeftByACrashAreRemovedOnceAnHourOld) {
    struct Leftover {
        const char* name;
        bool old;
        bool kept;
    };
    // Only the first name is removed: it belongs to q.INI, has the temporary's shape and is older
    // than an hour. The others are kept because they are too young, belong to another file, have
    // another tag shape, lack ".part" or are not temporaries at all.
    const Leftover leftovers[] = {{"q.INI.new-Ab12Cd.part", true, false},
                                  {"q.INI.new-Ef34Gh.part", false, true}, // may be another writer's
                                  {"r.INI.new-Ab12Cd.part", true, true},  // another file's
                                  {"q.INI.new-notours.part", true, true},
                                  {"q.INI.new-Ab12Cd", true, true},
                                  {"q.INI.bak", true, true}};
    TemporaryFolder folder;
    const std::string path = folder.write("q.INI", "[A]\r\n");
    // Two hours back is well past the one-hour limit, so age alone tells the first two names
    // apart.
    const auto twoHoursAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const Leftover& leftover : leftovers) {
        folder.write(leftover.name, "partial");
        if (leftover.old)
            fs::last_write_time(folder.file(leftover.name), twoHoursAgo);
    }
    // The leftovers are cleared as a side effect of a successful write to q.INI.
    ASSERT_TRUE(writeFileDurably(path, "[A]\r\nk=v\r\n", 0600));
    for (const Leftover& leftover : leftovers)
        EXPECT_EQ(fs::exists(folder.file(leftover.name)), leftover.kept) << leftover.name;
    EXPECT_EQ(folder.read("q.INI"), "[A]\r\nk=v\r\n");
}

} // namespace
