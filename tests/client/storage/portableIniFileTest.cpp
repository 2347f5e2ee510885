/*
 * Tests how TPortableIniFile parses settings text, converts values and saves them. Each
 * parameterised case writes one file into a fresh TemporaryFolder and reads one key with
 * "<default>" as the fallback. A case that must find nothing therefore expects that marker. The
 * other tests follow a file through loading, changes in memory and the save that runs when the
 * object leaves its scope. They compare the exact bytes: CR LF line ends and a blank line after
 * each section.
 */
#include <climits>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "storage/portableIniFiles.h"
#include "tests/support/temporaryFolder.h"

namespace {

struct ReadCase {
    const char* name;
    std::string file;
    const char* section;
    const char* key;
    const char* expected; // "<default>" when the read must give the default
};

// Each ReadCase runs as its own test, named by its `name` field.
class IniReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniReading, ReadsTheValueTheFileHolds) {
    const ReadCase& c = GetParam();
    TemporaryFolder folder;
    const std::string path = folder.write("q.INI", c.file);
    TPortableIniFile ini(path);
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected);
}

// Among the cases: a Ctrl-Z byte ends reading, so keys after it are unseen. Section names match
// case-sensitively but keys do not. A later duplicate key replaces an earlier one, even when
// spelled in another case. A value of exactly two quotes is empty and so reads as absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniReading,
    ::testing::Values(
        ReadCase{"CrLf", "[A]\r\nk=v\r\n", "A", "k", "v"}, ReadCase{"CrAlone", "[A]\rk=v\r", "A", "k", "v"},
        ReadCase{"LfAlone", "[A]\nk=v\n", "A", "k", "v"},
        ReadCase{"NoFinalLineEnd", "[A]\r\nk=v", "A", "k", "v"},
        ReadCase{"Utf8ByteOrderMarkSkipped", "\xEF\xBB\xBF[Account]\nUserID=AB\n", "Account", "UserID", "AB"},
        ReadCase{"CtrlZEndsTheFile", "[A]\r\nk=v\r\n\x1a\r\nj=w\r\n", "A", "j", "<default>"},
        ReadCase{"EmptyBracketsAreNoSection", "[]\r\nk=v\r\n", "", "k", "<default>"},
        ReadCase{"SpacesInsideBracketsBelongToTheName", "[ A ]\r\nk=v\r\n", " A ", "k", "v"},
        ReadCase{"BlanksAroundLineAndValueStripped", "  [A]  \r\n\tk=  v w  \r\n", "A", "k", "v w"},
        ReadCase{"SpaceBeforeEqualsIsPartOfTheKey", "[A]\r\nk =v\r\n", "A", "k", "<default>"},
        ReadCase{"KeyWithTrailingSpaceFoundByItsName", "[A]\r\nk =v\r\n", "A", "k ", "v"},
        ReadCase{"QuotesRemoved", "[A]\r\nk=\" v \"\r\n", "A", "k", " v "},
        ReadCase{"TwoQuotesMeanEmptySoAbsent", "[A]\r\nk=\"\"\r\n", "A", "k", "<default>"},
        ReadCase{"OneQuoteIsKept", "[A]\r\nk=\"\r\n", "A", "k", "\""},
        ReadCase{"ValueKeepsLaterEquals", "[A]\r\nk=a=b\r\n", "A", "k", "a=b"},
        ReadCase{"LineBeginningWithEqualsIgnored", "[A]\r\n=v\r\n", "A", "", "<default>"},
        ReadCase{"KeyBeforeAnySectionIgnored", "k=v\r\n[A]\r\n", "A", "k", "<default>"},
        ReadCase{"LaterDuplicateKeyWins", "[A]\r\nk=1\r\nK=2\r\n", "A", "k", "2"},
        ReadCase{"DuplicateSectionsMerge", "[A]\r\nk=1\r\n[B]\r\n[A]\r\nj=2\r\n", "A", "j", "2"},
        ReadCase{"SectionNamesKeepCase", "[Proxy]\r\nk=v\r\n", "proxy", "k", "<default>"},
        ReadCase{"KeysIgnoreCase", "[Account]\r\nUserID=AB\r\n", "Account", "userid", "AB"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The inner block ends the object's life, which saves the file before it is read back.
TEST(IniFile, MissingFileGivesDefaultsAndIsCreatedOnFirstWrite) {
    TemporaryFolder folder;
    const std::string path = folder.file("q.INI");
    {
        TPortableIniFile ini(path);
        EXPECT_EQ(ini.ReadString("A", "k", "d"), "d");
        EXPECT_EQ(ini.ReadInteger("A", "k", 7), 7);
        ini.WriteString("A", "k", "v");
    }
    // A missing file reads as empty, and the first write creates it in the usual saved form.
    EXPECT_EQ(folder.read("q.INI"), "[A]\r\nk=v\r\n\r\n");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The new file gets mode 0600, not the process's default mode.
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "the settings file holds the account: owner only";
}

// A save writes sections in order of first appearance and merges the two [A] sections. K=2
// replaces k=1 with the later spelling kept. Comments and the junk line are dropped and quotes are
// removed. An empty write removes the key but keeps [C]. The new section [D] is appended.
TEST(IniFile, SaveRewritesInFileOrderAndDropsWhatWasNotLoaded) {
    TemporaryFolder folder;
    const std::string path = folder.write("q.INI", "; comment\n[A]\nk=1\n\n[B]\nx=\"quoted\"\n[A]\nK=2\nj=3\n"
                                                   "junk line\n[C]\nremove=me\n");
    {
        TPortableIniFile ini(path);
        ini.WriteString("C", "remove", "");
        ini.WriteString("B", "y", "new");
        ini.WriteString("D", "absent", ""); // still creates the section
    }
    EXPECT_EQ(folder.read("q.INI"),
              "[A]\r\nK=2\r\nj=3\r\n\r\n[B]\r\nx=quoted\r\ny=new\r\n\r\n[C]\r\n\r\n[D]\r\n\r\n");
}

// Erasing a section that does not exist is no change, so no save runs and the write time stays the
// same.
TEST(IniFile, NothingWrittenLeavesTheFileUntouched) {
    TemporaryFolder folder;
    const std::string path = folder.write("q.INI", "[A]\nk=v\n");
    const auto before = std::filesystem::last_write_time(path);
    {
        TPortableIniFile ini(path);
        EXPECT_EQ(ini.ReadString("A", "k", ""), "v");
        ini.EraseSection("missing");
    }
    EXPECT_EQ(folder.read("q.INI"), "[A]\nk=v\n");
    EXPECT_EQ(std::filesystem::last_write_time(path), before);
}

// A write whose value, key or section name holds CR or LF is ignored. Only the later clean Audio
// write reaches the file.
TEST(IniFile, TextWithALineBreakIsNotStored) {
    TemporaryFolder folder;
    const std::string path = folder.write("q.INI", "[Directories]\r\nMidi=/music/\r\n");
    {
        TPortableIniFile ini(path);
        ini.WriteString("Directories", "Midi", "/new\nfolder/");
        ini.WriteString("Directories", "Audio\r", "/audio/");
        ini.WriteString("Dir\nectories", "Temp", "/temp/");
        EXPECT_EQ(ini.ReadString("Directories", "Midi", ""), "/music/") << "the old value stays";
        ini.WriteString("Directories", "Audio", "/audio/");
    }
    EXPECT_EQ(folder.read("q.INI"), "[Directories]\r\nMidi=/music/\r\nAudio=/audio/\r\n\r\n");
}

TEST(IniFile, UnwritableFileLosesTheChangeSilently) {
    TemporaryFolder folder;
    // A read-only file keeps its content; a file in a missing folder is not created.
    const std::string readOnly = folder.write("ro.INI", "[A]\nk=v\n");
    // With only the owner's read bit set, the save cannot open this file for writing.
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read);
    const std::string nowhere = folder.file("missing/q.INI");
    for (const std::string& path : {readOnly, nowhere}) {
        TPortableIniFile ini(path);
        ini.WriteString("A", "k", "changed");
    }
    EXPECT_EQ(folder.read("ro.INI"), "[A]\nk=v\n");
    EXPECT_FALSE(std::filesystem::exists(nowhere));
    // Only ro.INI remains: the missing folder was not created and no temporary file was left
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1)
        << "no temporary file is left behind";
}

// Hex is accepted with "$", "0x" or "x", and values wrap to 32 bits, so "$FFFFFFFF" is -1.
// Anything outside the 32-bit range, trailing text, a trailing space or a bare "$" gives the
// default -99.
TEST(IniFile, IntegersAndBooleans) {
    struct Case {
        const char* stored;
        int expected;
    };
    const Case cases[] = {{"42", 42},          {"  -17", -17},
                          {"+5", 5},           {"$1F", 31},
                          {"0x10", 16},        {"x10", 16},
                          {"$FFFFFFFF", -1},   {"2147483647", 2147483647},
                          {"2147483648", -99}, {"-2147483648", INT_MIN},
                          {"", -99},           {"12a", -99},
                          {"yes", -99},        {"5 ", -99},
                          {"$", -99},          {"0x1FFFFFFFF", -99}};
    TemporaryFolder folder;
    TPortableIniFile ini(folder.file("q.INI"));
    for (const Case& c : cases) {
        ini.WriteString("N", "v", c.stored);
        if (*c.stored == '\0') // an empty value removes the key: the default again
            EXPECT_EQ(ini.ReadInteger("N", "v", -99), -99);
        else
            EXPECT_EQ(ini.ReadInteger("N", "v", -99), c.expected) << c.stored;
    }
    // Any non-zero number reads as true and "0" as false. A non-number such as "yes" gives the
    // default, which the two reads of it show by returning each default.
    ini.WriteString("N", "b", "2");
    EXPECT_TRUE(ini.ReadBool("N", "b", false));
    ini.WriteString("N", "b", "0");
    EXPECT_FALSE(ini.ReadBool("N", "b", true));
    ini.WriteString("N", "b", "yes");
    EXPECT_TRUE(ini.ReadBool("N", "b", true));
    EXPECT_FALSE(ini.ReadBool("N", "b", false));
    // Booleans are stored as "1" and integers in plain decimal.
    ini.WriteBool("N", "b", true);
    EXPECT_EQ(ini.ReadString("N", "b", ""), "1");
    ini.WriteInteger("N", "i", -3);
    EXPECT_EQ(ini.ReadString("N", "i", ""), "-3");
}

TEST(IniFile, ReadSectionAndEraseSection) {
    TemporaryFolder folder;
    const std::string path = folder.write("q.INI", "[ProxyBypass]\n1=a\n2=\n3=b\n[Other]\nk=v\n");
    TPortableIniFile ini(path);
    std::vector<std::string> entries{"kept"};
    // ReadSection appends "key=value" lines without clearing the vector and skips keys with empty
    // values, so "2=" is absent.
    ini.ReadSection("ProxyBypass", entries);
    EXPECT_EQ(entries, (std::vector<std::string>{"kept", "1=a", "3=b"}));
    ini.ReadSection("Absent", entries);
    // An absent section appends nothing.
    EXPECT_EQ(entries.size(), 3u);
    ini.EraseSection("ProxyBypass");
    // Erasing an existing section marks the file modified, so a save would follow.
    EXPECT_TRUE(ini.Modified);
    EXPECT_EQ(ini.ReadString("ProxyBypass", "1", "gone"), "gone");
    EXPECT_EQ(ini.ReadString("Other", "k", ""), "v");
}

} // namespace
