/*
 * Tests writeFileSafely and the settings save built on it, in folders and files whose permissions
 * block parts of the write. Permission bits only bind an unprivileged process, so OrdinaryUser
 * switches a root run to the user 65534 for one scope; a run that cannot switch skips the test.
 * give hands that user the files beforehand. LockedFolder makes a folder that takes no new
 * entries, which rules out a temporary file beside the target, and reopens it afterwards so the
 * folder can be removed. The checks compare content, mode and the number of entries left.
 */
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/portableIniFiles.h"
#include "storage/safeFileWriter.h"
#include "tests/support/temporaryFolder.h"

namespace {

namespace fs = std::filesystem;

// Permission bits do not stop root, so as root the writes run as the user "nobody" on files
// that user owns; an ordinary user runs them as itself.
constexpr uid_t nobody = 65534;

class OrdinaryUser {
public:
    // A process that is not root already has ordinary permissions and acts as itself without
    // switching.
    OrdinaryUser() {
        if (::geteuid() != 0) {
            acting = true;
            return;
        }
        // The group changes first, because once the effective user id is dropped the process can
        // no longer change its group.
        if (::setegid(nobody) != 0)
            return;
        // If the user switch fails, the group is restored and `acting` stays false, so the test
        // skips.
        if (::seteuid(nobody) != 0) {
            (void)::setegid(0);
            return;
        }
        acting = dropped = true;
    }
    // The user id is restored before the group, because setting the group back needs the root user
    // id.
    ~OrdinaryUser() {
        if (dropped) {
            (void)::seteuid(0);
            (void)::setegid(0);
        }
    }
    OrdinaryUser(const OrdinaryUser&) = delete;
    OrdinaryUser& operator=(const OrdinaryUser&) = delete;

    bool acting = false;
    // chown is only needed, and only allowed, when running as root. A non-root run already owns
    // the files it wrote.
    static void give(const std::string& path) {
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
        }
    }

private:
    bool dropped = false;
};

// A folder that takes no new files, opened again for the clean-up.
class LockedFolder {
public:
    // The parent is opened to 0755 so the switched user can reach the folder inside it.
    explicit LockedFolder(const TemporaryFolder& parent) : path(parent.file("locked")) {
        fs::permissions(parent.path(), fs::perms(0755));
        fs::create_directory(path);
    }
    // Mode 0555 lets the folder be read and entered but takes no new entries.
    void lock() const { fs::permissions(path, fs::perms(0555)); }
    // Any error is ignored, since a destructor must not throw and the folder may already be gone.
    ~LockedFolder() {
        std::error_code ignored;
        fs::permissions(path, fs::perms(0755), ignored);
    }
    const std::string path;
};

// A missing file gives nullopt, which tells it apart from an empty file.
std::optional<std::string> contentOf(const std::string& path) {
    if (!fs::exists(path))
        return std::nullopt;
    std::ifstream input(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(input), {});
}

// A failed stat gives 0, so a missing file matches a case whose mode after the write is 0.
mode_t modeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 0;
}

TEST(SafeFileWriter, FolderThatTakesNoNewFilesHasItsWritableFileWrittenInPlace) {
    struct Case {
        const char* name;
        std::optional<std::string> before; // nullopt: no file
        mode_t modeBefore;
        bool written;
        mode_t modeAfter;
    };
    const std::string bytes = "[Account]\r\nUserID=0123456789ABCDEF\r\n\r\n";
    // With no room for a temporary, an existing writable file is overwritten in place. 200 bytes
    // are cut down to the new bytes, and mode 0644 becomes the requested 0600. A 0400 file is
    // refused and left as it was, and a missing file cannot be created.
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
            // Permissions are set after the chown, while the test still holds its own rights.
            fs::permissions(path, fs::perms(c.modeBefore));
        }
        // The folder is locked only after the file is in place; from here on nothing new can be
        // created in it.
        locked.lock();
        bool result;
        {
            OrdinaryUser user;
            // GTEST_SKIP returns from the test, and the destructor of `user` still restores root's
            // ids.
            if (!user.acting)
                GTEST_SKIP() << "cannot act as an ordinary user";
            result = writeFileSafely(path, bytes, 0600);
        }
        EXPECT_EQ(result, c.written) << c.name;
        EXPECT_EQ(contentOf(path), c.written ? std::optional(bytes) : c.before) << c.name;
        EXPECT_EQ(modeOf(path), c.modeAfter) << c.name;
        // The entry count is 1 when a file existed and 0 otherwise, so no temporary was left in
        // either case.
        EXPECT_EQ(std::distance(fs::directory_iterator(locked.path), {}), c.before ? 1 : 0) << c.name;
    }
}

// A settings save in a locked folder goes through the same in-place path and keeps the new value.
TEST(SafeFileWriter, SettingsInAFolderThatTakesNoNewFilesAreKept) {
    TemporaryFolder folder;
    LockedFolder locked(folder);
    const std::string path = folder.write("locked/q.INI", "[MainWindow]\nWidth=561\n");
    OrdinaryUser::give(path);
    locked.lock();
    {
        OrdinaryUser user;
        if (!user.acting)
            GTEST_SKIP() << "cannot act as an ordinary user";
        TPortableIniFile ini(path);
        ini.WriteInteger("MainWindow", "Width", 800);
    }
    EXPECT_EQ(contentOf(path), "[MainWindow]\r\nWidth=800\r\n\r\n");
}

TEST(SafeFileWriter, SettingsFileThatCannotBeReadIsNeverWrittenOver) {
    // Another user's file (mode 0200: only its owner may write, nobody may read) in a folder
    // that takes new files: a save would replace the account and proxy sections unseen.
    TemporaryFolder folder;
    // Mode 0777 lets the switched user create files here, so only the unreadable file can stop the
    // save.
    fs::permissions(folder.path(), fs::perms(0777));
    const std::string before =
        "[Account]\r\nUserID=0123456789ABCDEF\r\n\r\n[Proxy]\r\nServer=proxy.example.org\r\n";
    const std::string path = folder.write("q.INI", before);
    // Mode 0200 allows writing but not reading, so loading fails while a save would still be
    // possible.
    fs::permissions(path, fs::perms(0200));
    {
        OrdinaryUser user;
        if (!user.acting)
            GTEST_SKIP() << "cannot act as an ordinary user";
        TPortableIniFile ini(path);
        // The failed load exposes none of the file's values; reads give defaults.
        EXPECT_TRUE(ini.LoadFailed);
        EXPECT_EQ(ini.ReadString("Proxy", "Server", "<default>"), "<default>");
        ini.WriteInteger("MainWindow", "Width", 800);
        // Changes stay in memory, and the save is skipped because the load failed.
        EXPECT_EQ(ini.ReadInteger("MainWindow", "Width", 0), 800) << "changes stay in memory";
    }
    // The owner's read bit is restored so the untouched content can be checked.
    fs::permissions(path, fs::perms(0600));
    EXPECT_EQ(contentOf(path), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), {}), 1)
        << "no temporary file is left behind";

    TPortableIniFile missing(folder.file("missing.INI"));
    // LoadFailed is only set for a file that exists and cannot be read.
    EXPECT_FALSE(missing.LoadFailed) << "a missing file is no failure: the first save creates it";
}

TEST(SafeFileWriter, TemporariesLeftByACrashAreRemovedOnceAnHourOld) {
    struct Leftover {
        const char* name;
        bool old;
        bool kept;
    };
    // Of these five, only the first is removed: it belongs to q.INI, has a six-character suffix
    // and is over an hour old. The fresh one, another file's, the one with a seven-letter suffix
    // and the .bak all stay.
    const Leftover leftovers[] = {{"q.INI.new-Ab12Cd", true, false},
                                  {"q.INI.new-Ef34Gh", false, true}, // may be another writer's
                                  {"r.INI.new-Ab12Cd", true, true},  // another file's
                                  {"q.INI.new-notours", true, true},
                                  {"q.INI.bak", true, true}};
    TemporaryFolder folder;
    const std::string path = folder.write("q.INI", "[A]\r\n");
    // Two hours back puts the old leftovers clearly past the one-hour mark.
    const auto twoHoursAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const Leftover& leftover : leftovers) {
        folder.write(leftover.name, "partial");
        if (leftover.old)
            fs::last_write_time(folder.file(leftover.name), twoHoursAgo);
    }
    // The clean-up happens as part of an ordinary write of q.INI.
    ASSERT_TRUE(writeFileSafely(path, "[A]\r\nk=v\r\n", 0600));
    for (const Leftover& leftover : leftovers)
        EXPECT_EQ(fs::exists(folder.file(leftover.name)), leftover.kept) << leftover.name;
    EXPECT_EQ(folder.read("q.INI"), "[A]\r\nk=v\r\n");
}

} // namespace
