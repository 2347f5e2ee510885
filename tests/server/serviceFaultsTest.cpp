// The whole cluster under faults: two http nodes and two render nodes on PostgreSQL and an S3
// bucket (s3rver behind the signing front). Clients upload, list, download and delete while
// PostgreSQL is restarted as after a crash (pg_ctl -m immediate) and s3rver is killed (-9) and
// started again. Afterwards: valid accounts and files were never answered as unknown, no job
// failed for good, the sweep leaves no record without its object and no object without its
// record, and no money appeared or vanished.

#include "tests/server/postgresCluster.h"
#include "tests/server/s3Server.h"
#include "tests/server/serviceHarness.h"
#include "tests/server/serviceNodes.h"
#include "tests/server/serviceTestSongs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

const std::string mp3Cbr = "MP3,128,44100,C,2";
constexpr int accounts = 6;
constexpr int songsPerAccount = 3;

std::string codeOf(const std::string& response) {
    return response.rfind("!ERR ", 0) == 0 ? response.substr(5, 4) : "";
}

// Waits until the condition holds or the time is up; whether it held.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds longest) {
    const auto deadline = TClock::now() + longest;
    while (!condition()) {
        if (TClock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// What the clients saw, shared with the test's main thread.
struct TObserved {
    std::atomic<int> acknowledgedUploads{0};
    std::atomic<int> settledUploads{0}; // acknowledged or wrongly refused
    std::atomic<int> completeDownloads{0};
    std::atomic<int> unavailableAnswers{0}; // 1005, or no answer: the client asks again
    std::atomic<bool> queueDrained{false};
    std::mutex mutex;
    std::vector<std::string> wrongAnswers;                     // what a valid request must never get
    std::map<std::string, std::set<std::string>> acknowledged; // uploads by account

    void wrong(const std::string& what) {
        std::lock_guard lock(mutex);
        wrongAnswers.push_back(what);
    }
};

// One user with the client: each request is asked again while the service answers 1005 (or
// not at all), as the client does; any other refusal of a valid request is wrong.
class TClientRun {
public:
    TClientRun(const TServiceProcess& first, const TServiceProcess& second, std::string email,
               std::string password, TObserved& observed)
        : nodes{&first, &second}, email(std::move(email)), password(std::move(password)), observed(observed) {
    }

    void run() {
        for (int song = 0; song < songsPerAccount; ++song) {
            upload("song" + std::to_string(song) + ".MID");
            ask("listmidi");
            ask("viewfunds");
            downloadListed();
            if (song == 1)
                deleteOneDownloaded();
        }
        // The rest as their renders end (the test's main thread says when the queue is empty).
        waitFor(
            [&] {
                return observed.queueDrained ||
                       audioListing(ask("listaudio")).size() + deleted.size() >= acknowledgedNames.size();
            },
            std::chrono::seconds(40));
        downloadListed();
        deleteOneDownloaded();
    }

private:
    // The answer once it is not 1005; "" when the service kept answering 1005 too long.
    std::string ask(const std::string& command, const std::string& fileName = "", bool* retried = nullptr) {
        const auto deadline = TClock::now() + std::chrono::seconds(30);
        while (TClock::now() < deadline) {
            const std::string answer = nodes[turn++ % 2]->account(email, password, command, fileName);
            if (!answer.empty() && codeOf(answer) != "1005")
                return answer;
            ++observed.unavailableAnswers;
            if (retried)
                *retried = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        observed.wrong(email + " " + command + " " + fileName + ": unavailable for 30 s");
        return "";
    }

    void upload(const std::string& name) {
        bool retried = false;
        const auto deadline = TClock::now() + std::chrono::seconds(30);
        while (TClock::now() < deadline) {
            const std::string answer = nodes[turn++ % 2]->upload(email, password, mp3Cbr, name, song);
            if (answer == "!VAL OK\n" || (retried && codeOf(answer) == "1048")) {
                // (1048 after a 1005: the first try committed though its answer was lost.)
                acknowledgedNames.insert(name);
                ++observed.acknowledgedUploads;
                std::lock_guard lock(observed.mutex);
                observed.acknowledged[email].insert(name);
                ++observed.settledUploads;
                return;
            }
            if (!answer.empty() && codeOf(answer) != "1005") {
                observed.wrong(email + " upload " + name + ": " + answer);
                ++observed.settledUploads;
                return;
            }
            ++observed.unavailableAnswers;
            retried = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        observed.wrong(email + " upload " + name + ": unavailable for 30 s");
        ++observed.settledUploads;
    }

    // Downloads each listed file not downloaded yet: every byte the listing promises.
    void downloadListed() {
        for (const auto& [name, size] : audioListing(ask("listaudio"))) {
            if (downloaded.count(name) || deleted.count(name))
                continue;
            const std::string body = ask("getaudio", name);
            if (static_cast<long long>(body.size()) == size) {
                downloaded.insert(name);
                ++observed.completeDownloads;
            } else {
                observed.wrong(email + " getaudio " + name + ": " + std::to_string(body.size()) +
                               " bytes of " + std::to_string(size) + (body.size() < 200 ? " " + body : ""));
            }
        }
    }

    void deleteOneDownloaded() {
        for (const std::string& name : downloaded) {
            if (deleted.count(name))
                continue;
            bool retried = false;
            const std::string answer = ask("delaudio", name, &retried);
            // (1035 after a 1005: the first try deleted it though its answer was lost.)
            if (answer == "!VAL OK\n" ||
                (retried && codeOf(answer) == "1035" && !audioListing(ask("listaudio")).count(name)))
                deleted.insert(name);
            else
                observed.wrong(email + " delaudio " + name + ": " + answer);
            return;
        }
    }

    const TServiceProcess* nodes[2];
    const std::string email, password;
    TObserved& observed;
    const std::string song = shortSong();
    unsigned turn = 0;
    std::set<std::string> acknowledgedNames, downloaded, deleted;
};

// Runs whileDown's fault once the condition held (bounded), and waits during the outage until
// some client was told "temporarily unavailable" (bounded): the fault met requests.
template <typename TFault>
void faultWhen(const std::function<bool()>& condition, TObserved& observed, TFault&& fault) {
    waitFor(condition, std::chrono::seconds(20));
    const int before = observed.unavailableAnswers;
    fault([&] {
        waitFor([&] { return observed.unavailableAnswers > before; }, std::chrono::milliseconds(1500));
    });
}

std::string sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names)
        text += name + "\n";
    return text;
}

} // namespace

TEST(ServiceFaults, ClusterKeepsFilesAndMoneyThroughDatabaseAndStoreOutages) {
    TS3Server::useCredentials();
    TS3Server bucket;
    ASSERT_TRUE(bucket.running());
    // Jobs put back by an outage are taken again soon.
    const std::vector<std::string> retries = {"--retry-delay-ms", "100", "--retry-delay-max-ms", "800"};
    std::vector<std::string> options = {"--demo-credit",  "1.00",   "--upload-fee", "0.02+0",
                                        "--download-fee", "0.03+0", "--workers",    "2"};
    options.insert(options.end(), retries.begin(), retries.end());
    TNodes nodes(options, &bucket);
    auto first = nodes.start("http");
    auto second = nodes.start("http");
    auto renderA = nodes.start("render");
    auto renderB = nodes.start("render");
    ASSERT_TRUE(first->running() && second->running() && renderA->running() && renderB->running());

    TObserved observed;
    std::vector<std::unique_ptr<TClientRun>> clients;
    for (int i = 0; i < accounts; ++i) {
        const std::string email = "user" + std::to_string(i) + "@example.org";
        clients.push_back(
            std::make_unique<TClientRun>(*first, *second, email, first->newAccount(email), observed));
    }
    std::vector<std::thread> threads;
    for (auto& client : clients)
        threads.emplace_back([&client] { client->run(); });

    // During uploads, during renders and downloads, and once more while both go on.
    faultWhen([&] { return observed.acknowledgedUploads >= 3; }, observed,
              [](const auto& whileDown) { ASSERT_TRUE(restartPostgres(whileDown)); });
    faultWhen([&] { return nodes.query("SELECT COUNT(*) >= 3 FROM audio") == "t"; }, observed,
              [&](const auto& whileDown) { ASSERT_TRUE(bucket.restartServer(whileDown)); });
    faultWhen([&] { return observed.completeDownloads >= 3; }, observed,
              [](const auto& whileDown) { ASSERT_TRUE(restartPostgres(whileDown)); });

    const bool drained = waitFor(
        [&] {
            return observed.settledUploads >= accounts * songsPerAccount &&
                   nodes.query("SELECT COUNT(*) FROM midi WHERE state IN ('waiting', 'taken')") == "0";
        },
        std::chrono::seconds(40));
    observed.queueDrained = true;
    for (std::thread& thread : threads)
        thread.join();
    RecordProperty("unavailable_answers", observed.unavailableAnswers.load());
    RecordProperty("acknowledged_uploads", observed.acknowledgedUploads.load());
    RecordProperty("complete_downloads", observed.completeDownloads.load());
    EXPECT_TRUE(drained) << "the queue did not empty";
    EXPECT_GT(observed.unavailableAnswers, 0) << "the faults met no request";
    EXPECT_EQ(sorted(observed.wrongAnswers), "") << "no 1018, 1033 or 1035 for valid accounts and files";

    // Every acknowledged upload was rendered: none failed for good.
    EXPECT_EQ(nodes.query("SELECT COUNT(*) FROM midi WHERE state = 'failed'"), "0")
        << nodes.query("SELECT string_agg(name || ': ' || note, '; ') FROM midi WHERE state = 'failed'");
    for (const auto& [email, names] : observed.acknowledged)
        for (const std::string& name : names)
            EXPECT_EQ(nodes.query("SELECT string_agg(state, ',') FROM midi JOIN accounts ON accounts.id = "
                                  "midi.account_id WHERE email = '" +
                                  email + "' AND name = '" + name + "'"),
                      "done")
                << email << " " << name;

    // A renderer that lost its lease in an outage may still be busy with a job another one
    // finished: it stores its audio, finds the job is not its own and removes the file again.
    // Stopped first, so that the sweep and the listing below see a cluster at rest.
    renderA->stop();
    renderB->stop();

    // A sweep (a node started now, with no minimum age on a quiet cluster) leaves exactly the
    // objects that records name.
    auto sweeper = nodes.start("http", {"--sweep-min-age-seconds", "0"});
    const std::string sweeperLog = sweeper->log();
    const std::size_t sweepLine = sweeperLog.find("sweep of the stored files (older than 0 s)");
    ASSERT_NE(sweepLine, std::string::npos) << sweeperLog;
    RecordProperty("sweep", sweeperLog.substr(sweepLine, sweeperLog.find('\n', sweepLine) - sweepLine));
    std::vector<std::string> midiKeys, audioKeys;
    for (const std::string& key : bucket.keys("midi/"))
        midiKeys.push_back(key.substr(5));
    for (const std::string& key : bucket.keys("audio/"))
        audioKeys.push_back(key.substr(6));
    const auto names = [&](const std::string& sql) {
        const std::string joined = nodes.query(
            "SELECT string_agg(stored_name, E'\\n' ORDER BY stored_name COLLATE \"C\") || E'\\n' " + sql);
        return joined;
    };
    EXPECT_EQ(sorted(audioKeys), names("FROM audio")) << "audio objects and records";
    EXPECT_EQ(sorted(midiKeys), names("FROM midi WHERE state IN ('waiting', 'taken')"))
        << "MIDI objects and records";

    // Money: each account's balance is the sum of its ledger, each record was charged once, and
    // balances + fees charged - refunds = funds added.
    EXPECT_EQ(nodes.query(
                  "SELECT COUNT(*) FROM accounts WHERE balance_cents <> (SELECT COALESCE(SUM(amount_cents), "
                  "0) FROM ledger WHERE ledger.account_id = accounts.id) OR balance_cents < 0"),
              "0");
    EXPECT_EQ(nodes.query("SELECT COUNT(*) FROM ledger WHERE reason LIKE 'upload %'"),
              nodes.query("SELECT COUNT(*) FROM midi"));
    EXPECT_EQ(nodes.query(
                  "SELECT (SELECT SUM(balance_cents) FROM accounts) - (SELECT COALESCE(SUM(amount_cents), 0) "
                  "FROM ledger WHERE reason LIKE 'upload %' OR reason LIKE 'download %') - (SELECT "
                  "COALESCE(SUM(amount_cents), 0) FROM ledger WHERE reason LIKE 'refund %')"),
              nodes.query("SELECT SUM(amount_cents) FROM ledger WHERE reason = 'demo credit'"));
    EXPECT_EQ(nodes.query("SELECT SUM(amount_cents) FROM ledger WHERE reason = 'demo credit'"),
              std::to_string(accounts * 100));
}
