// quarvel-service over HTTP: accounts, funds, fees, uploads, lists, limits, isolation,
// concurrency and crash safety, against the real binary.

#include "tests/server/postgresCluster.h"
#include "tests/server/serviceHarness.h"
#include "tests/server/serviceTestSongs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

// Polls the service's log every 10 ms for up to 3000 rounds, about 30 seconds, and reports whether
// the text appeared. Callers ASSERT on the result, so a line that never comes fails the test
// instead of hanging it.
bool waitForLog(const TServiceProcess& service, const std::string& text) {
    for (int i = 0; i < 3000; ++i) {
        if (service.log().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The preset sent as PRM with most uploads. Listings echo it back unchanged, so the listmidi
// checks compare against this same string.
const std::string mp3Cbr = "MP3,128,44100,C,2";

// Turns an error reply into its bare code and passes any other reply through whole, so one EXPECT
// can compare either kind. Example: in "!ERR 1019\twrong\n" the prefix sits at position 0 and the
// tab at 9, so substr(5, 4) gives "1019". "!VAL OK\n" comes back as it is.
std::string codeOf(const std::string& response) {
    if (response.rfind("!ERR ", 0) != 0)
        return response;
    return response.substr(5, response.find('\t') - 5);
}

// Writes an account's balance straight into the store, past the service, to set up money edge
// cases such as 3 or -1 cents. The amount is in cents, and the email must match the stored address
// exactly.
void setBalance(const std::string& dataFolder, const std::string& email, long long cents) {
    if (testsUsePostgres()) {
        runPostgresSql(dataFolder, "UPDATE accounts SET balance_cents = " + std::to_string(cents) +
                                       " WHERE email = '" + email + "'");
        return;
    }
    sqlite3* database = nullptr;
    // ASSERT_EQ in a void helper only returns from this helper. The calling test keeps running and
    // then fails on its own checks.
    ASSERT_EQ(sqlite3_open((dataFolder + "/quarvel.sqlite").c_str(), &database), SQLITE_OK);
    // The running service holds the same SQLite file open, so the write waits up to 5 s for its
    // locks instead of failing at once as busy.
    sqlite3_busy_timeout(database, 5000);
    const std::string sql =
        "UPDATE accounts SET balance_cents = " + std::to_string(cents) + " WHERE email = '" + email + "'";
    EXPECT_EQ(sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(database);
}

// The first column of the first row of a query, as text, on either database.
std::string queryValue(const std::string& dataFolder, const std::string& sql) {
    // Returns empty text when the query yields no row or the file cannot be opened. The ALTER
    // statements of the old-schema test go through here as well and simply yield nothing.
    if (testsUsePostgres())
        return queryPostgres(dataFolder, sql);
    sqlite3* database = nullptr;
    std::string value;
    if (sqlite3_open((dataFolder + "/quarvel.sqlite").c_str(), &database) == SQLITE_OK) {
        sqlite3_busy_timeout(database, 5000);
        // The callback copies the first column of the first row, turning SQL NULL into "". It
        // returns 1 so sqlite3_exec stops after that row. The abort status this causes is not
        // checked, because the value is already captured.
        sqlite3_exec(
            database, sql.c_str(),
            [](void* first, int, char** values, char**) {
                *static_cast<std::string*>(first) = values[0] ? values[0] : "";
                return 1;
            },
            &value, nullptr);
    }
    // Reached on both paths, including a failed open. SQLite accepts closing a null handle or one
    // whose open failed.
    sqlite3_close(database);
    return value;
}

} // namespace

// Follows one address through its whole life: signup, mailed password, confirmation, an upload,
// its render, a paid download, a delete and a password change. Funds are checked after each paid
// step.
TEST(ServiceAccount, WholeLifeOfAnAccount) {
    const std::string folder = makeTemporaryFolder("quarvel-life");
    TServiceProcess service(folder);
    ASSERT_TRUE(service.running());
    const std::string email = "ann@example.org";

    ASSERT_EQ(service.command({{"LNG", "us"}, {"VER", "1.0"}, {"UID", email}, {"CMD", "signup"}}),
              "!VAL OK\n");
    // The password arrives only in the mail written to the outbox. Mailed passwords are 12
    // characters long.
    const std::string password = service.mailedPassword(email);
    ASSERT_EQ(password.size(), 12u);
    EXPECT_NE(service.log().find(folder + "/outbox/"), std::string::npos)
        << "the log says where the mail went";

    // Before confirm, even the right password gets 1020. A wrong password gets 1019 even on
    // confirm, so confirming needs the mailed password.
    EXPECT_EQ(codeOf(service.account(email, password, "viewfunds")), "1020");
    EXPECT_EQ(codeOf(service.account(email, "wrong", "confirm")), "1019");
    EXPECT_EQ(service.account(email, password, "confirm"), "!VAL OK\n");
    // 5.00 is the demo credit a confirmed account starts with.
    EXPECT_EQ(service.account(email, password, "viewfunds"), "!VAL 5.00\n");
    // The four prices are tab-separated and, unlike the other !VAL replies here, have no trailing
    // newline.
    EXPECT_EQ(service.account(email, password, "viewprices"), "!VAL 0.050\t0.02\t0.10\t0.05");

    const std::string song = shortSong(2, "Ann's song");
    ASSERT_EQ(service.upload(email, password, mp3Cbr, "Song one.MID", song), "!VAL OK\n");
    // The upload fee is taken when the upload is accepted, before any render.
    EXPECT_EQ(service.account(email, password, "viewfunds"), "!VAL 4.94\n"); // 0.05 + 0.02 per started MB

    // The blank in "Song one.MID" comes back as an underscore, and the extension follows the
    // preset: Song_one.MP3.
    const auto files = audioListing(service.waitForAudio(email, password, 1));
    ASSERT_EQ(files.count("Song_one.MP3"), 1u);
    EXPECT_EQ(service.account(email, password, "listmidi"), "!VAL 0\n") << "a taken record leaves the list";
    EXPECT_EQ(service.account(email, password, "listaudio").rfind("!VAL MP3\t1\nSong_one.MP3\t", 0), 0u);

    // The reply body is the audio itself: its size equals the listed size, and it begins with an
    // ID3 tag.
    const std::string audio = service.account(email, password, "getaudio", "Song_one.MP3");
    EXPECT_EQ(static_cast<long long>(audio.size()), files.at("Song_one.MP3"));
    EXPECT_EQ(audio.substr(0, 3), "ID3");
    // The download is charged once its last byte has gone out, so the funds are read through
    // settledFunds with the value expected.
    EXPECT_EQ(service.settledFunds(email, password, "!VAL 4.83\n"),
              "!VAL 4.83\n"); // 0.10 + 0.05 per started MB

    // The client sends the name to delete unescaped; the listed name survives that.
    EXPECT_EQ(service
                  .get("/cgi-bin/wmn.pl?LNG=us&VER=1.0&UID=ann%40example%2Eorg&PWD=" + password +
                       "&CMD=delaudio&FNM=Song_one.MP3")
                  .second,
              "!VAL OK\n");
    // After the delete, the name is unknown both to download (1033) and to a second delete (1035).
    EXPECT_EQ(service.account(email, password, "listaudio"), "!VAL 0\n");
    EXPECT_EQ(codeOf(service.account(email, password, "getaudio", "Song_one.MP3")), "1033");
    EXPECT_EQ(codeOf(service.account(email, password, "delaudio", "Song_one.MP3")), "1035");
    EXPECT_EQ(service.account(email, password, "viewfunds"), "!VAL 4.83\n") << "a refused download is free";

    // getnewpwd mails a new password. The old one stops working at once with 1019, while the funds
    // carry over unchanged.
    EXPECT_EQ(service.account(email, password, "getnewpwd"), "!VAL OK\n");
    const std::string second = service.mailedPassword(email);
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, password);
    EXPECT_EQ(codeOf(service.account(email, password, "viewfunds")), "1019");
    EXPECT_EQ(service.account(email, second, "viewfunds"), "!VAL 4.83\n");

    // Neither the first nor the second password may appear anywhere in the service's log.
    const std::string log = service.log();
    EXPECT_EQ(log.find(password), std::string::npos);
    EXPECT_EQ(log.find(second), std::string::npos);
    service.stop();
    // The check runs after stop, with the audio folder empty, so delaudio removes the file on disk
    // and not just the listing.
    EXPECT_EQ(filesIn(folder + "/audio"), 0) << "deleted audio leaves no file";
}

// Provokes each error code once. With --workers 0 nothing renders, so uploaded records stay listed
// and count against the limit of 2 files, each at most 2000 bytes.
TEST(ServiceAccount, EveryErrorCode) {
    const std::string folder = makeTemporaryFolder("quarvel-errors");
    TServiceProcess service(folder, {"--workers", "0", "--max-midi-bytes", "2000", "--max-midi-files", "2"});
    ASSERT_TRUE(service.running());
    const std::string email = "bob@example.org";
    const std::string password = service.newAccount(email);
    const std::string song = shortSong();
    // A signup reduced to its code, for the address checks below.
    auto signup = [&](const std::string& address) {
        return codeOf(service.command({{"LNG", "us"}, {"VER", "1.0"}, {"UID", address}, {"CMD", "signup"}}));
    };
    // A second address, signed up but never confirmed, for the 1020 cases.
    ASSERT_EQ(service.command({{"LNG", "us"}, {"VER", "1.0"}, {"UID", "new@example.org"}, {"CMD", "signup"}}),
              "!VAL OK\n");
    const std::string unconfirmed = service.mailedPassword("new@example.org");

    // A one-note file whose header division is 0. The service refuses it with 1041, the same as
    // bytes that are no MIDI file at all, and logs it as a refused upload.
    TMidiFileWriter zeroDivision;
    zeroDivision.format = 0;
    zeroDivision.division = 0;
    zeroDivision.tracks = {TMidiTrackWriter().noteOn(0, 0, 60, 90).noteOff(96, 0, 60).endOfTrack()};
    // One byte over --max-midi-bytes 2000, padded with NULs, so that size alone decides (1050).
    std::string large = song;
    large.resize(2001, '\0');

    struct Case {
        const char* what;
        std::string code;
        std::string response;
    };
    // Each case's request runs while the vector is built, in list order, against the same service.
    // All of them are refusals, so none changes the account that later checks rely on. The
    // too-long address is 95 + 12 = 107 characters.
    const std::vector<Case> cases = {
        {"address without domain dot", "1003", signup("ab@examplecom")},
        {"nothing before the at sign", "1003", signup("@example.org")},
        {"one character after the dot", "1003", signup("a@example.o")},
        {"second at sign", "1003", signup("a@b@example.org")},
        {"line break in the address", "1003", signup("a@example.org\nBcc: x@example.org")},
        {"blank inside the address", "1003", signup("a b@example.org")},
        {"address too long", "1002", signup(std::string(95, 'a') + "@example.org")},
        {"address taken", "1010", signup(email)},
        {"address taken in other letter case", "1010", signup("BOB@Example.org")},
        {"unknown user", "1018", codeOf(service.account("nobody@example.org", "x", "viewfunds"))},
        {"empty user", "1018", codeOf(service.account("", "x", "listmidi"))},
        {"missing password", "1001", codeOf(service.account(email, "", "listmidi"))},
        {"wrong password", "1019", codeOf(service.account(email, password + "x", "listaudio"))},
        {"unconfirmed", "1020", codeOf(service.account("new@example.org", unconfirmed, "listmidi"))},
        {"unknown command", "1008", codeOf(service.account(email, password, "format"))},
        {"root missing", "1037", codeOf(service.upload(email, password, mp3Cbr, ".MID", song))},
        {"extension missing", "1038", codeOf(service.upload(email, password, mp3Cbr, "song", song))},
        {"bad extension", "1039", codeOf(service.upload(email, password, mp3Cbr, "song.WAV", song))},
        {"dot in the name", "1040", codeOf(service.upload(email, password, mp3Cbr, "my.song.MID", song))},
        {"path in the name", "1040", codeOf(service.upload(email, password, mp3Cbr, "../x.MID", song))},
        {"unknown preset", "1036",
         codeOf(service.upload(email, password, "MP3,128,44100,V,3", "a.MID", song))},
        {"not a MIDI file", "1041",
         codeOf(service.upload(email, password, mp3Cbr, "a.MID", "MThd nonsense!!"))},
        {"zero division", "1041",
         codeOf(service.upload(email, password, mp3Cbr, "a.MID", asText(zeroDivision.bytes())))},
        {"file over the limit", "1050", codeOf(service.upload(email, password, mp3Cbr, "a.MID", large))},
        {"body far over the limit", "1050",
         codeOf(service.upload(email, password, mp3Cbr, "a.MID", std::string(300000, 'x')))},
        {"unconfirmed upload", "1020",
         codeOf(service.upload("new@example.org", unconfirmed, mp3Cbr, "a.MID", song))},
        {"bad record number", "1040", codeOf(service.account(email, password, "delmidi", "x1"))},
        {"unknown record", "1042", codeOf(service.account(email, password, "delmidi", "999"))},
        {"unknown audio download", "1033", codeOf(service.account(email, password, "getaudio", "none.MP3"))},
        {"unknown audio delete", "1035", codeOf(service.account(email, password, "delaudio", "none.MP3"))},
    };
    // A mismatch is reported with its case's description.
    for (const Case& c : cases)
        EXPECT_EQ(c.response, c.code) << c.what;
    // The log names a refused upload by its name, on one line, without our temporary path.
    std::istringstream log(service.log());
    // Only the two uploads refused for their content reach the point that logs "refused upload":
    // not a MIDI file, and zero division. The other refusals are decided earlier, from fields or
    // size, so exactly 2 lines are expected.
    int refusals = 0;
    for (std::string line; std::getline(log, line);)
        if (line.find("refused upload") != std::string::npos) {
            ++refusals;
            // Each such line names the file and the user. It must hold no temporary path part
            // ("incoming", ".part"), double blank, tab or carriage return.
            EXPECT_NE(line.find("refused upload of a.MID by " + email + ": "), std::string::npos) << line;
            for (const char* leak : {"incoming", ".part", "  ", "\t", "\r"})
                EXPECT_EQ(line.find(leak), std::string::npos) << leak << " in: " << line;
        }
    EXPECT_EQ(refusals, 2) << "not a MIDI file, zero division";

    // An upload without its command is refused.
    EXPECT_EQ(codeOf(service.uploadRaw({{"UID", email}}, "a.MID", song)), "1008");
    // None of the refusals above took any money, including the upload without CMD. The balance is
    // still the 5.00 demo credit.
    EXPECT_EQ(service.account(email, password, "viewfunds"), "!VAL 5.00\n") << "refusals cost nothing";

    // Names and counts.
    EXPECT_EQ(service.upload(email, password, mp3Cbr, "one.MID", song), "!VAL OK\n");
    // A name that differs from a stored one only in letter case is refused with 1048.
    EXPECT_EQ(codeOf(service.upload(email, password, mp3Cbr, "ONE.mid", song)), "1048");
    // .rmi is taken as a MIDI extension alongside .MID.
    EXPECT_EQ(service.upload(email, password, mp3Cbr, "two.rmi", song), "!VAL OK\n");
    // Two stored records fill --max-midi-files 2, so a third gets 1049.
    EXPECT_EQ(codeOf(service.upload(email, password, mp3Cbr, "three.MID", song)), "1049");
    // Each listing line holds record number, name, preset and byte size, separated by tabs.
    // Numbers start at 1.
    EXPECT_EQ(service.account(email, password, "listmidi"),
              "!VAL 2\n1\tone.MID\t" + mp3Cbr + "\t" + std::to_string(song.size()) + "\n2\ttwo.rmi\t" +
                  mp3Cbr + "\t" + std::to_string(song.size()) + "\n");
    EXPECT_EQ(service.account(email, password, "delmidi", "1"), "!VAL OK\n");
    // Deleting the same record a second time gives 1042, the unknown-record code.
    EXPECT_EQ(codeOf(service.account(email, password, "delmidi", "1")), "1042");
    EXPECT_EQ(service.upload(email, password, mp3Cbr, "one.MID", song), "!VAL OK\n")
        << "a deleted name is free";

    // Money.
    setBalance(folder, email, 3);
    // At 3 cents the account still holds records 2 and 3, so the count limit answers 1049 before
    // funds are looked at. Only after delmidi 2 frees a slot does the low balance show, as 1030.
    EXPECT_EQ(codeOf(service.upload(email, password, mp3Cbr, "four.MID", song)), "1049");
    EXPECT_EQ(service.account(email, password, "delmidi", "2"), "!VAL OK\n");
    EXPECT_EQ(codeOf(service.upload(email, password, mp3Cbr, "four.MID", song)), "1030");
    // A negative balance has its own code, 1029, apart from 1030 for a balance below the fee.
    setBalance(folder, email, -1);
    EXPECT_EQ(codeOf(service.upload(email, password, mp3Cbr, "four.MID", song)), "1029");
    // Negative funds are shown with a minus sign and two decimals.
    EXPECT_EQ(service.account(email, password, "viewfunds"), "!VAL -0.01\n");

    service.stop();
    // After stop, incoming is empty and midi holds one file: the re-uploaded one.MID, record 3,
    // the only record left.
    EXPECT_EQ(filesIn(folder + "/incoming"), 0) << "no refused upload leaves a file behind";
    EXPECT_EQ(filesIn(folder + "/midi"), 1);
}

// Shows that uploads refused for their name, the file count or funds are answered without the body
// ever being written to incoming. An accepted upload, by contrast, starts streaming to disk before
// its body is complete.
TEST(ServiceAccount, UploadRefusedByItsFieldsIsNeverStored) {
    const std::string folder = makeTemporaryFolder("quarvel-early");
    TServiceProcess service(folder,
                            {"--workers", "0", "--max-midi-files", "2", "--max-midi-bytes", "400000"});
    ASSERT_TRUE(service.running());
    const std::string password = service.newAccount("kim@example.org");
    const std::string boundary = "EarlyBoundary0123456789abcdefghijklmnop";
    std::string big = shortSong(2);
    // 300000 bytes stays under --max-midi-bytes 400000. It is also large enough that half the body
    // is still unsent while incoming is watched.
    big.resize(300000, '\0');
    auto uploadBody = [&](const std::string& name) {
        return multipartBody(boundary,
                             {{"UID", "kim@example.org"},
                              {"PWD", password},
                              {"LNG", "us"},
                              {"VER", "1.0"},
                              {"CMD", "submitmidi"},
                              {"PRM", mp3Cbr},
                              {"FNM", name}},
                             "BIN", name, big);
    };
    // Sends half the body, watches the incoming folder for a while, then sends the rest.
    auto halfThenRest = [&](const std::string& name, bool expectStored) {
        // TStreamedUpload lets the body go out in pieces, so the service's reaction can be seen
        // between them.
        TStreamedUpload upload(service, uploadBody(name), "multipart/form-data; boundary=" + boundary);
        EXPECT_TRUE(upload.sendUpTo(upload.body.size() / 2));
        bool stored = false;
        // Watches incoming for about 200 ms (20 × 10 ms). An accepted upload should show a file in
        // that time; a refused one never should.
        for (int i = 0; i < 20 && !stored; ++i) {
            stored = filesIn(folder + "/incoming") > 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(stored, expectStored) << name;
        EXPECT_TRUE(upload.sendRest());
        return upload.response();
    };
    ASSERT_EQ(halfThenRest("one.MID", true), "!VAL OK\n") << "an accepted upload streams to disk";

    // The case-only variant of one.MID is refused as a duplicate before anything of it reaches
    // disk.
    EXPECT_EQ(codeOf(halfThenRest("ONE.mid", false)), "1048");
    // two.MID makes the second record, filling the limit of 2 for the next check.
    ASSERT_EQ(service.upload("kim@example.org", password, mp3Cbr, "two.MID", shortSong()), "!VAL OK\n");
    EXPECT_EQ(codeOf(halfThenRest("three.MID", false)), "1049");
    // Deleting record 2 frees a slot, so the next refusal can only be for funds.
    ASSERT_EQ(service.account("kim@example.org", password, "delmidi", "2"), "!VAL OK\n");
    setBalance(folder, "kim@example.org", 4); // below the base fee
    EXPECT_EQ(codeOf(halfThenRest("three.MID", false)), "1030");
    // At -1 cent the early refusal is 1029 instead of 1030.
    setBalance(folder, "kim@example.org", -1);
    EXPECT_EQ(codeOf(halfThenRest("three.MID", false)), "1029");
    // Only one.MID remains in midi; two.MID was deleted, and nothing of the refused uploads
    // reached either folder.
    EXPECT_EQ(filesIn(folder + "/incoming"), 0);
    EXPECT_EQ(filesIn(folder + "/midi"), 1);
    EXPECT_EQ(service.account("kim@example.org", password, "listmidi").rfind("!VAL 1\n1\tone.MID\t", 0), 0u);
}

// Each body that breaks the multipart format gets 1051, instead of being read as a missing field
// or a file.
TEST(ServiceAccount, MalformedUploadsGet1051) {
    const std::string folder = makeTemporaryFolder("quarvel-malformed");
    TServiceProcess service(folder, {"--workers", "0"});
    ASSERT_TRUE(service.running());
    const std::string password = service.newAccount("lea@example.org");
    const std::string boundary = "MalformedBoundary0123456789abcdefghijkl";
    const std::string type = "multipart/form-data; boundary=" + boundary;
    const std::string whole = multipartBody(boundary,
                                            {{"UID", "lea@example.org"},
                                             {"PWD", password},
                                             {"LNG", "us"},
                                             {"VER", "1.0"},
                                             {"CMD", "submitmidi"},
                                             {"PRM", mp3Cbr},
                                             {"FNM", "a.MID"}},
                                            "BIN", "a.MID", shortSong());
    // The body up to, and not including, the final "\r\n--boundary--" line.
    const std::string unclosed = whole.substr(0, whole.rfind("\r\n--" + boundary + "--"));
    struct Case {
        const char* what;
        std::string body, contentType;
    };
    // The second case cuts the unclosed body at its last "\r\n\r\n", which ends the file part's
    // head, so that part has headers with no end to them.
    const std::vector<Case> cases = {
        {"no closing boundary", unclosed, type},
        {"file part without its head's end", unclosed.substr(0, unclosed.rfind("\r\n\r\n")), type},
        {"no boundary at all", "UID=lea@example.org&CMD=submitmidi", type},
        {"content type without boundary", whole, "multipart/form-data"},
    };
    for (const Case& c : cases) {
        TStreamedUpload upload(service, c.body, c.contentType);
        EXPECT_TRUE(upload.sendRest()) << c.what;
        EXPECT_EQ(codeOf(upload.response()), "1051") << c.what;
    }
    {
        // A client that stops sending halfway gets no answer (the transport hangs up), and
        // nothing of its upload stays.
        TStreamedUpload upload(service, whole, type);
        // Holds back the last 40 bytes, which include the closing boundary, then half-closes the
        // socket. response() is only read to let the exchange finish.
        EXPECT_TRUE(upload.sendUpTo(whole.size() - 40));
        upload.endWriting();
        upload.response();
    }
    // Nothing of the five malformed or cut uploads was listed, charged or left in incoming.
    EXPECT_EQ(service.account("lea@example.org", password, "listmidi"), "!VAL 0\n");
    EXPECT_EQ(service.account("lea@example.org", password, "viewfunds"), "!VAL 5.00\n");
    EXPECT_EQ(filesIn(folder + "/incoming"), 0);
    EXPECT_EQ(service.upload("lea@example.org", password, mp3Cbr, "a.MID", shortSong()), "!VAL OK\n")
        << "the well-formed upload of the same file is taken";
}

// For every account command, checks the refusals in order: unknown address 1018, then wrong
// password 1019, then unconfirmed 1020. Only confirm is served to an unconfirmed account.
TEST(ServiceAccount, EachCommandAsksForItsAccount) {
    // A command that asked too little of its account would serve strangers or unconfirmed ones.
    const std::string folder = makeTemporaryFolder("quarvel-command-access");
    TServiceProcess service(folder, {"--workers", "0", "--guess-delay-ms", "0", "--guess-delay-max-ms", "0"});
    ASSERT_TRUE(service.running());
    const std::string email = "una@example.org";
    ASSERT_EQ(service.command({{"LNG", "us"}, {"VER", "1.0"}, {"UID", email}, {"CMD", "signup"}}),
              "!VAL OK\n");
    const std::string password = service.mailedPassword(email);
    // Each command gets "1" as its argument, so commands that take a record number or a file name
    // are checked past their argument too. getnewpwd is in the list as well.
    for (const char* command : {"getnewpwd", "viewfunds", "viewprices", "listmidi", "delmidi", "listaudio",
                                "delaudio", "getaudio"}) {
        EXPECT_EQ(codeOf(service.account("nobody@example.org", password, command, "1")), "1018") << command;
        EXPECT_EQ(codeOf(service.account(email, password + "x", command, "1")), "1019") << command;
        EXPECT_EQ(codeOf(service.account(email, password, command, "1")), "1020") << command;
    }
    EXPECT_EQ(codeOf(service.account(email, password + "x", "confirm")), "1019");
    EXPECT_EQ(service.account(email, password, "confirm"), "!VAL OK\n") << "an unconfirmed account confirms";
    EXPECT_EQ(service.account(email, password, "listmidi"), "!VAL 0\n");
}

// A NUL ("%00", or a NUL byte in an upload's field) would cut the value where it is read: a right
// password followed by one is not the right password, nor is an ID with one an account's.
TEST(ServiceAccount, UserIdsAndPasswordsWithANulAreRefused) {
    const std::string folder = makeTemporaryFolder("quarvel-nul");
    TServiceProcess service(folder, {"--workers", "0", "--guess-delay-ms", "0", "--guess-delay-max-ms", "0"});
    ASSERT_TRUE(service.running());
    const std::string email = "nul@example.org";
    const std::string password = service.newAccount(email);
    const std::string nul(1, '\0');
    struct TCase {
        std::string userId;
        std::string password;
        const char* code;
    };
    // Each case is tried on viewfunds and on an upload. A NUL at the start, end or middle of the
    // password gives 1019; one anywhere in the address gives 1018, as if no account matched.
    for (const TCase& check : std::vector<TCase>{{email, password + nul, "1019"},
                                                 {email, password + nul + "x", "1019"},
                                                 {email, nul + password, "1019"},
                                                 {email + nul, password, "1018"},
                                                 {email + nul + "x", password, "1018"},
                                                 {"nul" + nul + "@example.org", password, "1018"}}) {
        // The failure message gives the sizes, because the values themselves hold a NUL.
        EXPECT_EQ(codeOf(service.account(check.userId, check.password, "viewfunds")), check.code)
            << check.userId.size() << " " << check.password.size();
        EXPECT_EQ(codeOf(service.upload(check.userId, check.password, mp3Cbr, "a.MID", shortSong())),
                  check.code)
            << check.userId.size() << " " << check.password.size();
    }
    // The proper credentials still work afterwards. codeOf passes the !VAL reply through whole, so
    // only its prefix is checked.
    EXPECT_EQ(codeOf(service.account(email, password, "viewfunds")).rfind("!VAL ", 0), 0u);
    EXPECT_EQ(service.account(email, password, "listmidi"), "!VAL 0\n") << "no refused upload was stored";
}

// Checks --min-client-version. Every client request below it gets the same 1100 reply carrying the
// --upgrade-url, whatever its command.
TEST(ServiceAccount, OldClientsGetTheUpgradeAddress) {
    const std::string folder = makeTemporaryFolder("quarvel-version");
    TServiceProcess service(folder, {"--workers", "0", "--min-client-version", "1.1", "--upgrade-url",
                                     "http://upgrade.quarvel.test/client", "--test-payments"});
    ASSERT_TRUE(service.running());
    // The whole expected reply: code, two texts and the address, tab-separated, with a final
    // newline.
    const std::string expected =
        "!ERR 1100\tClient application too old\tPlease upgrade\thttp://upgrade.quarvel.test/client\n";
    EXPECT_EQ(service.command({{"LNG", "us"}, {"VER", "1.0"}, {"UID", "c@example.org"}, {"CMD", "signup"}}),
              expected);
    EXPECT_EQ(service.account("c@example.org", "x", "listmidi"), expected);
    EXPECT_EQ(service.command({{"LNG", "us"}, {"VER", "1.0"}, {"CMD", "nothing"}}), expected)
        << "an old client is told so whatever it asks";
    EXPECT_EQ(service.upload("c@example.org", "x", mp3Cbr, "a.MID", shortSong()), expected);
    // Version 1.1 meets the minimum, so the signup goes through.
    EXPECT_EQ(service.command({{"LNG", "us"}, {"VER", "1.1"}, {"UID", "c@example.org"}, {"CMD", "signup"}}),
              "!VAL OK\n");
    // "1.10" passes the version rule too. The request goes on to the password check and gets 1019
    // for the password "x".
    EXPECT_EQ(codeOf(service.account("c@example.org", "x", "listmidi", "", "1.10")), "1019");
    // The add-funds page is no client: it works whatever the client version rule.
    const std::string password = service.mailedPassword("c@example.org");
    // --test-payments enables the form. Adding 1 works for the account signed up at version 1.1.
    EXPECT_NE(service.postForm("/addfunds.html", "email=c%40example.org&password=" + password + "&amount=1")
                  .second.find("Added 1.00."),
              std::string::npos);
    // A dotted host in the upgrade address causes no warning.
    EXPECT_EQ(service.log().find("upgrade address"), std::string::npos) << service.log();

    // An address the client would not offer (no dot in the host) is served, with a warning.
    TServiceProcess local(
        makeTemporaryFolder("quarvel-version-local"),
        {"--workers", "0", "--min-client-version", "1.1", "--upgrade-url", "http://localhost:8000/client"});
    ASSERT_TRUE(local.running());
    // The warning line carries a 16-hex-digit node id before the program name.
    EXPECT_TRUE(std::regex_search(local.log(),
                                  std::regex(" warning node=[0-9a-f]{16} quarvel-service: clients will "
                                             "not offer the upgrade address http://localhost:8000/client")))
        << local.log();
}

// While the first service holds the folder, a second one on the same data folder, at port 0, must
// refuse and exit with status 1.
TEST(ServiceAccount, OneServicePerDataFolder) {
    const std::string folder = makeTemporaryFolder("quarvel-lock");
    TServiceProcess first(folder, {"--workers", "0"});
    ASSERT_TRUE(first.running());
    // "echo exit=$?" appends the second process's exit status to its captured output.
    const std::string secondLog =
        runCommand(std::string(QUARVEL_SERVICE_BINARY) + " --listen 127.0.0.1:0 --data " + folder +
                   " 2>&1; echo exit=$?");
    EXPECT_NE(secondLog.find("is in use by another quarvel-service"), std::string::npos) << secondLog;
    EXPECT_NE(secondLog.find("exit=1"), std::string::npos) << secondLog;
}

// Two accounts on one service. Nothing of the first account's records, audio or funds is visible
// or changeable through the second, and both may use the same file names.
TEST(ServiceAccount, AccountsSeeNothingOfEachOther) {
    const std::string folder = makeTemporaryFolder("quarvel-isolation");
    TServiceProcess service(folder);
    ASSERT_TRUE(service.running());
    const std::string ann = service.newAccount("ann@example.org");
    const std::string bob = service.newAccount("bob@example.org");
    ASSERT_EQ(service.upload("ann@example.org", ann, "WAV,352,22500,C,1", "mine.MID", shortSong(1)),
              "!VAL OK\n");
    service.waitForAudio("ann@example.org", ann, 1);

    EXPECT_EQ(service.account("bob@example.org", bob, "listaudio"), "!VAL 0\n");
    EXPECT_EQ(service.account("bob@example.org", bob, "listmidi"), "!VAL 0\n");
    EXPECT_EQ(codeOf(service.account("bob@example.org", bob, "getaudio", "mine.WAV")), "1033");
    EXPECT_EQ(codeOf(service.account("bob@example.org", bob, "delaudio", "mine.WAV")), "1035");
    // Record 1 exists, but it is the first account's, so the second account gets the
    // unknown-record code 1042. The owner's own delete gets 1044, because the record is already
    // rendered.
    EXPECT_EQ(codeOf(service.account("bob@example.org", bob, "delmidi", "1")), "1042");
    EXPECT_EQ(codeOf(service.account("ann@example.org", ann, "delmidi", "1")), "1044") << "already rendered";
    EXPECT_EQ(service.account("bob@example.org", bob, "viewfunds"), "!VAL 5.00\n");
    EXPECT_EQ(audioListing(service.account("ann@example.org", ann, "listaudio")).count("mine.WAV"), 1u);
    // Bob may use the same file name.
    EXPECT_EQ(service.upload("bob@example.org", bob, "WAV,352,22500,C,1", "mine.MID", shortSong(1)),
              "!VAL OK\n");
    service.waitForAudio("bob@example.org", bob, 1);
    // The first account's second mine.MID renders under a name its earlier audio already holds, so
    // it is stored as mine_2.WAV.
    ASSERT_EQ(service.upload("ann@example.org", ann, "WAV,352,22500,C,1", "mine.MID", shortSong(1)),
              "!VAL OK\n");
    const auto annFiles = audioListing(service.waitForAudio("ann@example.org", ann, 2));
    EXPECT_EQ(annFiles.count("mine_2.WAV"), 1u) << "a second render of a name gets a free one";
}

// Twelve uploads race on one account that has a demo credit of 0.30 and a flat upload fee of 0.10.
// Exactly 0.30 / 0.10 = 3 can be paid, so 3 are accepted and 9 refused with 1030, and the balance
// ends at 0.00, never below.
TEST(ServiceAccount, ConcurrentUploadsNeverOverdraw) {
    const std::string folder = makeTemporaryFolder("quarvel-concurrent");
    // --max-midi-files 100 keeps the count limit out of the way, so funds alone decide.
    TServiceProcess service(folder, {"--workers", "0", "--demo-credit", "0.30", "--upload-fee", "0.10+0",
                                     "--max-midi-files", "100"});
    ASSERT_TRUE(service.running());
    const std::string password = service.newAccount("cat@example.org");
    const std::string song = shortSong();
    std::atomic<int> accepted{0}, refused{0};
    std::vector<std::thread> threads;
    // Each thread uploads its own name, song0 to song11, so no refusal can be for a duplicate.
    for (int i = 0; i < 12; ++i)
        threads.emplace_back([&, i] {
            const std::string answer = service.upload("cat@example.org", password, mp3Cbr,
                                                      "song" + std::to_string(i) + ".MID", song);
            // Replies other than OK and 1030 are counted nowhere. They show up as accepted plus
            // refused falling short of 12.
            if (answer == "!VAL OK\n")
                ++accepted;
            else if (codeOf(answer) == "1030")
                ++refused;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(accepted, 3);
    EXPECT_EQ(refused, 9);
    EXPECT_EQ(service.account("cat@example.org", password, "viewfunds"), "!VAL 0.00\n");
    EXPECT_EQ(service.account("cat@example.org", password, "listmidi").rfind("!VAL 3\n", 0), 0u);
}

// Kills the service with SIGKILL while an upload body is half received. The earlier acknowledged
// upload and its fee must survive and the half upload must leave nothing. A finished render must
// also survive a later SIGKILL.
TEST(ServiceAccount, KillDuringUploadAndRenderLosesNothingAcknowledged) {
    const std::string folder = makeTemporaryFolder("quarvel-crash");
    const std::string song = shortSong(2);
    std::string password;
    {
        TServiceProcess service(folder, {"--workers", "0", "--max-midi-bytes", "200000"});
        ASSERT_TRUE(service.running());
        password = service.newAccount("dan@example.org");
        ASSERT_EQ(service.upload("dan@example.org", password, mp3Cbr, "kept.MID", song), "!VAL OK\n");

        // A second upload is cut off by kill -9 halfway through its body.
        std::string big = song;
        // 150000 bytes, under --max-midi-bytes 200000 for this run.
        big.resize(150000, '\0');
        const std::string boundary = "CrashBoundary0123456789abcdefghijklmnopq";
        const std::string body = multipartBody(boundary,
                                               {{"UID", "dan@example.org"},
                                                {"PWD", password},
                                                {"LNG", "us"},
                                                {"VER", "1.0"},
                                                {"CMD", "submitmidi"},
                                                {"PRM", mp3Cbr},
                                                {"FNM", "lost.MID"}},
                                               "BIN", "lost.MID", big);
        // The request is written by hand on a raw socket, so the test controls how much of the
        // body is sent before the kill.
        const std::string head = "POST /cgi-bin/wmn.pl HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                 "multipart/form-data; boundary=" +
                                 boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        const int socketHandle = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(service.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(socketHandle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Sends the head and half the body. The Content-Length promises the rest, so the service
        // keeps waiting for it.
        const std::string firstHalf = head + body.substr(0, body.size() / 2);
        ASSERT_EQ(::send(socketHandle, firstHalf.data(), firstHalf.size(), 0),
                  static_cast<ssize_t>(firstHalf.size()));
        // Waits up to 5 s (500 × 10 ms) for the partial body to appear in incoming.
        for (int i = 0; i < 500 && filesIn(folder + "/incoming") == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(filesIn(folder + "/incoming"), 1) << "the upload is streaming to disk";
        // The socket is closed only after the kill, so the service never sees the client leave.
        service.killHard();
        ::close(socketHandle);
    }
    {
        // Restarted without workers: kept.MID is still record 1, and incoming was emptied at
        // start-up. The 4.94 balance shows that only kept.MID's fee was taken.
        TServiceProcess service(folder, {"--workers", "0"});
        ASSERT_TRUE(service.running());
        EXPECT_EQ(service.account("dan@example.org", password, "listmidi").rfind("!VAL 1\n1\tkept.MID\t", 0),
                  0u);
        EXPECT_EQ(filesIn(folder + "/incoming"), 0) << "the half upload is gone";
        EXPECT_EQ(service.account("dan@example.org", password, "viewfunds"), "!VAL 4.94\n");
    }
    long long size = 0;
    {
        // Default workers render kept.MID. Its size is kept, and the service is killed right after
        // the file is listed.
        TServiceProcess service(folder, {});
        ASSERT_TRUE(service.running());
        size = audioListing(service.waitForAudio("dan@example.org", password, 1)).at("kept.MP3");
        service.killHard();
    }
    // A fourth run serves the file from the earlier run at the same size, and the rendered record
    // is gone from listmidi.
    TServiceProcess service(folder, {"--workers", "0"});
    ASSERT_TRUE(service.running());
    const std::string audio = service.account("dan@example.org", password, "getaudio", "kept.MP3");
    EXPECT_EQ(static_cast<long long>(audio.size()), size) << "a finished render survives kill -9";
    EXPECT_EQ(service.account("dan@example.org", password, "listmidi"), "!VAL 0\n");
}

TEST(ServiceAccount, PagesAndTestPayments) {
    const std::string folder = makeTemporaryFolder("quarvel-pages");
    TServiceProcess service(folder, {"--workers", "0", "--test-payments"});
    ASSERT_TRUE(service.running());
    // The home page lists the presets' labels and the 0.05 price.
    const auto [homeStatus, home] = service.get("/");
    EXPECT_EQ(homeStatus, 200);
    for (const char* text : {"Insane VBR stereo", "Lowest - mono", "FM - mono", "MIDI file upload", "0.05"})
        EXPECT_NE(home.find(text), std::string::npos) << text;
    const auto [formStatus, form] = service.get("/addfunds.html");
    EXPECT_EQ(formStatus, 200);
    EXPECT_NE(form.find("Test payment page."), std::string::npos);

    const std::string password = service.newAccount("eve@example.org");
    auto pay = [&](const std::string& secret, const std::string& amount) {
        return service
            .postForm("/addfunds.html", "email=eve%40example.org&password=" + secret + "&amount=" + amount)
            .second;
    };
    // A wrong password is told so. Negative amounts and amounts in exponent form are refused.
    EXPECT_NE(pay("wrong", "10.00").find("Wrong password."), std::string::npos);
    EXPECT_NE(pay(password, "-5").find("Please enter an amount"), std::string::npos);
    EXPECT_NE(pay(password, "1e3").find("Please enter an amount"), std::string::npos);
    // The 5.00 demo credit plus 12.5 gives 17.50, shown both on the page and through viewfunds.
    EXPECT_NE(pay(password, "12.5").find("Funds in account: 17.50"), std::string::npos);
    EXPECT_EQ(service.account("eve@example.org", password, "viewfunds"), "!VAL 17.50\n");
}

// Without --test-payments, the add-funds page has no form and names the --support-email, and
// posting to it changes nothing. Funds can only be added by running the binary with --credit.
TEST(ServiceAccount, FundsComeOnlyFromTheOperatorWithoutTestPayments) {
    const std::string folder = makeTemporaryFolder("quarvel-funds");
    TServiceProcess service(folder,
                            {"--workers", "0", "--demo-credit", "0", "--support-email", "pay@quarvel.test"});
    ASSERT_TRUE(service.running());
    const std::string password = service.newAccount("max@example.org");
    // With --demo-credit 0, a new account starts at 0.00 and the home page drops its "starts with"
    // text.
    EXPECT_EQ(service.account("max@example.org", password, "viewfunds"), "!VAL 0.00\n");
    EXPECT_EQ(service.get("/").second.find("starts with"), std::string::npos);

    const auto [formStatus, form] = service.get("/addfunds.html");
    EXPECT_EQ(formStatus, 200);
    EXPECT_EQ(form.find("<form"), std::string::npos);
    EXPECT_NE(form.find("Funds are added by its operator"), std::string::npos) << form;
    EXPECT_NE(form.find("pay@quarvel.test"), std::string::npos);
    const auto [postStatus, posted] =
        service.postForm("/addfunds.html", "email=max%40example.org&password=" + password + "&amount=100");
    EXPECT_EQ(postStatus, 200);
    // The post is answered with exactly the page a GET returns.
    EXPECT_EQ(posted, form);
    EXPECT_EQ(service.account("max@example.org", password, "viewfunds"), "!VAL 0.00\n");

    // The operator's credit works beside the running service, is logged, and the program exits.
    const std::string credit =
        std::string(QUARVEL_SERVICE_BINARY) + " --data " + folder +
        (testsUsePostgres() ? " --database '" + postgresDatabaseFor(folder) + "'" : "") + " --credit ";
    const std::string done = runCommand(credit + "MAX@example.org 12.50 2>&1; echo exit $?");
    EXPECT_NE(done.find("quarvel-service: operator credit of 12.50 to max@example.org; funds in account: "
                        "12.50\nexit 0\n"),
              std::string::npos)
        << done;
    EXPECT_EQ(service.account("max@example.org", password, "viewfunds"), "!VAL 12.50\n");
    // Refusals exit with 1 for an unknown address and with 2 for an amount that is negative, zero,
    // in exponent form or missing. None of them changes the balance.
    const std::pair<const char*, const char*> refused[] = {{"nobody@example.org 1.00", "1\n"},
                                                           {"max@example.org -1", "2\n"},
                                                           {"max@example.org 0", "2\n"},
                                                           {"max@example.org 1e3", "2\n"},
                                                           {"max@example.org", "2\n"}};
    for (const auto& [arguments, exitCode] : refused)
        EXPECT_EQ(runCommand(credit + arguments + " >/dev/null 2>&1; echo $?"), exitCode) << arguments;
    EXPECT_EQ(service.account("max@example.org", password, "viewfunds"), "!VAL 12.50\n");
}

// A render that fails refunds the upload fee, mails the user, drops the record and leaves no MIDI
// file.
TEST(ServiceAccount, FailedRenderRefundsTheUpload) {
    const std::string folder = makeTemporaryFolder("quarvel-refund");
    const std::string soundFont = folder + ".sf2";
    // The service is given its own copy of the sound font, so removing it after start-up leaves
    // the shared file alone.
    std::filesystem::copy_file("/usr/share/sounds/sf2/TimGM6mb.sf2", soundFont,
                               std::filesystem::copy_options::overwrite_existing);
    TServiceProcess service(folder, {"--soundfont", soundFont});
    ASSERT_TRUE(service.running());
    const std::string password = service.newAccount("fay@example.org");
    std::filesystem::remove(soundFont); // the worker loads it with its first job
    ASSERT_EQ(service.upload("fay@example.org", password, mp3Cbr, "doomed.MID", shortSong()), "!VAL OK\n");
    ASSERT_TRUE(waitForLog(service, "render of MIDI record 1 failed"));
    // back() takes the newest mail to the address, which comes after the password mail.
    const std::string mail = service.mailsTo("fay@example.org").back();
    EXPECT_NE(mail.find("Subject: Your MIDI file doomed.MID could not be converted\n"), std::string::npos)
        << mail;
    EXPECT_NE(mail.find("The upload fee has been refunded to your account."), std::string::npos) << mail;
    // The refund brings the funds back to the full 5.00 demo credit.
    EXPECT_EQ(service.account("fay@example.org", password, "viewfunds"), "!VAL 5.00\n");
    EXPECT_EQ(service.account("fay@example.org", password, "listmidi"), "!VAL 0\n");
    EXPECT_EQ(service.account("fay@example.org", password, "listaudio"), "!VAL 0\n");
    EXPECT_EQ(filesIn(folder + "/midi"), 0) << "no record names the failed job's MIDI file";
}

TEST(ServiceAccount, RenderInterruptedByKillOrStopIsDoneAfterRestart) {
    const std::string folder = makeTemporaryFolder("quarvel-rerender");
    std::string password;
    {
        TServiceProcess service(folder);
        ASSERT_TRUE(service.running());
        password = service.newAccount("gus@example.org");
        // Four minutes of music keep the worker busy long enough to be caught in the middle.
        ASSERT_EQ(
            service.upload("gus@example.org", password, "WAV,352,22500,C,1", "minutes.MID", shortSong(480)),
            "!VAL OK\n");
        // Kills as soon as the render starts. If the "rendered" line is already in the log, the
        // render finished before the kill and nothing was interrupted.
        ASSERT_TRUE(waitForLog(service, "rendering MIDI record 1"));
        service.killHard();
        EXPECT_EQ(service.log().find("rendered MIDI record 1"), std::string::npos) << "killed too late";
    }
    {
        // A normal stop does not wait for the render to end, nor counts it as failed.
        TServiceProcess service(folder);
        ASSERT_TRUE(service.running());
        // The restarted service takes up the interrupted job again on its own.
        ASSERT_TRUE(waitForLog(service, "rendering MIDI record 1"));
        const auto before = std::chrono::steady_clock::now();
        service.stop();
        // stop must return within 2 s, though the render has minutes of music left.
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
        const std::string log = service.log();
        EXPECT_NE(log.find("render of MIDI record 1 stopped by shutdown"), std::string::npos) << log;
        // Neither the earlier kill nor this stop may log any failure.
        EXPECT_EQ(log.find("failed"), std::string::npos) << log;
    }
    TServiceProcess service(folder);
    ASSERT_TRUE(service.running());
    const auto files = audioListing(service.waitForAudio("gus@example.org", password, 1));
    ASSERT_EQ(files.count("minutes.WAV"), 1u);
    // The WAV is at least 240 × 22500 × 2 = 10,800,000 bytes, so the third run rendered the whole
    // piece rather than keeping a cut-off part.
    EXPECT_GE(files.at("minutes.WAV"), 240LL * 22500 * 2);
    EXPECT_EQ(service.account("gus@example.org", password, "listmidi"), "!VAL 0\n");
    EXPECT_EQ(filesIn(folder + "/incoming"), 0);
}

TEST(ServiceAccount, RenderQueueIsFirstInFirstOut) {
    const std::string folder = makeTemporaryFolder("quarvel-fifo");
    std::string ann, bob;
    {
        // With no workers, the five uploads only queue.
        TServiceProcess service(folder, {"--workers", "0"});
        ASSERT_TRUE(service.running());
        ann = service.newAccount("ann@example.org");
        bob = service.newAccount("bob@example.org");
        // Records 1 to 5, the accounts taking turns; record 3 is deleted again.
        const std::vector<std::pair<std::string, std::string>> uploads = {{"bob@example.org", bob},
                                                                          {"ann@example.org", ann},
                                                                          {"bob@example.org", bob},
                                                                          {"ann@example.org", ann},
                                                                          {"bob@example.org", bob}};
        int index = 0;
        for (const auto& [email, password] : uploads)
            ASSERT_EQ(service.upload(email, password, "WAV,352,22500,C,1",
                                     "song" + std::to_string(++index) + ".MID", shortSong(1)),
                      "!VAL OK\n");
        // Record 3 was the second account's; deleting it leaves 1 and 5 for that account and 2 and
        // 4 for the other.
        ASSERT_EQ(service.account("bob@example.org", bob, "delmidi", "3"), "!VAL OK\n");
    }
    // One worker renders one job at a time, so the log's "rendering" lines give the queue's order.
    TServiceProcess service(folder, {"--workers", "1"});
    ASSERT_TRUE(service.running());
    service.waitForAudio("bob@example.org", bob, 2);
    service.waitForAudio("ann@example.org", ann, 2);
    std::vector<int> order;
    const std::string log = service.log();
    const std::regex rendering("rendering MIDI record ([0-9]+)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), rendering); it != std::sregex_iterator();
         ++it)
        order.push_back(std::stoi((*it)[1]));
    // The order is by record number, 1, 2, 4, 5, not grouped by account, and the deleted record 3
    // is never started.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 5})) << log;
}

// Kills (and power losses) leave no crash mark: however often a render is cut off that way, the
// job renders in the end, with one fee and no refund, and no attempt counted.
TEST(ServiceAccount, RenderCutOffByKillsStillRendersAndCountsNoAttempt) {
    const std::string folder = makeTemporaryFolder("quarvel-killloop");
    std::string password;
    {
        // Without workers the job only queues, and its fee is taken at once: 5.00 becomes 4.94.
        TServiceProcess service(folder, {"--workers", "0"});
        ASSERT_TRUE(service.running());
        password = service.newAccount("max@example.org");
        ASSERT_EQ(
            service.upload("max@example.org", password, "WAV,352,22500,C,1", "minutes.MID", shortSong(480)),
            "!VAL OK\n");
        ASSERT_EQ(service.account("max@example.org", password, "viewfunds"), "!VAL 4.94\n");
    }
    // Four runs, each killed once the render has started.
    for (int kill = 1; kill <= 4; ++kill) {
        TServiceProcess service(folder);
        ASSERT_TRUE(service.running());
        ASSERT_TRUE(waitForLog(service, "rendering MIDI record 1")) << service.log();
        service.killHard();
        ASSERT_EQ(service.log().find("rendered MIDI record 1"), std::string::npos) << "killed too late";
        // The first run found the job merely waiting. From the second run on, the job is still
        // marked as taken by the killed run before, and the log says it was put back.
        if (kill > 1) {
            EXPECT_NE(service.log().find("left by a renderer that is gone; back in the queue"),
                      std::string::npos)
                << service.log();
        }
    }
    TServiceProcess service(folder);
    ASSERT_TRUE(service.running());
    EXPECT_EQ(audioListing(service.waitForAudio("max@example.org", password, 1)).count("minutes.WAV"), 1u);
    EXPECT_EQ(service.log().find("failed"), std::string::npos) << service.log();
    EXPECT_EQ(service.account("max@example.org", password, "viewfunds"), "!VAL 4.94\n")
        << "one fee, no refund";
    // No attempt is counted; each of the four kills counts as an interruption instead.
    EXPECT_EQ(queryValue(folder, "SELECT attempts FROM midi WHERE id = 1"), "0");
    EXPECT_EQ(queryValue(folder, "SELECT interruptions FROM midi WHERE id = 1"), "4");
}

// A render that brings the process down leaves a crash mark; three marks fail the job with a
// refund. The other job of the queue renders meanwhile. A fault on the render worker's own
// thread marks its job, one on a helper thread every job being rendered (here the same one).
TEST(ServiceAccount, RenderThatCrashesTheServiceFailsAfterThreeCrashes) {
    // Two hooks, each expected to bring the hooked binary down with its own signal.
    const std::pair<const char*, int> hooks[] = {{"quarvel-test-hook:abort", SIGABRT},
                                                 {"quarvel-test-hook:segv", SIGSEGV}};
    for (const auto& [hook, signal] : hooks) {
        // SCOPED_TRACE labels every failure below with the hook being run.
        SCOPED_TRACE(hook);
        const std::string folder = makeTemporaryFolder("quarvel-crashloop");
        std::string password;
        std::string oneFeePaid; // the two files cost the same; the crashing file's fee comes back
        {
            TServiceProcess service(folder, {"--workers", "0"});
            ASSERT_TRUE(service.running());
            password = service.newAccount("max@example.org");
            // The hook text goes into the crashing file through shortSong. fine.MID is the same
            // song without it.
            ASSERT_EQ(service.upload("max@example.org", password, mp3Cbr, "crash.MID", shortSong(2, hook)),
                      "!VAL OK\n");
            // Read after the first upload only. Since both files cost the same, this also equals
            // what remains after both fees and one refund.
            oneFeePaid = service.account("max@example.org", password, "viewfunds");
            ASSERT_EQ(service.upload("max@example.org", password, mp3Cbr, "fine.MID", shortSong(2)),
                      "!VAL OK\n");
        }
        // Three runs of the hooked binary. Each must die by the hook's signal within 60 s while
        // rendering record 1, and none of them may already fail the job.
        for (int crash = 1; crash <= 3; ++crash) {
            TServiceProcess service(folder, {}, "127.0.0.1", {}, QUARVEL_HOOKED_SERVICE_BINARY);
            ASSERT_TRUE(service.running());
            const int status = service.waitForExit(60);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status << service.log();
            EXPECT_EQ(service.log().find("MIDI record 1 failed"), std::string::npos) << service.log();
        }
        TServiceProcess service(folder, {}, "127.0.0.1", {}, QUARVEL_HOOKED_SERVICE_BINARY);
        ASSERT_TRUE(service.running());
        // On the fourth start the three crash marks are found, and record 1 fails without another
        // render.
        ASSERT_TRUE(waitForLog(service, "MIDI record 1 failed")) << service.log();
        EXPECT_NE(service.log().find("brought the service down 3 times"), std::string::npos) << service.log();
        ASSERT_TRUE(waitForLog(service, "result mail of MIDI record 1 ")) << service.log();
        const auto mails = service.mailsTo("max@example.org");
        // Exactly one failure mail for crash.MID, though it crashed three times.
        EXPECT_EQ(std::count_if(mails.begin(), mails.end(),
                                [](const std::string& mail) {
                                    return mail.find("crash.MID could not be converted") != std::string::npos;
                                }),
                  1);
        EXPECT_EQ(audioListing(service.waitForAudio("max@example.org", password, 1)).count("fine.MP3"), 1u);
        EXPECT_EQ(service.account("max@example.org", password, "listmidi"), "!VAL 0\n");
        EXPECT_EQ(service.account("max@example.org", password, "viewfunds"), oneFeePaid);
        // attempts counts the crashes: 3 for the crashing record, 0 for the one that rendered.
        EXPECT_EQ(queryValue(folder, "SELECT attempts FROM midi WHERE id = 1"), "3");
        EXPECT_EQ(queryValue(folder, "SELECT attempts FROM midi WHERE id = 2"), "0");
    }
}

// A data file of the version before the counts and wait of jobs put back in the queue: its job,
// taken by a run that is gone after two interrupted renders (counted as attempts then), is taken
// again, its old attempts become interruptions, and it renders.
TEST(ServiceAccount, JobOfADataFileWithoutReturnCountsStillRenders) {
    const std::string folder = makeTemporaryFolder("quarvel-oldschema");
    std::string password;
    {
        TServiceProcess service(folder, {"--workers", "0"});
        ASSERT_TRUE(service.running());
        password = service.newAccount("old@example.org");
        ASSERT_EQ(service.upload("old@example.org", password, mp3Cbr, "old.MID", shortSong()), "!VAL OK\n");
    }
    // Turns the store back into an older layout. The three newer columns are dropped, and the job
    // is set to taken, with 2 attempts, by an owner that no longer runs. On PostgreSQL its lease
    // also ends an hour in the past.
    if (testsUsePostgres()) {
        ASSERT_TRUE(runPostgresSql(folder,
                                   "ALTER TABLE midi DROP COLUMN interruptions, DROP COLUMN returns, DROP "
                                   "COLUMN not_before; UPDATE midi SET state = 'taken', attempts = 2, "
                                   "lease_owner = 'gone', lease_until = now() - interval '1 hour'"));
    } else {
        // On SQLite, queryValue runs the statements. They return no row, so the result is ignored,
        // and the next query checks that the returns column is gone.
        queryValue(folder,
                   "ALTER TABLE midi DROP COLUMN interruptions; ALTER TABLE midi DROP COLUMN returns; "
                   "ALTER TABLE midi DROP COLUMN not_before; UPDATE midi SET state = 'taken', attempts = "
                   "2, run_id = 'gone'");
        ASSERT_EQ(queryValue(folder, "SELECT COUNT(*) FROM pragma_table_info('midi') WHERE name = 'returns'"),
                  "0");
    }
    TServiceProcess service(folder);
    ASSERT_TRUE(service.running());
    EXPECT_EQ(audioListing(service.waitForAudio("old@example.org", password, 1)).count("old.MP3"), 1u);
    // After the restart, the two old attempts count as interruptions, plus one for taking the job
    // back from the gone run: 2 + 1 = 3, with attempts at 0.
    EXPECT_EQ(queryValue(folder, "SELECT attempts FROM midi WHERE id = 1"), "0");
    EXPECT_EQ(queryValue(folder, "SELECT interruptions FROM midi WHERE id = 1"), "3");
    // Only the one upload fee was taken: 5.00 became 4.94.
    EXPECT_EQ(service.account("old@example.org", password, "viewfunds"), "!VAL 4.94\n");
}

// SIGTERM: the render stops at once and its job goes back to the queue uncounted; a download in
// progress gets the grace and is then cut (and not charged); the process ends within 5 s with
// status 0. The job renders after a restart.
TEST(ServiceAccount, StopEndsRenderAndDownloadWithinFiveSecondsAndTheJobRendersLater) {
    const std::string folder = makeTemporaryFolder("quarvel-stop");
    std::string password, funds;
    long long size = 0;
    {
        // A flat download fee of 0.10, so a charge for the cut download would show.
        TServiceProcess service(folder, {"--download-fee", "0.10+0"});
        ASSERT_TRUE(service.running());
        password = service.newAccount("sid@example.org");
        // 30 s of 48 kHz stereo PCM: far more than the socket buffers hold.
        ASSERT_EQ(
            service.upload("sid@example.org", password, "WAV,1500,48000,C,2", "long.MID", shortSong(60)),
            "!VAL OK\n");
        // The first upload renders fully. Its size is kept to compare with what the client
        // receives.
        size = audioListing(service.waitForAudio("sid@example.org", password, 1)).at("long.WAV");
        ASSERT_EQ(
            service.upload("sid@example.org", password, "WAV,352,22500,C,1", "minutes.MID", shortSong(480)),
            "!VAL OK\n");
        // The balance is read after both upload fees and before the download. The cut download
        // must leave it as it is.
        funds = service.account("sid@example.org", password, "viewfunds");
        // The second job is now rendering, so the stop below catches both a render and a download.
        ASSERT_TRUE(waitForLog(service, "rendering MIDI record 2"));

        const int socketHandle = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(service.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(socketHandle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string request =
            "GET /cgi-bin/wmn.pl?LNG=us&VER=1.0&UID=sid%40example.org&PWD=" + password +
            "&CMD=getaudio&FNM=long.WAV HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ASSERT_EQ(::send(socketHandle, request.data(), request.size(), 0),
                  static_cast<ssize_t>(request.size()));
        char buffer[65536];
        // The first read asks for at most 1024 bytes, only to learn that the body has begun.
        ASSERT_GT(::recv(socketHandle, buffer, 1024, 0), 0) << "the download started";

        const auto before = std::chrono::steady_clock::now();
        // stop must finish within 5 s, even while a download is still being written out.
        service.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
        long long received = 1024;
        // Drains whatever the service sent before cutting the connection. recv returns 0 or -1
        // once the connection is closed.
        for (ssize_t got; (got = ::recv(socketHandle, buffer, sizeof buffer, 0)) > 0;)
            received += got;
        ::close(socketHandle);
        EXPECT_LT(received, size) << "the download was cut when the grace ended";
        const std::string log = service.log();
        EXPECT_NE(log.find("render of MIDI record 2 stopped by shutdown"), std::string::npos) << log;
        EXPECT_EQ(log.find("failed"), std::string::npos) << log;
    }
    // After the stop, record 2 is waiting again, with neither an attempt nor an interruption
    // counted.
    EXPECT_EQ(queryValue(folder, "SELECT state FROM midi WHERE id = 2"), "waiting");
    EXPECT_EQ(queryValue(folder, "SELECT attempts + interruptions FROM midi WHERE id = 2"), "0");
    TServiceProcess service(folder);
    ASSERT_TRUE(service.running());
    // The restart renders record 2, giving the account its second audio file.
    EXPECT_EQ(audioListing(service.waitForAudio("sid@example.org", password, 2)).count("minutes.WAV"), 1u);
    EXPECT_EQ(service.account("sid@example.org", password, "viewfunds"), funds) << "the cut download is free";
}

TEST(ServiceAccount, ConfiguredSendmailGetsTheMailToo) {
    const std::string folder = makeTemporaryFolder("quarvel-sendmail");
    const std::string script = folder + "/fake-sendmail";
    {
        std::ofstream file(script);
        // A shell script in place of sendmail. It writes its arguments to sendmail-args and the
        // mail it reads on stdin to sent.eml.
        file << "#!/bin/sh\necho \"$@\" > '" << folder << "/sendmail-args'\ncat > '" << folder
             << "/sent.eml'\n";
    }
    // owner_all gives the owner read, write and execute, so the service can run the script.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    TServiceProcess service(folder, {"--workers", "0", "--sendmail", script});
    ASSERT_TRUE(service.running());
    ASSERT_EQ(service.command({{"LNG", "us"}, {"VER", "1.0"}, {"UID", "hal@example.org"}, {"CMD", "signup"}}),
              "!VAL OK\n");
    const std::string sent = readWholeFile(folder + "/sent.eml");
    // The piped mail starts with the To header, then Subject.
    EXPECT_EQ(sent.rfind("To: hal@example.org\nSubject: ", 0), 0u) << sent;
    // The password in the piped mail is the same one the outbox copy holds.
    EXPECT_NE(sent.find("\nPassword: " + service.mailedPassword("hal@example.org") + "\n"),
              std::string::npos);
    // The service calls sendmail with "-t -i"; echo adds the newline.
    EXPECT_EQ(readWholeFile(folder + "/sendmail-args"), "-t -i\n");
    // The log names the script, next to the outbox, as a place the mail went.
    EXPECT_NE(service.log().find("and " + script), std::string::npos) << service.log();
}

TEST(ServiceAccount, CrashBeforeThePasswordMailLeavesAWayIn) {
    const std::string folder = makeTemporaryFolder("quarvel-mailcrash");
    // A sendmail that brings the service down while the account exists and its mail is underway.
    const std::string script = folder + ".crash-sendmail";
    {
        std::ofstream file(script);
        // The script climbs from its parent through /proc until it reaches the process named
        // quarvel-service, then sends it SIGKILL. The service thus dies after the account exists
        // but before the mail is handed over.
        file << "#!/bin/sh\np=$PPID\nwhile [ \"$(cat /proc/$p/comm)\" != quarvel-service ]; do\n"
                "  p=$(cut -d' ' -f4 /proc/$p/stat)\ndone\nkill -9 $p\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    auto signup = [](const TServiceProcess& service) {
        return service.command(
            {{"LNG", "us"}, {"VER", "1.0"}, {"UID", "kim@example.org"}, {"CMD", "signup"}});
    };
    {
        TServiceProcess service(folder, {"--workers", "0", "--sendmail", script});
        ASSERT_TRUE(service.running());
        // The service dies before answering, so the reply is empty.
        EXPECT_EQ(signup(service), "");
        service.killHard();
    }
    std::filesystem::remove(script);
    // A half-written mail file of the kind a crash leaves in the outbox. The restarted service
    // must remove it at start-up.
    std::ofstream(folder + "/outbox/1-cut.eml.part") << "To: kim@example.org\nSubject: x\n\nPassword: abc";
    TServiceProcess service(folder, {"--workers", "0"});
    ASSERT_TRUE(service.running());
    EXPECT_FALSE(std::filesystem::exists(folder + "/outbox/1-cut.eml.part")) << "no partial mail survives";
    const std::string lost = service.mailedPassword("kim@example.org");
    // The address exists from the killed run but was never confirmed. Signing up again is allowed
    // and mails a password different from the one found before.
    EXPECT_EQ(signup(service), "!VAL OK\n") << "signing up again mails a new password";
    const std::string password = service.mailedPassword("kim@example.org");
    ASSERT_FALSE(password.empty());
    EXPECT_NE(password, lost);
    EXPECT_EQ(service.account("kim@example.org", password, "confirm"), "!VAL OK\n");
    // Only one demo credit: the repeated signup added none.
    EXPECT_EQ(service.account("kim@example.org", password, "viewfunds"), "!VAL 5.00\n") << "one demo credit";
    EXPECT_EQ(codeOf(signup(service)), "1010") << "a confirmed address stays taken";
    auto signupLou = [&] {
        return service.command(
            {{"LNG", "us"}, {"VER", "1.0"}, {"UID", "lou@example.org"}, {"CMD", "signup"}});
    };
    EXPECT_EQ(signupLou(), "!VAL OK\n");
    // Once its mail went out, the address is refused a second signup even before confirmation.
    EXPECT_EQ(codeOf(signupLou()), "1010") << "an address whose mail went out stays taken";
}

namespace {

// Reports whether this user can create a user and mount namespace with unshare -rm. The full-disk
// tests are skipped otherwise.
bool mountNamespacesWork() {
    return runCommand("unshare -rm true 2>&1 && echo yes") == "yes\n";
}

// The data folder on a small disk of its own, mounted in the service's own namespace.
std::vector<std::string> onSmallDisk(const std::string& folder) {
    // A command prefix. In a new user and mount namespace, sh mounts a 6 MB tmpfs over the folder,
    // passed as $0, then execs the arguments that follow the folder. The small disk is mounted
    // only inside that namespace.
    return {"unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=6m tmpfs \"$0\" && exec \"$@\"", folder};
}

// Fills the service's disk; the file that fills it.
std::string fillDisk(const TServiceProcess& service) {
    // The filler goes into the folder that serviceDataFolder reports, rather than the test's
    // folder, so that it lands on the service's small disk.
    const std::string filler = service.serviceDataFolder() + "/filler";
    std::ofstream file(filler, std::ios::binary);
    const std::string block(65536, 'x');
    // Writes 64 KiB blocks until a write or a flush fails, which means the disk is full. The file
    // is left in place for the caller to remove or shrink.
    while (file.write(block.data(), block.size()) && file.flush()) {
    }
    return filler;
}

} // namespace

TEST(ServiceAccount, DeletesWorkOnAFullDiskAndUploadsComeBackWithRoom) {
    if (!mountNamespacesWork())
        GTEST_SKIP() << "no mount namespaces on this machine";
    const std::string folder = makeTemporaryFolder("quarvel-fulldisk");
    // Both fees are zero, so money plays no part in what the full disk refuses.
    TServiceProcess service(folder, {"--upload-fee", "0+0", "--download-fee", "0+0"}, "127.0.0.1",
                            onSmallDisk(folder));
    ASSERT_TRUE(service.running());
    const std::string password = service.newAccount("ned@example.org");
    for (const char* name : {"a.MID", "b.MID"})
        ASSERT_EQ(service.upload("ned@example.org", password, mp3Cbr, name, shortSong(1)), "!VAL OK\n");
    service.waitForAudio("ned@example.org", password, 2);

    const std::string filler = fillDisk(service);
    // More than 1 MB went into the filler, so the disk had room before and is full now.
    ASSERT_GT(std::filesystem::file_size(filler), 1000000u);
    // On a full disk, uploads are refused with 1005, yet deletes still succeed.
    EXPECT_EQ(codeOf(service.upload("ned@example.org", password, mp3Cbr, "c.MID", shortSong(1))), "1005");
    EXPECT_EQ(service.account("ned@example.org", password, "delaudio", "a.MP3"), "!VAL OK\n")
        << "users can free space on a full disk";
    EXPECT_EQ(audioListing(service.account("ned@example.org", password, "listaudio")).count("a.MP3"), 0u);

    std::filesystem::remove(filler);
    EXPECT_EQ(service.upload("ned@example.org", password, mp3Cbr, "d.MID", shortSong(1)), "!VAL OK\n")
        << "uploads work again once there is room";
    // Two audio files again: b.MP3 and the newly rendered d.
    service.waitForAudio("ned@example.org", password, 2);
    EXPECT_EQ(service.account("ned@example.org", password, "delaudio", "b.MP3"), "!VAL OK\n");
}

// A file delivered on a full disk is charged: the charge may use the room kept for deletes.
TEST(ServiceAccount, DownloadOnAFullDiskIsCharged) {
    if (!mountNamespacesWork())
        GTEST_SKIP() << "no mount namespaces on this machine";
    const std::string folder = makeTemporaryFolder("quarvel-fulldisk-download");
    TServiceProcess service(folder, {"--upload-fee", "0+0", "--download-fee", "0.10+0"}, "127.0.0.1",
                            onSmallDisk(folder));
    ASSERT_TRUE(service.running());
    const std::string password = service.newAccount("oda@example.org");
    ASSERT_EQ(service.upload("oda@example.org", password, mp3Cbr, "a.MID", shortSong(1)), "!VAL OK\n");
    const auto listing = audioListing(service.waitForAudio("oda@example.org", password, 1));
    ASSERT_EQ(listing.count("a.MP3"), 1u);

    // The disk is filled after the render. The download that follows must still be delivered whole
    // and charged 0.10, taking 5.00 to 4.90.
    ASSERT_GT(std::filesystem::file_size(fillDisk(service)), 1000000u);
    EXPECT_EQ(
        static_cast<long long>(service.account("oda@example.org", password, "getaudio", "a.MP3").size()),
        listing.at("a.MP3"));
    EXPECT_EQ(service.settledFunds("oda@example.org", password, "!VAL 4.90\n"), "!VAL 4.90\n");
    EXPECT_EQ(service.log().find("could not charge"), std::string::npos) << service.log();
    // On PostgreSQL the ledger is not on the data folder's disk.
    if (!testsUsePostgres()) {
        // On SQLite the ledger shares the full disk, so the charge is booked in the room the
        // service keeps back for deletes, and the log says so.
        EXPECT_NE(service.log().find("the room kept for deletes is used"), std::string::npos)
            << "the disk was full for the charge";
    }
}

// A render that runs out of room is not the song's fault: its job goes back to the queue and
// renders once there is room again, with one fee and no refund.
TEST(ServiceAccount, RenderOnAFullDiskWaitsForRoom) {
    if (!mountNamespacesWork())
        GTEST_SKIP() << "no mount namespaces on this machine";
    const std::string folder = makeTemporaryFolder("quarvel-fulldisk-render");
    // A flat upload fee of 0.10, so one fee and no refund leaves 4.90.
    TServiceProcess service(folder, {"--upload-fee", "0.10+0"}, "127.0.0.1", onSmallDisk(folder));
    ASSERT_TRUE(service.running());
    const std::string password = service.newAccount("pia@example.org");
    const std::string filler = fillDisk(service);
    // Room for the upload and its record, not for 10 s of 48 kHz stereo PCM (1.9 MB).
    std::filesystem::resize_file(filler, std::filesystem::file_size(filler) - 512 * 1024);
    ASSERT_EQ(service.upload("pia@example.org", password, "WAV,1500,48000,C,2", "song.MID", shortSong(20)),
              "!VAL OK\n");
    // The render runs out of room, and its job goes back to the queue without an attempt being
    // counted.
    ASSERT_TRUE(waitForLog(service, "MIDI record 1 back in the queue")) << service.log();
    EXPECT_NE(service.log().find("No space left on device; not counted as an attempt"), std::string::npos)
        << service.log();
    // Removing the filler frees the disk, and the queued job renders with no further help.
    std::filesystem::remove(filler);
    EXPECT_EQ(audioListing(service.waitForAudio("pia@example.org", password, 1)).count("song.WAV"), 1u);
    EXPECT_EQ(service.log().find("failed"), std::string::npos) << service.log();
    EXPECT_EQ(service.account("pia@example.org", password, "viewfunds"), "!VAL 4.90\n");
    EXPECT_EQ(filesIn(service.serviceDataFolder() + "/incoming"), 0);
    // The requeue is counted in the metrics under the cause disk_full.
    const std::string metrics = service.get("/metrics").second;
    EXPECT_NE(metrics.find("\nquarvel_jobs_requeued_total{cause=\"disk_full\"} "), std::string::npos)
        << metrics;
}

TEST(ServiceAccount, UndeliverablePasswordMailChangesNoPassword) {
    const std::string folder = makeTemporaryFolder("quarvel-nomail");
    TServiceProcess service(folder, {"--workers", "0"});
    ASSERT_TRUE(service.running());
    const std::string password = service.newAccount("ivy@example.org");
    auto signup = [&](const std::string& email) {
        return service.command({{"LNG", "us"}, {"VER", "1.0"}, {"UID", email}, {"CMD", "signup"}});
    };

    // A file where the outbox folder belongs: no mail can be written (whoever runs the test).
    std::filesystem::remove_all(folder + "/outbox");
    // A plain file where the outbox folder belongs makes every mail write fail, whatever the
    // user's permissions.
    std::ofstream(folder + "/outbox") << "not a folder";
    // Both signup and getnewpwd get 1005 when the mail cannot be written. The signup leaves no
    // account, and the old password keeps working.
    EXPECT_EQ(codeOf(signup("joe@example.org")), "1005");
    EXPECT_EQ(codeOf(service.account("ivy@example.org", password, "getnewpwd")), "1005");
    EXPECT_EQ(service.account("ivy@example.org", password, "viewfunds"), "!VAL 5.00\n")
        << "the old password still works";
    EXPECT_EQ(codeOf(service.account("joe@example.org", "x", "confirm")), "1018") << "no half account";

    std::filesystem::remove(folder + "/outbox");
    std::filesystem::create_directory(folder + "/outbox");
    // With the folder back, the same address signs up normally, and only one demo credit is given.
    EXPECT_EQ(signup("joe@example.org"), "!VAL OK\n") << "the address can sign up again";
    const std::string joe = service.mailedPassword("joe@example.org");
    ASSERT_FALSE(joe.empty());
    EXPECT_EQ(service.account("joe@example.org", joe, "confirm"), "!VAL OK\n");
    EXPECT_EQ(service.account("joe@example.org", joe, "viewfunds"), "!VAL 5.00\n") << "one demo credit";
    EXPECT_EQ(service.account("ivy@example.org", password, "getnewpwd"), "!VAL OK\n");
    const std::string changed = service.mailedPassword("ivy@example.org");
    EXPECT_NE(changed, password);
    EXPECT_EQ(service.account("ivy@example.org", changed, "viewfunds"), "!VAL 5.00\n");
    EXPECT_EQ(codeOf(service.account("ivy@example.org", password, "viewfunds")), "1019");
}

TEST(ServiceAccount, ConcurrentDownloadsNeverOverdraw) {
    const std::string folder = makeTemporaryFolder("quarvel-downloads");
    TServiceProcess service(folder,
                            {"--demo-credit", "0.25", "--upload-fee", "0+0", "--download-fee", "0.10+0"});
    ASSERT_TRUE(service.running());
    const std::string password = service.newAccount("ida@example.org");
    const std::vector<std::string> tunes = {"a", "b", "c"};
    for (const std::string& tune : tunes)
        ASSERT_EQ(
            service.upload("ida@example.org", password, "MP3,56,44100,C,1", tune + ".MID", shortSong(1)),
            "!VAL OK\n");
    const auto sizes = audioListing(service.waitForAudio("ida@example.org", password, 3));
    // Three files at 0.10 each and 0.25 to spend: two files can be had, whatever runs alongside.
    std::mutex deliveredMutex;
    std::set<std::string> delivered;
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    // Nine threads, three for each file (i % 3).
    for (int i = 0; i < 9; ++i)
        threads.emplace_back([&, i] {
            const std::string name = tunes[i % 3] + ".MP3";
            const std::string answer = service.account("ida@example.org", password, "getaudio", name);
            // A request counts as a delivery only if the body has the file's listed size and is no
            // error reply.
            if (static_cast<long long>(answer.size()) == sizes.at(name) && answer.rfind("!ERR", 0) != 0) {
                std::lock_guard lock(deliveredMutex);
                delivered.insert(name);
            } else if (codeOf(answer) == "1030")
                ++refused;
        });
    for (std::thread& thread : threads)
        thread.join();
    // Two distinct files were paid for: 2 × 0.10 = 0.20 of the 0.25. The third would cost more
    // than the 0.05 left.
    EXPECT_EQ(delivered.size(), 2u);
    // The three requests for the unpaid file are all refused. Requests for an already paid file
    // may be served again.
    EXPECT_GE(refused, 3);
    // 0.25 - 0.20 = 0.05 is left.
    EXPECT_EQ(service.settledFunds("ida@example.org", password, "!VAL 0.05\n"), "!VAL 0.05\n");

    setBalance(folder, "ida@example.org", -1);
    // A negative balance refuses even a file that was already paid for, with 1029.
    EXPECT_EQ(codeOf(service.account("ida@example.org", password, "getaudio", *delivered.begin())), "1029");
    EXPECT_EQ(service.account("ida@example.org", password, "viewfunds"), "!VAL -0.01\n");
}

TEST(ServiceAccount, DownloadIsChargedOnceWhenItsLastByteWentOut) {
    const std::string folder = makeTemporaryFolder("quarvel-delivered");
    TServiceProcess service(folder, {"--upload-fee", "0+0", "--download-fee", "0.10+0"});
    ASSERT_TRUE(service.running());
    const std::string password = service.newAccount("joy@example.org");
    // 30 s of 48 kHz stereo PCM: several MB, far more than the socket buffers hold.
    ASSERT_EQ(service.upload("joy@example.org", password, "WAV,1500,48000,C,2", "long.MID", shortSong(60)),
              "!VAL OK\n");
    const long long size = audioListing(service.waitForAudio("joy@example.org", password, 1)).at("long.WAV");
    // Over 4 MB, so the service is still sending when the client leaves.
    ASSERT_GT(size, 4000000);

    // A client that takes the first 64 KB and goes away.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int socketHandle = ::socket(AF_INET, SOCK_STREAM, 0);
        // A small receive buffer keeps the kernel from taking in much more than the client reads,
        // so the service cannot finish writing before the close.
        const int small = 8192;
        ::setsockopt(socketHandle, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(service.port()));
        ::inet_pton(AF_INET, service.address().c_str(), &address.sin_addr);
        ASSERT_EQ(::connect(socketHandle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string request =
            "GET /cgi-bin/wmn.pl?LNG=us&VER=1.0&UID=joy%40example.org&PWD=" + password +
            "&CMD=getaudio&FNM=long.WAV HTTP/1.1\r\nHost: x\r\n\r\n";
        // MSG_NOSIGNAL keeps a reset connection from raising SIGPIPE in the test process.
        ASSERT_EQ(::send(socketHandle, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        std::size_t received = 0;
        char buffer[4096];
        ssize_t count;
        // Reads until at least 65536 bytes have arrived, then closes with the rest unsent.
        while (received < 65536 && (count = ::recv(socketHandle, buffer, sizeof buffer, 0)) > 0)
            received += static_cast<std::size_t>(count);
        EXPECT_GE(received, 65536u);
        ::close(socketHandle);
    }
    EXPECT_EQ(service.account("joy@example.org", password, "viewfunds"), "!VAL 5.00\n")
        << "broken downloads cost nothing";

    EXPECT_EQ(
        static_cast<long long>(service.account("joy@example.org", password, "getaudio", "long.WAV").size()),
        size);
    // The full download costs 0.10 once: 5.00 becomes 4.90.
    EXPECT_EQ(service.settledFunds("joy@example.org", password, "!VAL 4.90\n"), "!VAL 4.90\n");
    EXPECT_EQ(
        static_cast<long long>(service.account("joy@example.org", password, "getaudio", "long.WAV").size()),
        size);
    EXPECT_EQ(service.account("joy@example.org", password, "viewfunds"), "!VAL 4.90\n")
        << "a file once paid for downloads again for free";
}
