/*
 * Checks how service replies are read and how request addresses are built. checkServerResponse
 * finds an "!ERR" marker after leading blanks or control bytes, reads the code up to a TAB or the
 * end of the text, and sets a message, plus an upgrade address for code 1100. buildRequestUrl puts
 * the query keys in a fixed order and percent-escapes punctuation. classifyServiceReply combines a
 * transfer's success flag with that check.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/serverSupportUnit.h"

namespace {

// The support address comes from a build-time definition, so the expected texts follow whatever
// the build sets.
const std::string support = QUARVEL_SUPPORT_EMAIL;

// Expected text for a code that is shown as the server's own fault, naming the code and the
// support address.
std::string serverFault(int code) {
    return "Server error " + std::to_string(code) + ". Please notify " + support;
}

TEST(ServerSupport, EveryErrorCodeHasItsMessage) {
    struct TCase {
        int code;
        std::string message;
    };
    // Each known code gives its own text and no address. For 1100 the fourth field is empty here,
    // so no address and no "Go to" part are added.
    const TCase cases[] = {
        {-1, "Server error."},
        {1001, "Your password is missing."},
        {1002, "Your user ID (i.e. your e-mail address) is too long."},
        {1003, "Your user ID does not seem to be a valid e-mail address. Please use another address."},
        {1004, "Sorry, the service is currently closed to new users. Try again in a few days."},
        {1005, "The service is temporarily unavailable. Please try again later."},
        {1006, "The service has been discontinued."},
        {1009, "Service not available in your e-mail domain. Please use an e-mail address from a different "
               "provider."},
        {1010, "This user ID is already in use."},
        {1018, "Unknown user ID."},
        {1019, "Wrong password."},
        {1020,
         "Unconfirmed account. Please select \"Confirm account\" in the Setup menu to confirm your account."},
        {1029, "Negative account balance! Please add funds to your account."},
        {1030, "Insufficient funds to complete this operation. Please add funds to your account."},
        {1033,
         "Can't open audio file on server. It may no longer be there. Refresh online audio file list to "
         "check."},
        {1034, "Audio file locked by another process. Please wait for all operations to terminate."},
        {1035,
         "Can't delete audio file from server. It may already have been deleted. Refresh online audio file "
         "list to check."},
        {1037, "Bad filename (root missing)."},
        {1038, "Bad filename (extension missing)."},
        {1039, "Bad filename extension."},
        {1040, "Bad MIDI record name."},
        {1042, "Can't open MIDI record on server. It may already have been moved to the processing queue or "
               "deleted. Refresh online MIDI file list to check."},
        {1043, "MIDI record locked by another process. Please wait for all operations to terminate."},
        {1044,
         "Can't delete MIDI record from server. It may already have been moved to the processing queue or "
         "deleted. Refresh online MIDI file list to check."},
        {1045, "Can't open MIDI file on server. It may already have been moved to the processing queue or "
               "deleted. Refresh online MIDI file list to check."},
        {1046, "MIDI file locked by another process. Please wait for all operations to terminate."},
        {1047,
         "Can't delete MIDI file from server. It may already have been moved to the processing queue or "
         "deleted. Refresh online MIDI file list to check."},
        {1048,
         "This filename is already in use. MIDI files in your account can't be overwritten (but you can "
         "delete them)."},
        {1049, "Too many MIDI files in account. Please delete a few or wait for them to be processed before "
               "uploading more."},
        {1050, "The file you're trying to upload is too large. Please reduce its size."},
        {1100, "Client application too old. Please upgrade."},
    };
    for (const TCase& c : cases) {
        std::string message, address;
        EXPECT_TRUE(checkServerResponse("!ERR " + std::to_string(c.code) + "\tx\ty\t", message, address))
            << c.code;
        EXPECT_EQ(message, c.message) << c.code;
        EXPECT_EQ(address, "") << c.code;
    }

    // Codes in the gaps between known ones, from 1007 to 1061, are reported as server faults with
    // their number.
    const int serverFaults[] = {1007, 1008, 1011, 1012, 1013, 1014, 1015, 1016, 1017, 1021, 1022,
                                1023, 1024, 1025, 1026, 1027, 1028, 1031, 1032, 1036, 1041, 1051,
                                1052, 1053, 1054, 1055, 1056, 1057, 1058, 1059, 1060, 1061};
    for (int code : serverFaults) {
        std::string message, address;
        EXPECT_TRUE(checkServerResponse("!ERR " + std::to_string(code) + "\t", message, address)) << code;
        EXPECT_EQ(message, serverFault(code));
    }

    // Codes outside that range, including 0, negative values and the 32-bit maximum, give the
    // generic text; 1000 is left out because it means no error.
    const int unknown[] = {0, 999, 1062, 1077, 1099, 1101, 5000, -5, 2147483647};
    for (int code : unknown) {
        std::string message, address;
        EXPECT_TRUE(checkServerResponse("!ERR " + std::to_string(code) + "\t", message, address)) << code;
        EXPECT_EQ(message, "Unknown server error.") << code;
    }
}

TEST(ServerSupport, ResponseCheckTable) {
    struct TCase {
        const char* label;
        std::string response;
        bool error;
        std::string message;
    };
    // The code must be digits followed by a TAB or by the end of the text, with any number of
    // spaces ahead of it. A CR LF, a trailing letter or blank, a missing code or a value beyond 32
    // bits all give the plain "Server error.". The marker must be upper case, followed by a space,
    // and come first after leading whitespace.
    const TCase cases[] = {
        {"leading blanks", "  !ERR 1019\tsecond\tthird", true, "Wrong password."},
        {"leading control bytes", std::string("\r\n\t\0\x01", 5) + "!ERR 1019", true, "Wrong password."},
        {"code without TAB", "!ERR 1019", true, "Wrong password."},
        {"code with spaces ahead", "!ERR   1019\t", true, "Wrong password."},
        {"code ended by a line break", "!ERR 1019\r\n", true, "Server error."},
        {"code followed by text", "!ERR 1019x\t", true, "Server error."},
        {"code with a blank after it", "!ERR 1019 \t", true, "Server error."},
        {"no code", "!ERR \tWrong", true, "Server error."},
        {"no code at all", "!ERR ", true, "Server error."},
        {"code beyond 32 bits", "!ERR 99999999999999999999\t", true, "Server error."},
        {"code -1", "!ERR -1\t", true, "Server error."},
        {"line breaks do not end the code", "!ERR 10\n19\t", true, "Server error."},
        {"server fault", "!ERR 1012\t", true, serverFault(1012)},
        {"1000 is no error", "!ERR 1000\tfine\tfine\tfine", false, ""},
        {"1000 without TAB", "!ERR 1000", false, ""},
        {"lower-case marker", "  !err 1019\tsecond\tthird", false, ""},
        {"marker without its blank", "!ERR\t1019", false, ""},
        {"values", "!VAL 12.5\r\n", false, ""},
        {"empty", "", false, ""},
        {"marker later in the text", "x!ERR 1019", false, ""},
    };
    for (const TCase& c : cases) {
        // Both outputs start as "old" so that the check is seen to overwrite them on an error;
        // they are not compared when there is no error.
        std::string message = "old", address = "old";
        EXPECT_EQ(checkServerResponse(c.response, message, address), c.error) << c.label;
        if (c.error) {
            EXPECT_EQ(message, c.message) << c.label;
            EXPECT_EQ(address, "") << c.label;
        }
    }
}

TEST(ServerSupport, UpgradeAddressOfCode1100) {
    const std::string tooOld = "Client application too old. Please upgrade.";
    struct TCase {
        const char* label;
        std::string response;
        std::string address;
    };
    // The fourth field is trimmed of blanks and CR LF and is accepted only when nothing follows
    // it. It must use http or ftp in any letter case, or no scheme, and have a dotted host whose
    // last label has at least two letters and any port up to 65535. https and a one-letter top
    // level are refused.
    const TCase cases[] = {
        {"address with blanks and CR LF", "!ERR 1100\ta\tb\t  http://www.example.org/new  \r\n",
         "http://www.example.org/new"},
        {"what the service sends",
         "!ERR 1100\tClient too old\tPlease upgrade\thttp://127.0.0.10:8417/upgrade\n",
         "http://127.0.0.10:8417/upgrade"},
        {"no scheme, upper-case ftp", "!ERR 1100\ta\tb\tFTP://files.example.org:21/x",
         "FTP://files.example.org:21/x"},
        {"fields after the address make it unusable", "!ERR 1100\ta\tb\twww.example.org\tmore", ""},
        {"last field without a dot", "!ERR 1100\ta\tb", ""},
        {"no fields", "!ERR 1100", ""},
        {"https", "!ERR 1100\ta\tb\thttps://www.example.org/", ""},
        {"one-letter top level", "!ERR 1100\ta\tb\twww.example.o", ""},
        {"port out of range", "!ERR 1100\ta\tb\twww.example.org:65536/", ""},
        // With only one field ahead, that field is taken as it stands, blanks and all.
        {"short line, address in the third field", "!ERR 1100\ta\twww.example.org", "www.example.org"},
        {"short line, blanks kept", "!ERR 1100\ta\t www.example.org", ""},
    };
    for (const TCase& c : cases) {
        std::string message, address;
        ASSERT_TRUE(checkServerResponse(c.response, message, address)) << c.label;
        EXPECT_EQ(address, c.address) << c.label;
        // A usable address is added to the message as " Go to", two line breaks, the address, two
        // line breaks and "now?"; without one, the message is the bare text.
        EXPECT_EQ(message, c.address.empty() ? tooOld : tooOld + " Go to\n\n" + c.address + "\n\nnow?")
            << c.label;
    }
}

TEST(ServerSupport, RequestAddressesKeepTheirKeyOrder) {
    const std::string host = "127.0.0.10:8417";
    const std::string script = "http://127.0.0.10:8417/cgi-bin/wmn.pl";
    EXPECT_EQ(serviceScriptAddress(host), script);
    struct TCase {
        const char* label;
        std::string url;
        std::string expected;
    };
    // Keys always come as LNG, VER, UID, PWD, CMD, then FNM. Letters and digits pass, while '@',
    // '.', '-', '_', spaces and bytes above 127 become %XX with upper-case hex, one UTF-8 byte at
    // a time. FNM goes in exactly as given, so callers escape it themselves.
    const TCase cases[] = {
        {"funds", buildRequestUrl(host, "a@b.cd", "pw", "viewfunds"),
         script + "?LNG=us&VER=1.0&UID=a%40b%2Ecd&PWD=pw&CMD=viewfunds"},
        {"empty account", buildRequestUrl(host, "", "", "listmidi"),
         script + "?LNG=us&VER=1.0&UID=&PWD=&CMD=listmidi"},
        {"sign-up leaves the password out", buildRequestUrl(host, "a@b.cd", "secret", "signup", false),
         script + "?LNG=us&VER=1.0&UID=a%40b%2Ecd&CMD=signup"},
        {"escaped bytes", buildRequestUrl(host, "J. Doe@x-y.org", "p\xE9 _-", "confirm"),
         script + "?LNG=us&VER=1.0&UID=J%2E%20Doe%40x%2Dy%2Eorg&PWD=p%E9%20%5F%2D&CMD=confirm"},
        {"UTF-8 letters byte by byte", buildRequestUrl(host, "\xC3\xA9@b.cd", "", "getnewpwd"),
         script + "?LNG=us&VER=1.0&UID=%C3%A9%40b%2Ecd&PWD=&CMD=getnewpwd"},
        {"file name after the command", buildRequestUrl(host, "u", "p", "delmidi", true, std::string("17")),
         script + "?LNG=us&VER=1.0&UID=u&PWD=p&CMD=delmidi&FNM=17"},
        {"file name as given", buildRequestUrl(host, "u", "p", "delaudio", true, std::string("Song.MP3")),
         script + "?LNG=us&VER=1.0&UID=u&PWD=p&CMD=delaudio&FNM=Song.MP3"},
        {"empty file name still sent",
         buildRequestUrl("h.example.org", "u", "p", "getaudio", true, std::string()),
         "http://h.example.org/cgi-bin/wmn.pl?LNG=us&VER=1.0&UID=u&PWD=p&CMD=getaudio&FNM="},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(c.url, c.expected) << c.label;
}

TEST(ServerSupport, UpgradeAddressesOpenAsWebAddresses) {
    const std::pair<std::string, std::string> cases[] = {
        {"www.example.org/new", "http://www.example.org/new"},
        {"www.example.org:8080?v=2", "http://www.example.org:8080?v=2"},
        {"http://www.example.org/new", "http://www.example.org/new"},
        {"HTTP://www.example.org/", "HTTP://www.example.org/"},
        {"ftp://files.example.org/quarvel.tar.gz", "ftp://files.example.org/quarvel.tar.gz"},
        {"", ""},
    };
    for (const auto& [offered, opened] : cases)
        EXPECT_EQ(upgradeAddressToOpen(offered), opened) << offered;
}

TEST(ServerSupport, RemoveSpacesKeepsTabs) {
    // Only space characters are removed; tabs and all other bytes stay in place.
    EXPECT_EQ(removeSpaces("1 234 567"), "1234567");
    EXPECT_EQ(removeSpaces(" a\tb  "), "a\tb");
    EXPECT_EQ(removeSpaces(""), "");
}

TEST(ServerSupport, ClassifiesWhatATransferGave) {
    // On a failed transfer the text is kept as it came, under the transferFailed outcome.
    const TServiceReply failed = classifyServiceReply(false, "Connection error!");
    EXPECT_EQ(failed.outcome, TServiceReply::transferFailed);
    EXPECT_EQ(failed.text, "Connection error!");

    // A failure text is never taken for a service error, whatever it holds.
    EXPECT_EQ(classifyServiceReply(false, "!ERR 1019").outcome, TServiceReply::transferFailed);

    // A successful transfer with an error line becomes a service error that carries both the
    // upgrade address and the full message.
    const TServiceReply refused = classifyServiceReply(true, "!ERR 1100\ta\tb\twww.example.org");
    EXPECT_EQ(refused.outcome, TServiceReply::serviceError);
    EXPECT_EQ(refused.upgradeAddress, "www.example.org");
    EXPECT_EQ(refused.message,
              "Client application too old. Please upgrade. Go to\n\nwww.example.org\n\nnow?");

    // Code 1000 counts as success: the whole reply stays in text and the message is empty.
    const TServiceReply accepted = classifyServiceReply(true, "!ERR 1000\tok");
    EXPECT_EQ(accepted.outcome, TServiceReply::success);
    EXPECT_EQ(accepted.text, "!ERR 1000\tok");
    EXPECT_EQ(accepted.message, "");
}

} // namespace
