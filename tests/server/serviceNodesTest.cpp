// quarvel-service on several nodes sharing one PostgreSQL database and one file store: http
// nodes that answer requests, render nodes that take jobs under leases. Always on PostgreSQL.

#include "tests/server/serviceNodes.h"
#include "server/database/postgresDatabase.h"
#include "tests/server/postgresCluster.h"
#include "tests/server/s3Server.h"
#include "tests/server/serviceHarness.h"
#include "tests/server/serviceTestSongs.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

namespace {

const std::string mp3Cbr = "MP3,128,44100,C,2";
// Four minutes of music: a render long enough to be caught in the middle.
const std::string longWav = "WAV,352,22500,C,1";

std::string codeOf(const std::string& response) {
    return response.rfind("!ERR ", 0) == 0 ? response.substr(5, 4) : response;
}

bool waitForLog(const TServiceProcess& service, const std::string& text, int seconds = 30) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (service.log().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The credentials every S3 tool reads; the test server takes any.
void useTestCredentials() {
    ::setenv("AWS_ACCESS_KEY_ID", "S3RVER", 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", "S3RVER", 1);
    ::setenv("AWS_REGION", "us-east-1", 1);
}

} // namespace

// Sign-up, confirmation, uploads, renders, lists, download and delete, through both http nodes;
// files in a shared folder, then in an S3 bucket.
void accountAndFilesThroughEitherHttpNode(const TS3Server* bucket) {
    TNodes nodes({}, bucket);
    auto first = nodes.start("http");
    auto second = nodes.start("http");
    auto renderA = nodes.start("render");
    auto renderB = nodes.start("render");
    ASSERT_TRUE(first->running() && second->running() && renderA->running() && renderB->running());

    ASSERT_EQ(first->command({{"LNG", "us"}, {"VER", "1.0"}, {"UID", "ann@example.org"}, {"CMD", "signup"}}),
              "!VAL OK\n");
    const std::string password = first->mailedPassword("ann@example.org");
    ASSERT_FALSE(password.empty());
    EXPECT_EQ(second->account("ann@example.org", password, "confirm"), "!VAL OK\n");
    EXPECT_EQ(codeOf(second->command(
                  {{"LNG", "us"}, {"VER", "1.0"}, {"UID", "ann@example.org"}, {"CMD", "signup"}})),
              "1010");

    for (const char* name : {"one.MID", "two.MID", "three.MID"})
        ASSERT_EQ(first->upload("ann@example.org", password, mp3Cbr, name, shortSong()), "!VAL OK\n");
    const auto listing = audioListing(second->waitForAudio("ann@example.org", password, 3));
    ASSERT_EQ(listing.size(), 3u);
    EXPECT_EQ(second->account("ann@example.org", password, "listmidi"), "!VAL 0\n");
    // Both render nodes took jobs from the one queue (each render is logged by its node).
    const int byA = renderA->log().find("rendered MIDI record") != std::string::npos;
    const int byB = renderB->log().find("rendered MIDI record") != std::string::npos;
    EXPECT_GE(byA + byB, 1);

    const std::string downloaded = first->account("ann@example.org", password, "getaudio", "one.MP3");
    EXPECT_EQ(static_cast<long long>(downloaded.size()), listing.at("one.MP3"));
    EXPECT_EQ(second->account("ann@example.org", password, "delaudio", "two.MP3"), "!VAL OK\n");
    EXPECT_EQ(audioListing(first->account("ann@example.org", password, "listaudio")).count("two.MP3"), 0u);
    EXPECT_EQ(nodes.query("SELECT COUNT(*) FROM audio"), "2");
    if (bucket) {
        EXPECT_EQ(bucket->keys("audio/").size(), 2u);
        EXPECT_EQ(bucket->keys("midi/").size(), 0u) << "rendered MIDI files are removed";
        EXPECT_EQ(filesIn(nodes.shared + "/node1/incoming") + filesIn(nodes.shared + "/node3/incoming") +
                      filesIn(nodes.shared + "/node4/incoming"),
                  0)
            << "no local copies stay";
    }
}

TEST(ServiceNodes, AccountAndFilesThroughEitherHttpNode) {
    accountAndFilesThroughEitherHttpNode(nullptr);
}

TEST(ServiceNodes, AccountAndFilesThroughEitherHttpNodeWithAnS3Store) {
    useTestCredentials();
    TS3Server bucket;
    ASSERT_TRUE(bucket.running());
    accountAndFilesThroughEitherHttpNode(&bucket);
}

// The sweep at start removes objects no record names; on one machine (SQLite) whatever their age.
TEST(ServiceNodes, SweepRemovesObjectsNoRecordNames) {
    useTestCredentials();
    TS3Server bucket;
    ASSERT_TRUE(bucket.running());
    const std::string folder = makeTemporaryFolder("quarvel-sweep");
    std::string password;
    {
        TServiceProcess service(folder, {"--database", "sqlite", "--storage", bucket.storage()});
        ASSERT_TRUE(service.running()) << service.log();
        password = service.newAccount("eve@example.org");
        ASSERT_EQ(service.upload("eve@example.org", password, mp3Cbr, "kept.MID", shortSong()), "!VAL OK\n");
        service.waitForAudio("eve@example.org", password, 1);
    }
    ASSERT_TRUE(bucket.put("audio/stray.audio", "left by an upload whose record never committed"));
    ASSERT_TRUE(bucket.put("midi/stray.mid", "MThd"));
    TServiceProcess service(folder, {"--database", "sqlite", "--storage", bucket.storage()});
    ASSERT_TRUE(service.running());
    EXPECT_EQ(bucket.keys("midi/").size(), 0u);
    ASSERT_EQ(bucket.keys("audio/").size(), 1u);
    EXPECT_NE(bucket.keys("audio/")[0], "audio/stray.audio");
    const auto listing = audioListing(service.account("eve@example.org", password, "listaudio"));
    ASSERT_EQ(listing.count("kept.MP3"), 1u);
    EXPECT_EQ(
        static_cast<long long>(service.account("eve@example.org", password, "getaudio", "kept.MP3").size()),
        listing.at("kept.MP3"))
        << "downloads stream from the store";
}

// Stray files in a store: one written long ago, one just now (as an upload whose record is
// being committed), in a folder store or an S3 bucket.
class TStrays {
public:
    TStrays(const std::string& midiFolder, const TS3Server* bucket)
        : midiFolder(midiFolder), bucket(bucket) {}

    void put(const std::string& name, long long secondsAgo) const {
        const long long now = static_cast<long long>(std::time(nullptr));
        if (bucket) {
            ASSERT_TRUE(bucket->put("midi/" + name, "MThd"));
            ASSERT_TRUE(bucket->setWritten("midi/" + name, now - secondsAgo));
            return;
        }
        std::ofstream(midiFolder + "/" + name) << "MThd";
        std::filesystem::last_write_time(midiFolder + "/" + name,
                                         std::filesystem::file_time_type::clock::now() -
                                             std::chrono::seconds(secondsAgo));
    }
    bool present(const std::string& name) const {
        if (bucket) {
            const auto keys = bucket->keys("midi/");
            return std::find(keys.begin(), keys.end(), "midi/" + name) != keys.end();
        }
        return std::filesystem::exists(midiFolder + "/" + name);
    }

private:
    std::string midiFolder;
    const TS3Server* bucket;
};

// The sweep runs again and again while the service serves, not only at its start, and leaves
// files younger than its minimum age (default an hour) even on one machine: such a file may be
// an upload whose record is being committed. Its log line names what it removed.
TEST(ServiceNodes, PeriodicSweepRemovesOldStraysAndKeepsYoungOnes) {
    useTestCredentials();
    TS3Server bucket;
    ASSERT_TRUE(bucket.running());
    for (const TS3Server* store :
         {static_cast<const TS3Server*>(nullptr), static_cast<const TS3Server*>(&bucket)}) {
        const std::string what = store ? "S3" : "folder";
        const std::string folder = makeTemporaryFolder("quarvel-periodic-sweep");
        std::vector<std::string> arguments = {"--database", "sqlite", "--sweep-seconds", "1"};
        if (store)
            arguments.insert(arguments.end(), {"--storage", store->storage()});
        TServiceProcess service(folder, arguments);
        ASSERT_TRUE(service.running()) << service.log();
        const std::string password = service.newAccount("liv@example.org");
        ASSERT_EQ(service.upload("liv@example.org", password, mp3Cbr, "kept.MID", shortSong()), "!VAL OK\n");
        service.waitForAudio("liv@example.org", password, 1);
        const TStrays strays(folder + "/midi", store);
        strays.put("old-" + what + ".mid", 7200);
        strays.put("young-" + what + ".mid", 5);
        ASSERT_TRUE(waitForLog(service, "1 MIDI files removed (old-" + what + ".mid)")) << service.log();
        EXPECT_FALSE(strays.present("old-" + what + ".mid")) << what;
        EXPECT_TRUE(strays.present("young-" + what + ".mid")) << what;
        EXPECT_NE(service.log().find("0 audio files removed"), std::string::npos) << what;
        EXPECT_EQ(static_cast<long long>(
                      service.account("liv@example.org", password, "getaudio", "kept.MP3").size()),
                  audioListing(service.account("liv@example.org", password, "listaudio")).at("kept.MP3"))
            << what << ": a file with a record stays";
    }
}

// Nodes sharing the files take turns: while one sweeps (here: the test holds the turn), the
// others skip theirs and say so; once the turn is free, one of them sweeps.
TEST(ServiceNodes, NodesSweepOneAtATime) {
    TNodes nodes({"--sweep-seconds", "1", "--sweep-min-age-seconds", "60"});
    TPostgresDatabase database(postgresDatabaseFor(nodes.shared), nodes.shared + "/test-node-id", 1);
    std::string error;
    ASSERT_TRUE(database.open(error)) << error;
    auto turn = database.takeSweepTurn();
    ASSERT_TRUE(turn);
    EXPECT_FALSE(database.takeSweepTurn()) << "one turn at a time";
    auto http = nodes.start("http");
    auto render = nodes.start("render");
    const TStrays strays(nodes.shared + "/files/midi", nullptr);
    strays.put("stray.mid", 7200);
    ASSERT_TRUE(waitForLog(*http, "sweep of the stored files skipped")) << http->log();
    ASSERT_TRUE(waitForLog(*render, "sweep of the stored files skipped")) << render->log();
    EXPECT_TRUE(strays.present("stray.mid"));
    turn.reset();
    for (int i = 0; i < 3000 && strays.present("stray.mid"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(strays.present("stray.mid"));
    const bool byHttp = http->log().find("(stray.mid)") != std::string::npos;
    const bool byRender = render->log().find("(stray.mid)") != std::string::npos;
    EXPECT_TRUE(byHttp != byRender) << "removed by one node:\n" << http->log() << render->log();
}

// A download asks the store for its file's size before it takes the database's lock: a store
// that hangs holds up that download only, not the requests that write.
TEST(ServiceNodes, DownloadFromAHungStoreHoldsNoLock) {
    useTestCredentials();
    TS3Server bucket;
    ASSERT_TRUE(bucket.running());
    const std::string folder = makeTemporaryFolder("quarvel-hung-download");
    TServiceProcess service(folder,
                            {"--database", "sqlite", "--storage", bucket.storage("&request-seconds=3")});
    ASSERT_TRUE(service.running()) << service.log();
    const std::string password = service.newAccount("max@example.org");
    ASSERT_EQ(service.upload("max@example.org", password, mp3Cbr, "kept.MID", shortSong()), "!VAL OK\n");
    service.waitForAudio("max@example.org", password, 1);

    bucket.pause();
    auto download = std::async(std::launch::async, [&] {
        return service.account("max@example.org", password, "getaudio", "kept.MP3");
    });
    // The download's request is under way (its size asked of the hung store).
    ASSERT_EQ(download.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // Deletes take the database's write lock.
    EXPECT_EQ(codeOf(service.account("max@example.org", password, "delmidi", "999")), "1042");
    EXPECT_EQ(codeOf(service.account("max@example.org", password, "delaudio", "none.MP3")), "1035");
    EXPECT_EQ(download.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the writes were answered while the download waited for the store";
    EXPECT_EQ(codeOf(download.get()), "1005");
    bucket.resume();
}

TEST(ServiceNodes, ConcurrentUploadsThroughTwoNodesNeverOverdrawNorPassTheCap) {
    struct Case {
        const char* what;
        const char* credit;
        int cap;
        int accepted;
        const char* balance;
    };
    // 0.02 per upload: the balance runs out first, or the cap of waiting files is reached first.
    const Case cases[] = {{"balance", "0.19", 20, 9, "0.01"}, {"cap", "5.00", 7, 7, "4.86"}};
    for (const Case& c : cases) {
        TNodes nodes(
            {"--demo-credit", c.credit, "--upload-fee", "0.02+0", "--max-midi-files", std::to_string(c.cap)});
        auto first = nodes.start("http");
        auto second = nodes.start("http");
        ASSERT_TRUE(first->running() && second->running());
        const std::string password = first->newAccount("bob@example.org");
        const std::string song = shortSong();
        std::vector<std::future<std::string>> uploads;
        for (int i = 0; i < 50; ++i) {
            const TServiceProcess& node = i % 2 ? *second : *first;
            uploads.push_back(std::async(std::launch::async, [&node, &password, &song, i] {
                return node.upload("bob@example.org", password, mp3Cbr, "song" + std::to_string(i) + ".MID",
                                   song);
            }));
        }
        int accepted = 0;
        for (auto& upload : uploads) {
            const std::string answer = upload.get();
            if (answer == "!VAL OK\n")
                ++accepted;
            else
                EXPECT_TRUE(codeOf(answer) == "1030" || codeOf(answer) == "1049") << c.what << ": " << answer;
        }
        EXPECT_EQ(accepted, c.accepted) << c.what;
        EXPECT_EQ(second->account("bob@example.org", password, "viewfunds"),
                  std::string("!VAL ") + c.balance + "\n")
            << c.what;
        EXPECT_EQ(nodes.query("SELECT COUNT(*) FROM midi WHERE state = 'waiting'"),
                  std::to_string(c.accepted))
            << c.what;
        EXPECT_EQ(nodes.query("SELECT MIN(balance_cents) >= 0 FROM accounts"), "t") << c.what;
    }
}

// Idle render nodes are woken when another node queues a job: with a poll far longer than
// any test, the job is rendered all the same (and after a database restart too).
TEST(ServiceNodes, IdleRenderNodeIsWokenByAJobQueuedOnAnotherNode) {
    TNodes nodes;
    auto http = nodes.start("http");
    auto render = nodes.start("render", {"--poll-ms", "600000"});
    const std::string password = http->newAccount("ivo@example.org");
    // The first look of the render node at its start has passed.
    ASSERT_TRUE(waitForLog(*render, "rendering only"));
    ASSERT_EQ(http->upload("ivo@example.org", password, mp3Cbr, "first.MID", shortSong()), "!VAL OK\n");
    EXPECT_TRUE(waitForLog(*render, "rendered MIDI record 1 ")) << render->log();

    ASSERT_TRUE(restartPostgres([] {}));
    std::string answer;
    for (int i = 0; i < 100 && answer != "!VAL OK\n"; ++i) {
        answer = http->upload("ivo@example.org", password, mp3Cbr, "second.MID", shortSong());
        if (answer != "!VAL OK\n")
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(answer, "!VAL OK\n");
    // (Record numbers jump after a database crash.)
    EXPECT_TRUE(waitForLog(*render, " to second.MP3 ")) << render->log();
}

TEST(ServiceNodes, JobOfAKilledRenderNodeIsTakenOverAndFinishedOnce) {
    TNodes nodes({"--upload-fee", "0.10+0"});
    auto http = nodes.start("http");
    const std::string password = http->newAccount("cat@example.org");
    auto doomed = nodes.start("render");
    ASSERT_EQ(http->upload("cat@example.org", password, longWav, "minutes.MID", shortSong(480)), "!VAL OK\n");
    ASSERT_TRUE(waitForLog(*doomed, "rendering MIDI record 1"));
    auto heir = nodes.start("render");
    doomed->killHard();
    EXPECT_EQ(doomed->log().find("rendered MIDI record 1"), std::string::npos) << "killed too late";

    ASSERT_TRUE(waitForLog(*heir, "rendered MIDI record 1")) << heir->log();
    EXPECT_EQ(audioListing(http->account("cat@example.org", password, "listaudio")).size(), 1u);
    EXPECT_EQ(http->account("cat@example.org", password, "viewfunds"), "!VAL 4.90\n") << "one upload fee";
    EXPECT_EQ(nodes.query("SELECT COUNT(*) FROM audio"), "1");
    EXPECT_EQ(nodes.query("SELECT COUNT(*) FROM ledger WHERE reason LIKE 'upload %'"), "1");
    EXPECT_EQ(nodes.query("SELECT COUNT(*) FROM ledger WHERE reason LIKE 'refund %'"), "0");
    // The kill left no crash mark: no attempt counted, one interruption.
    EXPECT_EQ(nodes.query("SELECT attempts FROM midi WHERE id = 1"), "0");
    EXPECT_EQ(nodes.query("SELECT interruptions FROM midi WHERE id = 1"), "1");
}

TEST(ServiceNodes, RenderNodePausedPastItsLeaseCannotFinish) {
    TNodes nodes({"--upload-fee", "0.10+0"});
    auto http = nodes.start("http");
    const std::string password = http->newAccount("dot@example.org");
    auto sleeper = nodes.start("render");
    ASSERT_EQ(http->upload("dot@example.org", password, longWav, "minutes.MID", shortSong(480)), "!VAL OK\n");
    ASSERT_TRUE(waitForLog(*sleeper, "rendering MIDI record 1"));
    sleeper->pause();
    auto other = nodes.start("render");
    ASSERT_TRUE(waitForLog(*other, "rendered MIDI record 1")) << other->log();
    sleeper->resume();
    EXPECT_TRUE(waitForLog(*sleeper, "its lease went to another renderer")) << sleeper->log();
    EXPECT_EQ(sleeper->log().find("rendered MIDI record 1"), std::string::npos);

    EXPECT_EQ(audioListing(http->account("dot@example.org", password, "listaudio")).size(), 1u);
    EXPECT_EQ(http->account("dot@example.org", password, "viewfunds"), "!VAL 4.90\n");
    EXPECT_EQ(nodes.query("SELECT COUNT(*) FROM audio"), "1");
    EXPECT_EQ(nodes.query("SELECT state FROM midi WHERE id = 1"), "done");
    // Only the audio file of the finished render is kept.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(nodes.shared + "/files/audio"))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1);
}

// A download in progress on one node holds its fee for the other nodes too.
TEST(ServiceNodes, DownloadInProgressOnOneNodeHoldsItsFeeOnTheOther) {
    TNodes nodes({"--demo-credit", "0.15", "--upload-fee", "0+0", "--download-fee", "0.10+0"});
    auto first = nodes.start("http");
    auto second = nodes.start("http");
    auto render = nodes.start("render");
    const std::string password = first->newAccount("fay@example.org");
    // 30 s of 48 kHz stereo PCM: far more than the socket buffers hold.
    ASSERT_EQ(first->upload("fay@example.org", password, "WAV,1500,48000,C,2", "long.MID", shortSong(60)),
              "!VAL OK\n");
    ASSERT_EQ(first->upload("fay@example.org", password, mp3Cbr, "short.MID", shortSong()), "!VAL OK\n");
    first->waitForAudio("fay@example.org", password, 2);

    // A client that asks for the long file on the first node and reads nothing.
    std::string path = "/cgi-bin/wmn.pl?LNG=us&VER=1.0&UID=fay%40example.org&CMD=getaudio&FNM=long.WAV&PWD=";
    char hex[4];
    for (unsigned char c : password) {
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        path += hex;
    }
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(first->port()));
    ::inet_pton(AF_INET, first->address().c_str(), &address.sin_addr);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: quarvel\r\n\r\n";
    ASSERT_EQ(::send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    for (int i = 0; i < 500 && nodes.query("SELECT COUNT(*) FROM download_holds") != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(nodes.query("SELECT SUM(cents) FROM download_holds"), "10");

    EXPECT_EQ(codeOf(second->account("fay@example.org", password, "getaudio", "short.MP3")), "1030")
        << "0.15 with 0.10 held leaves too little for 0.10";
    ::close(client); // the download breaks off: nothing is charged, the hold ends
    for (int i = 0; i < 500 && nodes.query("SELECT COUNT(*) FROM download_holds") != "0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto sizes = audioListing(second->account("fay@example.org", password, "listaudio"));
    EXPECT_EQ(
        static_cast<long long>(second->account("fay@example.org", password, "getaudio", "short.MP3").size()),
        sizes.at("short.MP3"));
    EXPECT_EQ(second->settledFunds("fay@example.org", password, "!VAL 0.05\n"), "!VAL 0.05\n");
}

// While the database restarts, a valid account's requests are answered "temporarily
// unavailable", never as if the account or its files did not exist.
TEST(ServiceNodes, RequestsWhileTheDatabaseIsDownAreTemporarilyUnavailable) {
    TNodes nodes({"--upload-fee", "0+0", "--download-fee", "0+0"});
    auto http = nodes.start("http");
    auto render = nodes.start("render");
    const std::string password = http->newAccount("gus@example.org");
    ASSERT_EQ(http->upload("gus@example.org", password, mp3Cbr, "kept.MID", shortSong()), "!VAL OK\n");
    http->waitForAudio("gus@example.org", password, 1);
    EXPECT_EQ(http->account("gus@example.org", password, "viewfunds"), "!VAL 5.00\n");

    ASSERT_TRUE(restartPostgres([&] {
        for (const char* command : {"viewfunds", "listmidi", "listaudio", "getaudio", "delaudio", "delmidi"})
            EXPECT_EQ(codeOf(http->account("gus@example.org", password, command, "kept.MP3")), "1005")
                << command;
        EXPECT_EQ(codeOf(http->upload("gus@example.org", password, mp3Cbr, "new.MID", shortSong())), "1005");
    }));
    EXPECT_EQ(http->settledFunds("gus@example.org", password, "!VAL 5.00\n"), "!VAL 5.00\n");
    EXPECT_EQ(audioListing(http->account("gus@example.org", password, "listaudio")).count("kept.MP3"), 1u);
}

// A question about an account's files that the database fails (here: its table is away while the
// account's row still answers) is answered "temporarily unavailable", never "no files" or "no
// such record".
TEST(ServiceNodes, FailedQuestionsAboutFilesAreNeverReadAsNoFiles) {
    TNodes nodes({"--upload-fee", "0+0", "--download-fee", "0+0"});
    auto http = nodes.start("http");
    const std::string password = http->newAccount("hip@example.org");
    ASSERT_EQ(http->upload("hip@example.org", password, mp3Cbr, "waiting.MID", shortSong()), "!VAL OK\n");
    const struct {
        const char* table;
        const char* command;
        const char* file;
    } cases[] = {{"midi", "listmidi", ""},
                 {"midi", "delmidi", "1"},
                 {"audio", "listaudio", ""},
                 {"audio", "delaudio", "waiting.MP3"}};
    for (const auto& c : cases) {
        nodes.query(std::string("ALTER TABLE ") + c.table + " RENAME TO away");
        EXPECT_EQ(codeOf(http->account("hip@example.org", password, c.command, c.file)), "1005") << c.command;
        nodes.query(std::string("ALTER TABLE away RENAME TO ") + c.table);
    }
    EXPECT_EQ(http->account("hip@example.org", password, "listmidi").rfind("!VAL 1\n1\twaiting.MID\t", 0),
              0u);
}

// A node keeps at most --database-connections open; requests beyond them wait for one.
TEST(ServiceNodes, NodeKeepsItsDatabaseConnectionsWithinItsBound) {
    TNodes nodes;
    auto http = nodes.start("http", {"--database-connections", "2"});
    const std::string password = http->newAccount("jan@example.org");
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < 24; ++i)
        answers.push_back(std::async(std::launch::async, [&, i] {
            return http->account("jan@example.org", password, i % 2 ? "viewfunds" : "listmidi");
        }));
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(answers[i].get(), i % 2 ? "!VAL 5.00\n" : "!VAL 0\n") << i;
    // The node's connections stay open in its pool; this query's own is not counted.
    EXPECT_EQ(nodes.query("SELECT COUNT(*) <= 2 FROM pg_stat_activity WHERE datname = current_database() "
                          "AND pid <> pg_backend_pid()"),
              "t");
}

// A database that can't be asked names no stored files, rather than none: a sweep that took
// that for an empty list would remove every file.
TEST(ServiceNodes, StoredNamesOfADatabaseThatIsDownAreUnknown) {
    TNodes nodes;
    TPostgresDatabase database(postgresDatabaseFor(nodes.shared), nodes.shared + "/node-id", 2);
    std::string error;
    ASSERT_TRUE(database.open(error)) << error;
    EXPECT_TRUE(database.storedMidiNames().has_value());
    ASSERT_TRUE(restartPostgres([&] {
        EXPECT_FALSE(database.storedMidiNames().has_value());
        EXPECT_FALSE(database.storedAudioNames().has_value());
    }));
    EXPECT_TRUE(database.storedAudioNames().has_value());
}
