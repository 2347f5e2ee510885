// The S3 store against s3rver behind a front that checks every signature with botocore: the
// canonical addresses it signs, the listing reader, the sweep over keys of any kind and over
// many pages, and the bounds that end requests to a store that hangs.

#include "server/files/s3Addresses.h"
#include "server/files/s3FileStore.h"
#include "server/files/s3Listing.h"
#include "server/files/s3Settings.h"
#include "tests/server/s3Server.h"
#include "tests/server/serviceHarness.h"
#include "tests/server/serviceTestSongs.h"

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>
#include <thread>

namespace {

// Each call writes a new numbered file, so earlier sources stay intact. The counter is shared by
// every test in the program, so names never collide.
std::string writeFile(const std::string& folder, const std::string& bytes) {
    static int count = 0;
    const std::string path = folder + "/file" + std::to_string(++count);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
}

// Reads until end of file and retries after a millisecond on EAGAIN, so a non-blocking descriptor
// is drained too. Any other error ends the read with what came so far. The descriptor is closed
// here.
std::string readDescriptor(int descriptor) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got > 0)
            bytes.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EAGAIN)
            break;
        else
            ::usleep(1000);
    }
    ::close(descriptor);
    return bytes;
}

// A store on the bucket through its front, opened with the test credentials.
std::unique_ptr<TS3FileStore> openStore(const TS3Server& bucket, const std::string& options = "") {
    // The front's credentials go into the environment before the settings are parsed and the store
    // is opened. A failure is recorded with EXPECT rather than ASSERT, and the store is still
    // returned.
    TS3Server::useCredentials();
    TS3Settings settings;
    std::string error;
    EXPECT_TRUE(parseS3Settings(bucket.storage(options), settings, error)) << error;
    auto store = std::make_unique<TS3FileStore>(settings);
    EXPECT_TRUE(store->open(error)) << error;
    return store;
}

// Names no upload of the service has, but a bucket shared with other writers may hold.
const std::vector<std::string> unusualNames = {"with blank",
                                               "a+b",
                                               "pct%41",
                                               "pctA",
                                               "a&b",
                                               "a&amp;b",
                                               "star*(paren)",
                                               "üñíçødé ß",
                                               "quote\"apos'",
                                               "lt<gt>",
                                               "semi;comma,colon:",
                                               "eq=and&q?hash#",
                                               "tilde~dot.dash-under_",
                                               "dollar$at@bang!",
                                               "caret^pipe|back`",
                                               "brace{}[]",
                                               "back\\slash",
                                               "tab\there",
                                               "note \xF0\x9F\x8E\xB5",
                                               "sub dir/ü.mid"};

} // namespace

// Each key maps to /bucket/key, with every byte outside the unreserved set and '/' escaped in
// upper-case hex. Dot segments and empty segments are kept as they are. "pct%41" gives "pct%2541",
// so a percent sign is escaped and never read as an escape.
TEST(S3Addresses, KeysAndQueriesInTheCanonicalFormOfTheirSignature) {
    const struct {
        const char* key;
        const char* path;
    } keys[] = {
        {"midi/0123abcd.mid", "/quarvel/midi/0123abcd.mid"},
        {"midi/with blank", "/quarvel/midi/with%20blank"},
        {"midi/a+b*(c)", "/quarvel/midi/a%2Bb%2A%28c%29"},
        {"midi/pct%41", "/quarvel/midi/pct%2541"},
        {"midi/a&b=c?d#e", "/quarvel/midi/a%26b%3Dc%3Fd%23e"},
        {"midi/caf\xC3\xA9", "/quarvel/midi/caf%C3%A9"},
        {"midi/-_.~", "/quarvel/midi/-_.~"},
        {"midi/sub/../x", "/quarvel/midi/sub/../x"},
        {"midi//x/", "/quarvel/midi//x/"},
    };
    for (const auto& c : keys)
        EXPECT_EQ(s3ObjectPath("quarvel", c.key), c.path) << c.key;

    // Unlike in paths, '/' is escaped in query values: the prefix midi/ becomes midi%2F.
    EXPECT_EQ(s3Query({{"list-type", "2"}, {"prefix", "midi/"}}), "list-type=2&prefix=midi%2F");
    EXPECT_EQ(s3Query({{"prefix", "a b"}, {"list-type", "2"}, {"continuation-token", "x+y/z=="}}),
              "continuation-token=x%2By%2Fz%3D%3D&list-type=2&prefix=a%20b")
        << "sorted by name, every byte but the unreserved escaped";
    // Equal names are ordered by value, so a=x comes before a=y.
    EXPECT_EQ(s3Query({{"b", "2"}, {"a", "y"}, {"a", "x"}}), "a=x&a=y&b=2") << "then by value";
    // An empty value keeps its '='.
    EXPECT_EQ(s3Query({{"prefix", ""}}), "prefix=");
}

TEST(S3Listing, KeysAreReadAsStored) {
    const struct {
        const char* text;
        const char* key; // null: unreadable
    } cases[] = {
        {"midi/plain", "midi/plain"},
        {"midi/a&amp;b", "midi/a&b"},
        {"midi/&lt;&gt;&quot;&apos;", "midi/<>\"'"},
        {"midi/a&amp;amp;b", "midi/a&amp;b"},
        {"midi/&#65;&#x42;&#X43;", nullptr},
        {"midi/&#65;&#x42;&#x1F3B5;", "midi/AB\xF0\x9F\x8E\xB5"},
        {"midi/&#233;", "midi/\xC3\xA9"},
        {"midi/pct%41", "midi/pct%41"},
        {"midi/caf\xC3\xA9 blank", "midi/caf\xC3\xA9 blank"},
        {"midi/&#9;&#xA;&#13;", "midi/\t\n\r"},
        {"midi/&#0;", nullptr},
        {"midi/&#xD800;", nullptr},
        {"midi/&#x110000;", nullptr},
        {"midi/&#99999999999;", nullptr},
        {"midi/&#;", nullptr},
        {"midi/&#x;", nullptr},
        {"midi/&#12a;", nullptr},
        {"midi/&nbsp;", nullptr},
        {"midi/a&b", nullptr},
        {"midi/a&", nullptr},
    };
    for (const auto& c : cases) {
        // Each key is wrapped in a listing with a second object after it. A key that cannot be
        // decoded must still leave the rest of the page readable, and it is counted in
        // unreadableKeys.
        const TS3ListingPage page =
            parseS3Listing(std::string("<ListBucketResult><Contents><Key>") + c.text +
                           "</Key><LastModified>2026-01-02T03:04:05.000Z</LastModified></Contents>"
                           "<Contents><Key>midi/next</Key></Contents></ListBucketResult>");
        // Entities are decoded once: &amp;amp; gives &amp;. A numeric reference must be a
        // non-zero, non-surrogate value up to 0x10FFFF, written in decimal or with a lower-case x.
        // &#X43;, empty or mixed digits, overflowing numbers, unknown names and a bare '&' all
        // make the key unreadable.
        ASSERT_EQ(page.objects.size(), c.key ? 2u : 1u) << c.text;
        EXPECT_EQ(page.unreadableKeys, c.key ? 0 : 1) << c.text;
        if (c.key) {
            EXPECT_EQ(page.objects[0].key, c.key) << c.text;
            EXPECT_EQ(page.objects[0].lastModified, "2026-01-02T03:04:05.000Z");
        }
        EXPECT_EQ(page.objects.back().key, "midi/next") << "the objects after it are read: " << c.text;
    }
}

TEST(S3Listing, PagesSayWhetherAndHowTheListingGoesOn) {
    const struct {
        const char* tail;
        bool truncated;
        const char* token;
    } cases[] = {
        {"<IsTruncated>false</IsTruncated>", false, ""},
        {"", false, ""},
        {"<IsTruncated>true</IsTruncated><NextContinuationToken>a+b/c==</NextContinuationToken>", true,
         "a+b/c=="},
        {"<IsTruncated>true</IsTruncated><NextContinuationToken>x&amp;y</NextContinuationToken>", true,
         "x&y"},
        {"<IsTruncated>true</IsTruncated>", true, ""},
        {"<IsTruncated>true</IsTruncated><NextContinuationToken>x&y</NextContinuationToken>", true, ""},
        {"<IsTruncated>false</IsTruncated><NextContinuationToken>z</NextContinuationToken>", false, ""},
    };
    for (const auto& c : cases) {
        // Without IsTruncated the page is the last one. A truncated page without a readable token
        // gives an empty nextToken, and a token on a final page is ignored.
        const TS3ListingPage page =
            parseS3Listing(std::string("<ListBucketResult><Contents><Key>midi/k</Key></Contents>") + c.tail +
                           "</ListBucketResult>");
        EXPECT_EQ(page.truncated, c.truncated) << c.tail;
        EXPECT_EQ(page.nextToken, c.token) << c.tail;
    }
}

TEST(S3Settings, StorageSettingWithItsBounds) {
    const struct {
        const char* storage;
        bool good;
        long stallSeconds, requestSeconds;
    } cases[] = {
        {"s3://b?endpoint=http://127.0.0.1:9000", true, 15, 10},
        {"s3://b?endpoint=https://s3.example.org/", true, 15, 10},
        {"s3://b?endpoint=http://h:1&stall-seconds=2&request-seconds=3", true, 2, 3},
        {"s3://b?request-seconds=3600&endpoint=http://h:1", true, 15, 3600},
        {"s3://b?endpoint=http://h:1&stall-seconds=0", false, 0, 0},
        {"s3://b?endpoint=http://h:1&request-seconds=3601", false, 0, 0},
        {"s3://b?endpoint=http://h:1&stall-seconds=5s", false, 0, 0},
        {"s3://b?endpoint=http://h:1&stall-seconds=", false, 0, 0},
        {"s3://b?endpoint=http://h:1&timeout=5", false, 0, 0},
        {"s3://b?endpoint=http://h:1&", false, 0, 0},
        {"s3://b?endpoint=ftp://h:1", false, 0, 0},
        {"s3://b?stall-seconds=5", false, 0, 0},
        {"s3://?endpoint=http://h:1", false, 0, 0},
        {"s3://a/b?endpoint=http://h:1", false, 0, 0},
        {"s3://b", false, 0, 0},
    };
    // The defaults are a 15 s stall and a 10 s request bound. stall-seconds must be positive and
    // request-seconds at most 3600, digits only. Unknown names, an empty trailing parameter, an
    // endpoint that is not http(s), a missing endpoint or bucket, and a bucket with a slash are
    // all refused.
    for (const auto& c : cases) {
        TS3Settings settings;
        std::string error;
        EXPECT_EQ(parseS3Settings(c.storage, settings, error), c.good) << c.storage;
        EXPECT_EQ(error.empty(), c.good) << c.storage;
        if (c.good) {
            EXPECT_EQ(settings.bucket, "b");
            // A trailing slash on the endpoint is dropped.
            EXPECT_EQ(settings.endpoint.back() != '/', true) << c.storage;
            EXPECT_EQ(settings.stallSeconds, c.stallSeconds) << c.storage;
            EXPECT_EQ(settings.requestSeconds, c.requestSeconds) << c.storage;
        }
    }
}

// The front is a real judge: it refuses what libcurl signs of an address that is not in
// canonical form, as S3 does, and lets the canonical one through.
TEST(S3Store, FrontRefusesSignaturesOfAddressesNotInCanonicalForm) {
    TS3Server bucket;
    // A missing s3rver or front has already been reported by the constructor; ASSERT stops the
    // test here.
    ASSERT_TRUE(bucket.running());
    // The object is put straight into s3rver under a key with non-ASCII bytes, so the canonical
    // target and its variants all name an existing object.
    ASSERT_TRUE(bucket.put("midi/caf\xC3\xA9", "x"));
    const struct {
        const char* what;
        const char* target;
        long status;
    } cases[] = {
        {"canonical listing", "/quarvel/?list-type=2&prefix=midi%2F", 200},
        {"'/' of a query value as it is", "/quarvel/?list-type=2&prefix=midi/", 403},
        {"query not sorted", "/quarvel/?prefix=midi%2F&list-type=2", 403},
        {"canonical key", "/quarvel/midi/caf%C3%A9", 200},
        {"lower-case escapes", "/quarvel/midi/caf%c3%a9", 403},
        {"raw UTF-8", "/quarvel/midi/caf\xC3\xA9", 403},
        {"unreserved byte escaped", "/quarvel/midi/c%61f%C3%A9", 403},
    };
    int refused = 0;
    for (const auto& c : cases) {
        CURL* curl = curl_easy_init();
        const std::string url = bucket.endpoint() + c.target;
        const std::string credentials = std::string(TS3Server::accessKey) + ":" + TS3Server::secretKey;
        // libcurl signs each target exactly as written, so a target not in canonical form gets 403
        // from the front. UNSIGNED-PAYLOAD spares hashing a body.
        curl_slist* headers = curl_slist_append(nullptr, "x-amz-content-sha256: UNSIGNED-PAYLOAD");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // The scope's region and service must match the front's us-east-1 and s3.
        curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:s3");
        curl_easy_setopt(curl, CURLOPT_USERPWD, credentials.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // NOBODY sends a HEAD request, whose status is enough here.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
        long status = 0;
        // A 403 still counts as CURLE_OK; this check covers only the transport.
        EXPECT_EQ(curl_easy_perform(curl), CURLE_OK) << c.what;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        EXPECT_EQ(status, c.status) << c.what << "\n" << bucket.frontLog();
        // The bool adds as 0 or 1.
        refused += status == 403;
    }
    EXPECT_EQ(bucket.refusals(), refused);
    // These refusals were provoked on purpose. Declaring them keeps the destructor from failing
    // the test.
    bucket.expectRefusals(bucket.refusals());
}

// Files stored, read, streamed and removed under names of every kind: each request signed as
// S3 checks it, each name reaching the object it names.
TEST(S3Store, FilesUnderAnyNameGoToTheirOwnObject) {
    TS3Server bucket;
    ASSERT_TRUE(bucket.running());
    auto store = openStore(bucket);
    const std::string folder = makeTemporaryFolder("quarvel-s3-files");
    for (const std::string& name : unusualNames) {
        ASSERT_TRUE(store->store(TFileKind::Midi, name, writeFile(folder, "bytes of " + name))) << name;
        // localPath copies the object to folder/copy, which is reused for every name.
        EXPECT_EQ(readWholeFile(store->localPath(TFileKind::Midi, name, folder + "/copy")),
                  "bytes of " + name)
            << name;
        long long size = 0;
        bool missing = true;
        // missing starts true, so the test shows that storedSize clears it.
        ASSERT_TRUE(store->storedSize(TFileKind::Midi, name, size, missing)) << name;
        EXPECT_FALSE(missing) << name;
        // readDescriptor drains this descriptor and closes it.
        const int descriptor = store->openForReading(TFileKind::Midi, name);
        ASSERT_GE(descriptor, 0) << name;
        EXPECT_EQ(size, static_cast<long long>(("bytes of " + name).size())) << name;
        EXPECT_EQ(readDescriptor(descriptor), "bytes of " + name) << name;
    }
    std::vector<std::string> expected;
    for (const std::string& name : unusualNames)
        expected.push_back("midi/" + name);
    std::sort(expected.begin(), expected.end());
    // keys reads s3rver's folder, so each name must have reached exactly one object: "midi/" plus
    // the name, unescaped.
    EXPECT_EQ(bucket.keys("midi/"), expected);

    // "pct%41" and "pctA", "a&b" and "a&amp;b" are different objects.
    for (const char* name : {"pct%41", "a&amp;b", "with blank", "sub dir/ü.mid"}) {
        // The result of remove is not checked; the listing afterwards shows whether exactly the
        // named objects went.
        store->remove(TFileKind::Midi, name);
        expected.erase(std::find(expected.begin(), expected.end(), std::string("midi/") + name));
    }
    EXPECT_EQ(bucket.keys("midi/"), expected);
    long long size = 0;
    bool missing = false;
    // storedSize fails for an absent object but sets missing. This separates an absent file from a
    // store that did not answer, which the hung-store test checks.
    EXPECT_FALSE(store->storedSize(TFileKind::Midi, "pct%41", size, missing));
    EXPECT_TRUE(missing) << "the store answered that it has no such object";
}

// The sweep lists every page of a bucket past 1,000 keys and deletes exactly the old objects no
// record names, whatever their keys hold.
TEST(S3Store, SweepListsEveryPageAndDeletesExactlyTheStrays) {
    TS3Server bucket;
    ASSERT_TRUE(bucket.running());
    auto store = openStore(bucket);
    const std::string folder = makeTemporaryFolder("quarvel-s3-sweep");
    std::set<std::string> names(unusualNames.begin(), unusualNames.end());
    for (const std::string& name : unusualNames)
        ASSERT_TRUE(store->store(TFileKind::Midi, name, writeFile(folder, name))) << name;
    // The 1100 bulk keys plus the 20 unusual names push the listing past the 1000 keys of one
    // page, so the sweep has to follow a continuation token.
    for (int i = 0; i < 1100; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "bulk%04d.mid", i);
        names.insert(name);
        // Put straight into s3rver, unsigned, as another writer of the bucket would.
        ASSERT_TRUE(bucket.put(std::string("midi/") + name, "MThd"));
    }
    // This object of another kind in the same bucket shows that the sweep keeps to midi/.
    ASSERT_TRUE(bucket.put("audio/other-kind.mp3", "ID3"));
    // Records name these; the young ones may be between their storing and their record.
    const std::vector<std::string> listed = {"pctA",         "a&amp;b",      "a+b",         "sub dir/ü.mid",
                                             "bulk0000.mid", "bulk1099.mid", "never stored"};
    const std::set<std::string> young = {"pct%41", "note \xF0\x9F\x8E\xB5", "bulk0500.mid", "bulk1050.mid"};
    const long long now = static_cast<long long>(std::time(nullptr));
    // Young objects are 60 s old, inside the one-hour minimum age; every other object is 7200 s
    // old. "never stored" is listed but absent, so the sweep finds nothing under it.
    for (const std::string& name : names)
        ASSERT_TRUE(bucket.setWritten("midi/" + name, young.count(name) ? now - 60 : now - 7200)) << name;

    const TSweepOutcome swept = store->sweep(TFileKind::Midi, listed, std::chrono::hours(1));
    EXPECT_EQ(swept.shortfall, "");
    // Survivors are the listed or young objects. Of 1120 objects, six are listed and present and
    // four more are young, so 10 stay and 1110 are removed.
    std::vector<std::string> expected;
    for (const std::string& name : names)
        if (young.count(name) || std::count(listed.begin(), listed.end(), name))
            expected.push_back("midi/" + name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(bucket.keys("midi/"), expected);
    EXPECT_EQ(swept.removed.size(), names.size() - expected.size()) << "each removal is told";
    EXPECT_EQ(std::count(swept.removed.begin(), swept.removed.end(), "bulk0001.mid"), 1);
    EXPECT_EQ(bucket.keys("audio/").size(), 1u) << "other kinds are not this sweep's";

    // On one machine (no minimum age) the young strays go too.
    EXPECT_EQ(store->sweep(TFileKind::Midi, listed, std::chrono::seconds(0)).shortfall, "");
    EXPECT_EQ(bucket.keys("midi/"),
              (std::vector<std::string>{"midi/a&amp;b", "midi/a+b", "midi/bulk0000.mid", "midi/bulk1099.mid",
                                        "midi/pctA", "midi/sub dir/ü.mid"}));
}

// A store that stops answering (accepts connections, sends nothing) ends every kind of request
// within its bound; the sweep says so and keeps what it could not check.
TEST(S3Store, RequestsToAHungStoreEndWithinTheirBounds) {
    TS3Server bucket;
    ASSERT_TRUE(bucket.running());
    // Bounds of one second keep every hung request short.
    auto store = openStore(bucket, "&stall-seconds=1&request-seconds=1");
    const std::string folder = makeTemporaryFolder("quarvel-s3-hung");
    ASSERT_TRUE(store->store(TFileKind::Audio, "kept.mp3", writeFile(folder, "ID3")));
    // Once the front stops, connections are accepted but never answered, so each request can only
    // end through its own bound.
    bucket.pause();
    // The upload ends within its bounds instead of hanging.
    EXPECT_FALSE(store->store(TFileKind::Audio, "new.mp3", writeFile(folder, "ID3"))) << "upload";
    // An empty path means the copy failed.
    EXPECT_EQ(store->localPath(TFileKind::Audio, "kept.mp3", folder + "/copy"), "") << "copy";
    long long size = 0;
    bool missing = true;
    EXPECT_FALSE(store->storedSize(TFileKind::Audio, "kept.mp3", size, missing)) << "size";
    EXPECT_FALSE(missing) << "a store that did not answer says nothing of the file";
    // The sweep stops at the first listing page and deletes nothing; kept.mp3 is still there
    // afterwards.
    const std::string kept = store->sweep(TFileKind::Audio, {}, std::chrono::seconds(0)).shortfall;
    EXPECT_NE(kept.find("the sweep of audio/ in the bucket quarvel kept files it could not check: listing "
                        "page 1 failed"),
              std::string::npos)
        << kept;
    bucket.resume();
    EXPECT_EQ(bucket.keys("audio/"), std::vector<std::string>{"audio/kept.mp3"});
}

// Through the service: an upload while the store hangs gets 1005 once the stall bound has passed,
// and so does a download of a file that exists (never "no such audio file").
TEST(S3Store, ServiceAnswersAnUploadToAHungStoreWith1005) {
    TS3Server bucket;
    ASSERT_TRUE(bucket.running());
    TS3Server::useCredentials();
    TServiceProcess service(makeTemporaryFolder("quarvel-s3-service"),
                            {"--storage", bucket.storage("&stall-seconds=1&request-seconds=1")});
    ASSERT_TRUE(service.running()) << service.log();
    const std::string password = service.newAccount("hal@example.org");
    ASSERT_EQ(service.upload("hal@example.org", password, "MP3,128,44100,C,2", "first.MID", shortSong()),
              "!VAL OK\n");
    // Waiting for the first render makes first.MP3 exist before the store hangs, so the later
    // getaudio is a download of an existing file.
    service.waitForAudio("hal@example.org", password, 1);

    bucket.pause();
    const std::string answer =
        service.upload("hal@example.org", password, "MP3,128,44100,C,2", "second.MID", shortSong());
    // rfind at position 0 checks that the answer begins with "!ERR 1005" followed by a tab.
    EXPECT_EQ(answer.rfind("!ERR 1005\t", 0), 0u) << answer;
    EXPECT_EQ(service.account("hal@example.org", password, "getaudio", "first.MP3").rfind("!ERR 1005\t", 0),
              0u);
    bucket.resume();
    EXPECT_NE(service.log().find("can't store the upload of hal@example.org"), std::string::npos);
    EXPECT_EQ(service.account("hal@example.org", password, "listmidi"), "!VAL 0\n");
}

// A store that stops answering while a job renders: the job goes back to the queue (not failed,
// nothing refunded) and renders once the store answers again, with one fee.
TEST(S3Store, JobOfAStoreThatStopsAnsweringWaitsAndRendersOnceItIsBack) {
    TS3Server bucket;
    ASSERT_TRUE(bucket.running());
    TS3Server::useCredentials();
    TServiceProcess service(makeTemporaryFolder("quarvel-s3-outage"),
                            {"--storage", bucket.storage("&stall-seconds=1&request-seconds=1")});
    ASSERT_TRUE(service.running()) << service.log();
    // Polls up to 3000 times, every 10 ms, which is about 30 s, for the text in the service log.
    const auto logHas = [&service](const std::string& text) {
        for (int i = 0; i < 3000 && service.log().find(text) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return service.log().find(text) != std::string::npos;
    };
    const std::string password = service.newAccount("ida@example.org");
    // 30 s of 48 kHz stereo PCM: the store stops answering before the render is stored.
    ASSERT_EQ(service.upload("ida@example.org", password, "WAV,1500,48000,C,2", "song.MID", shortSong(60)),
              "!VAL OK\n");
    // Funds are read after the upload has been charged, so any refund or second fee would change
    // them.
    const std::string funds = service.account("ida@example.org", password, "viewfunds");
    ASSERT_TRUE(logHas("rendering MIDI record 1"));
    // The pause comes only after rendering has begun, so it hits the storing of the result.
    bucket.pause();
    // Only the start of the message is matched; the text after "its " is not checked.
    EXPECT_TRUE(logHas("MIDI record 1 back in the queue in 0.1 s: its ")) << service.log();
    bucket.resume();
    EXPECT_EQ(audioListing(service.waitForAudio("ida@example.org", password, 1)).count("song.WAV"), 1u);
    // No "failed" may appear anywhere in the log, so the outage must not show up as a failed job.
    EXPECT_EQ(service.log().find("failed"), std::string::npos) << service.log();
    EXPECT_EQ(service.account("ida@example.org", password, "viewfunds"), funds) << "no refund, no second fee";
}

// A store that takes connections and never answers makes the service not ready, within the
// readiness bound, while it still answers as a process.
TEST(S3Store, HungStoreMakesTheServiceNotReady) {
    TS3Server bucket;
    ASSERT_TRUE(bucket.running());
    TS3Server::useCredentials();
    TServiceProcess service(makeTemporaryFolder("quarvel-s3-ready"),
                            {"--storage", bucket.storage(), "--ready-timeout-ms", "300"});
    ASSERT_TRUE(service.running()) << service.log();
    EXPECT_EQ(service.get("/readyz"), std::pair(200, std::string("ready\n")));
    bucket.pause();
    // The answer a moment ago stands for half a second; a later check waits on the store.
    std::pair<int, std::string> answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 20 ms for up to 10 s, until the earlier ready answer lapses and a fresh check
    // runs into the 300 ms bound.
    while (answer.first != 503 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        answer = service.get("/readyz");
    }
    EXPECT_EQ(answer, std::pair(503, std::string("the file store did not answer within 300 ms\n")));
    // The health check answers ok while the store hangs: the process itself still responds.
    EXPECT_EQ(service.get("/healthz"), std::pair(200, std::string("ok\n")));
    bucket.resume();
}
