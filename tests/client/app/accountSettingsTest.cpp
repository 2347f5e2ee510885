/*
 * Checks that account and network settings survive a round trip through a TPortableIniFile in a
 * temporary folder. saveAccountValues writes the user ID and password enciphered, and
 * loadAccountValues reads them back. loadNetworkValues and saveNetworkValues map the Proxy,
 * ProxyBypass and Connect sections onto a TNet and a test URL. Inner blocks end each writing
 * TPortableIniFile before the same path is opened or read again.
 */
#include <gtest/gtest.h>

#include "app/accountSettings.h"
#include "net/netUnit.h"
#include "storage/crypt.h"
#include "storage/portableIniFiles.h"
#include "tests/support/temporaryFolder.h"

namespace {

TEST(AccountSettings, StoredEncipheredAndReadBack) {
    TemporaryFolder folder;
    const std::string path = folder.file("quarvel.INI");
    {
        TPortableIniFile ini(path);
        saveAccountValues(ini, TAccountValues{"musician@example.org", "s3cret!"});
    }
    const std::string file = folder.read("quarvel.INI");
    // Neither plain value may appear anywhere in the file's text.
    EXPECT_EQ(file.find("musician"), std::string::npos);
    EXPECT_EQ(file.find("s3cret"), std::string::npos);
    TPortableIniFile ini(path);
    // The enciphered user ID is a multiple of 16 characters long. The seven-character password
    // "s3cret!" gives exactly 16.
    EXPECT_EQ(ini.ReadString("Account", "UserID", "").size() % 16, 0u);
    EXPECT_EQ(ini.ReadString("Account", "Password", "").size(), 16u);
    TAccountValues account;
    loadAccountValues(ini, account);
    EXPECT_EQ(account.userID, "musician@example.org");
    EXPECT_EQ(account.password, "s3cret!");
}

TEST(AccountSettings, EmptyValuesRemoveTheKeys) {
    TemporaryFolder folder;
    const std::string path = folder.file("quarvel.INI");
    {
        TPortableIniFile ini(path);
        // An empty password removes its key instead of storing an empty value, so reading it
        // returns the given default.
        saveAccountValues(ini, TAccountValues{"musician@example.org", ""});
    }
    TPortableIniFile ini(path);
    EXPECT_EQ(ini.ReadString("Account", "Password", "absent"), "absent");
}

TEST(AccountSettings, ValueThatIsNotHexCountsAsAbsentAndLoadingGoesOn) {
    TemporaryFolder folder;
    // UserID=ZZ12 is not hex. Password is written with encodeAccountValue, so it decodes. The
    // Proxy section follows both values.
    const std::string path =
        folder.write("quarvel.INI", "[Account]\nUserID=ZZ12\nPassword=" + encodeAccountValue("pw") +
                                        "\n[Proxy]\nServer=proxy.example.org\nPort=3128\n");
    TPortableIniFile ini(path);
    TAccountValues account{"old", "old"};
    // Both fields start as "old", so the empty user ID shows that a bad value overwrites the field
    // with nothing instead of keeping the old value.
    loadAccountValues(ini, account);
    EXPECT_EQ(account.userID, "");
    EXPECT_EQ(account.password, "pw");
    TNet net;
    std::string testURL;
    loadNetworkValues(ini, net, testURL);
    EXPECT_EQ(net.proxyServer, "proxy.example.org");
    EXPECT_EQ(net.proxyPort, 3128);
}

// With no file at all, each network value takes its default: no server, port 80, 5 attempts, a
// timeout of 60000, no bypass and defaultTestURL.
TEST(NetworkSettings, DefaultsWithoutAFile) {
    TemporaryFolder folder;
    TPortableIniFile ini(folder.file("quarvel.INI"));
    TNet net;
    std::string testURL;
    loadNetworkValues(ini, net, testURL);
    EXPECT_EQ(net.proxyServer, "");
    EXPECT_EQ(net.proxyPort, 80);
    EXPECT_EQ(net.attempts, 5);
    EXPECT_EQ(net.timeout, 60000);
    EXPECT_EQ(net.proxyBypass, "");
    EXPECT_EQ(testURL, defaultTestURL);
}

TEST(NetworkSettings, BypassListAndLowSixteenBits) {
    TemporaryFolder folder;
    // The bypass keys are 1, 2, 3 and 7, and key 2 is empty. Port 65617 does not fit in sixteen
    // bits, and Attempts is not a number.
    const std::string path = folder.write(
        "quarvel.INI", "[ProxyBypass]\n1=a\n2=\n3=b\n7=*.example.org\n[Proxy]\nPort=65617\n"
                       "[Connect]\nAttempts=x\nTimeout=1500\nTestURL=http://test.example.org/\n");
    TNet net;
    std::string testURL;
    {
        TPortableIniFile ini(path);
        loadNetworkValues(ini, net, testURL);
        EXPECT_EQ(net.proxyBypass, "a,b,*.example.org");
        // 65617 - 65536 = 81, since only the low sixteen bits of the port are kept. The
        // non-numeric Attempts falls back to 5.
        EXPECT_EQ(net.proxyPort, 81);
        EXPECT_EQ(net.attempts, 5);
        EXPECT_EQ(net.timeout, 1500);
        EXPECT_EQ(testURL, "http://test.example.org/");
        net.proxyServer = "";
        // Saving renumbers the bypass entries from 1 with no gaps and drops the empty entry. The
        // empty server removes the Server key, and the attempts are written back as 5.
        saveNetworkValues(ini, net);
    }
    TPortableIniFile ini(path);
    std::vector<std::string> entries;
    ini.ReadSection("ProxyBypass", entries);
    EXPECT_EQ(entries, (std::vector<std::string>{"1=a", "2=b", "3=*.example.org"}));
    EXPECT_EQ(ini.ReadString("Proxy", "Server", "absent"), "absent");
    EXPECT_EQ(ini.ReadString("Connect", "Attempts", ""), "5");

    // An empty bypass list removes the whole section, not only its entries.
    net.proxyBypass = "";
    saveNetworkValues(ini, net);
    entries.clear();
    ini.ReadSection("ProxyBypass", entries);
    EXPECT_TRUE(entries.empty());
    for (const auto& section : ini.Sections)
        EXPECT_NE(section.Name, "ProxyBypass") << "an empty bypass list leaves no section";
}

} // namespace
