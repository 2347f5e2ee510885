/*
 * Moves the account and network values between the settings file and the program. Account values
 * pass through encodeAccountValue on save and decodeAccountValue on load. Network values are
 * copied field by field into or out of a TNet session. The proxy bypass list is held as one
 * comma-separated string in the session and as numbered entries in its own section of the file.
 */
#include "app/accountSettings.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "net/netUnit.h"
#include "storage/crypt.h"
#include "storage/portableIniFiles.h"

const char* const defaultTestURL = "http://www.wikipedia.org/";

namespace {

// Returns an empty string when the key is absent, and also when decodeAccountValue throws
// invalid_argument, so one unreadable value does not stop the other from loading.
std::string loadAccountValue(const TPortableIniFile& ini, const std::string& key) {
    const std::string stored = ini.ReadString("Account", key, "");
    if (stored.empty())
        return {};
    try {
        return decodeAccountValue(stored);
    } catch (const std::invalid_argument&) {
        return {};
    }
}

} // namespace

void loadAccountValues(const TPortableIniFile& ini, TAccountValues& account) {
    account.userID = loadAccountValue(ini, "UserID");
    account.password = loadAccountValue(ini, "Password");
}

void saveAccountValues(TPortableIniFile& ini, const TAccountValues& account) {
    ini.WriteString("Account", "UserID", encodeAccountValue(account.userID));
    ini.WriteString("Account", "Password", encodeAccountValue(account.password));
}

void loadNetworkValues(const TPortableIniFile& ini, TNet& net, std::string& testURL) {
    testURL = ini.ReadString("Connect", "TestURL", defaultTestURL);
    net.proxyServer = ini.ReadString("Proxy", "Server", "");
    // Only the low 16 bits of a port or attempt count fit the session's fields.
    net.proxyPort = static_cast<std::uint16_t>(ini.ReadInteger("Proxy", "Port", 80));
    net.attempts = static_cast<std::uint16_t>(ini.ReadInteger("Connect", "Attempts", 5));
    net.timeout = ini.ReadInteger("Connect", "Timeout", 60000);
    std::vector<std::string> entries;
    ini.ReadSection("ProxyBypass", entries);
    std::string bypass;
    for (const std::string& entry : entries) {
        // Keeps the text after the first '='; an entry without one gives find npos, and npos + 1
        // wraps to 0, so the whole entry is kept. Entries with empty values are skipped and the
        // rest joined: "1=localhost", "2=", "3=*.lan" give "localhost,*.lan".
        const std::string value = entry.substr(entry.find('=') + 1);
        if (value.empty())
            continue;
        if (!bypass.empty())
            bypass += ",";
        bypass += value;
    }
    net.proxyBypass = bypass;
}

void saveNetworkValues(TPortableIniFile& ini, const TNet& net) {
    ini.WriteString("Proxy", "Server", net.proxyServer);
    ini.WriteInteger("Proxy", "Port", net.proxyPort);
    ini.WriteInteger("Connect", "Attempts", net.attempts);
    ini.WriteInteger("Connect", "Timeout", net.timeout);
    // The section is erased first so that numbered entries from a longer earlier list do not
    // survive.
    ini.EraseSection("ProxyBypass");
    if (net.proxyBypass.empty())
        return;
    size_t start = 0;
    int number = 1;
    while (true) {
        // Splits on commas into entries numbered from 1. On the last piece comma is npos, so
        // substr takes the rest of the string. Empty pieces are written too: "a,,b" writes 1=a, 2=
        // and 3=b, and loading skips the empty one.
        const size_t comma = net.proxyBypass.find(',', start);
        const std::string piece = net.proxyBypass.substr(start, comma - start);
        ini.WriteString("ProxyBypass", std::to_string(number++), piece);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
}
