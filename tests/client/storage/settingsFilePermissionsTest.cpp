/*
 * Checks how TPortableIniFile loads and saves a settings file while acting as an ordinary user, in
 * two awkward places. In the first, the folder takes no new files, so a save must land in the
 * existing file. In the second, the file may be written but not read: the load is flagged as
 * failed, reads fall back to defaults, and changes stay in memory while the file on disk keeps its
 * bytes.
 */
#include <filesystem>
#include <gtest/gtest.h>

#include "storage/portableIniFiles.h"
#include "tests/support/ordinaryUser.h"
#include "tests/support/temporaryFolder.h"

namespace {

namespace fs = std::filesystem;

TEST(SettingsFilePermissions, SettingsInAFolderThatTakesNoNewFilesAreKept) {
    TemporaryFolder folder;
    LockedFolder locked(folder);
    // The file is written and handed over before the folder is locked, since afterwards no new
    // file can appear in it.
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
    // Saving turns the LF lines into CRLF and ends the section with an empty line, so the expected
    // text differs from the written text beyond the new width.
    EXPECT_EQ(folder.read("locked/q.INI"), "[MainWindow]\r\nWidth=800\r\n\r\n");
}

TEST(SettingsFilePermissions, SettingsFileThatCannotBeReadIsNeverWrittenOver) {
    // Another user's file (mode 0200: only its owner may write, nobody may read) in a folder
    // that takes new files: a save would replace the account and proxy sections unseen.
    TemporaryFolder folder;
    // The folder takes new files, so a save could succeed by writing a fresh file and replacing
    // the old one; only the failed load keeps it from doing so.
    fs::permissions(folder.path(), fs::perms(0777));
    const std::string before =
        "[Account]\r\nUserID=0123456789ABCDEF\r\n\r\n[Proxy]\r\nServer=proxy.example.org\r\n";
    const std::string path = folder.write("q.INI", before);
    fs::permissions(path, fs::perms(0200));
    {
        OrdinaryUser user;
        if (!user.acting)
            GTEST_SKIP() << "cannot act as an ordinary user";
        TPortableIniFile ini(path);
        EXPECT_TRUE(ini.LoadFailed);
        EXPECT_EQ(ini.ReadString("Proxy", "Server", "<default>"), "<default>");
        ini.WriteInteger("MainWindow", "Width", 800);
        EXPECT_EQ(ini.ReadInteger("MainWindow", "Width", 0), 800) << "changes stay in memory";
    }
    // Read permission is restored so the test itself can compare the bytes.
    fs::permissions(path, fs::perms(0600));
    EXPECT_EQ(folder.read("q.INI"), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), {}), 1)
        << "no temporary file is left behind";

    TPortableIniFile missing(folder.file("missing.INI"));
    EXPECT_FALSE(missing.LoadFailed) << "a missing file is no failure: the first save creates it";
}

} // namespace
