// The client's transfers against the real conversion service: an account's whole life as
// the client speaks it, from sign-up to a downloaded, playable audio file.
#include <filesystem>
#include <gtest/gtest.h>

#include "formats/formatCatalogue.h"
#include "net/netUnit.h"
#include "tests/server/serviceHarness.h"
#include "tests/support/midiWriter.h"
#include "tests/support/temporaryFolder.h"

namespace {

class ClientAgainstService : public ::testing::Test {
protected:
    TemporaryFolder folder;
    // Members are initialised in declaration order, so folder exists before service calls
    // folder.file; reordering these two members would break that.
    TServiceProcess service{folder.file("service"), {}, "127.0.0.10"};
    TNet net;

    void SetUp() override {
        ASSERT_TRUE(service.running());
        // With one attempt, a failed request shows at once instead of being retried.
        net.attempts = 1;
        net.timeout = 10000;
    }

    std::string scriptAddress() const {
        return "http://" + service.address() + ":" + std::to_string(service.port()) + "/cgi-bin/wmn.pl";
    }
    // Builds the script's query string. Signup sends no PWD, and the user ID is escaped here. The
    // file name is appended as given, so it must arrive already escaped.
    std::string request(const std::string& userID, const std::string& password, const std::string& command,
                        const std::string& escapedFileName = "") const {
        std::string url = scriptAddress() + "?LNG=us&VER=1.0&UID=" + urlEscape(userID);
        if (command != "signup")
            url += "&PWD=" + urlEscape(password);
        url += "&CMD=" + command;
        if (!escapedFileName.empty())
            url += "&FNM=" + escapedFileName;
        return url;
    }
    std::string get(const std::string& url) {
        std::string response;
        // The response is streamed into the failure message, so a refused request shows the
        // service's own reply.
        EXPECT_TRUE(net.get(url, "", "", "Quarvel", 4096, false, false, response, "")) << response;
        return response;
    }
};

TEST_F(ClientAgainstService, SignUpUploadRenderAndDownload) {
    const std::string userID = "m\xC3\xBCsician+1@example.org";
    // rfind from position 0 matches only at the start, so this checks that the reply begins with
    // "!VAL".
    EXPECT_EQ(get(request(userID, "", "signup")).rfind("!VAL", 0), 0u);
    // The password is not in the signup reply; the harness reads it from what the service mailed.
    const std::string password = service.mailedPassword(userID);
    ASSERT_FALSE(password.empty());
    EXPECT_EQ(get(request(userID, password, "confirm")).rfind("!VAL", 0), 0u);
    EXPECT_NE(get(request(userID, password, "viewfunds")).find("!VAL "), std::string::npos);

    // A two-second song, posted as the upload dialog posts it.
    TMidiFileWriter song;
    song.format = 0;
    TMidiTrackWriter track;
    track.trackName(0, "Client Song").tempo(0, 500000).programChange(0, 0, 0);
    track.noteOn(0, 0, 60, 100).noteOff(192, 0, 60).noteOn(0, 0, 64, 100).noteOff(192, 0, 64).endOfTrack();
    song.tracks.push_back(track);
    const std::string midiPath = folder.file("Client Song.MID");
    ASSERT_TRUE(writeBytesToFile(midiPath, song.bytes()));
    // PRM carries the text of the catalogue's first format entry together with that format's
    // preset 20.
    const std::string param = paramString(formatEntries()[0].text, formatPresets(0)[20]);
    const std::vector<std::string> fields{
        "UID=" + userID, "PWD=" + password,    "LNG=us", "VER=1.0", "CMD=submitmidi",
        "PRM=" + param,  "FNM=Client Song.MID"};
    std::string response;
    ASSERT_TRUE(net.post(scriptAddress(), "", "", "Quarvel", midiPath, "BIN", "Client Song.MID", fields, 4096,
                         false, false, response))
        << response;
    EXPECT_EQ(response.rfind("!VAL", 0), 0u) << response;

    // Waits until the account lists one audio file. The listing maps each name to a size, and the
    // downloaded file's size must match it.
    const auto listing = audioListing(service.waitForAudio(userID, password, 1));
    ASSERT_EQ(listing.size(), 1u);
    const std::string audioName = listing.begin()->first;
    const std::string target = folder.file("Audio/" + audioName);
    std::filesystem::create_directories(folder.file("Audio"));
    ASSERT_TRUE(net.get(request(userID, password, "getaudio", urlEscape(audioName)), "", "", "Quarvel", 4096,
                        false, false, response, target))
        << response;
    EXPECT_EQ(static_cast<long long>(std::filesystem::file_size(target)), listing.begin()->second);
    // ffprobe must be installed and on the path; the check expects an MP3 stream at 44100 Hz.
    const std::string probe = runCommand(
        "ffprobe -v error -show_entries stream=codec_name,sample_rate -of csv=p=0 '" + target + "'");
    EXPECT_EQ(probe, "mp3,44100\n");
}

TEST_F(ClientAgainstService, ServiceErrorsArriveAsTheirLines) {
    // An unknown user asking for funds gets an error line that begins with "!ERR 1018".
    const std::string unknown = get(request("nobody@example.org", "pw", "viewfunds"));
    EXPECT_EQ(unknown.rfind("!ERR 1018", 0), 0u) << unknown;
    // A download that the service refuses leaves its error line in the target file, which is
    // how the download recognises a file that holds no audio and removes it.
    const std::string userID = "player@example.org";
    get(request(userID, "", "signup"));
    const std::string password = service.mailedPassword(userID);
    get(request(userID, password, "confirm"));
    std::string response;
    // The result of this get is not checked; only what lands in the target file is.
    net.get(request(userID, password, "getaudio", urlEscape("missing.MP3")), "", "", "Quarvel", 4096, false,
            false, response, folder.file("missing.MP3"));
    EXPECT_EQ(folder.read("missing.MP3").rfind("!ERR 1033", 0), 0u) << folder.read("missing.MP3");
}

} // namespace
