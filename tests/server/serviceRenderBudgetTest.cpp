// Files that ask a render for far more work than their length: note-ons by the ten thousand at
// one instant or a tick apart, and a render over its processor time. Each through a real service.

#include "tests/server/serviceHarness.h"
#include "tests/server/serviceTestSongs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace {

const std::string mp3 = "MP3,128,44100,C,2";

// 50,000 note-ons of one key: all at tick 0, or one tick apart at 32767 ticks a quarter (120 bpm:
// 15 microseconds apart). 150 KB either way.
std::string floodedKey(bool tickApart) {
    TMidiFileWriter file;
    file.format = 0;
    file.division = tickApart ? 32767 : 96;
    TMidiTrackWriter track;
    track.tempo(0, 500000).programChange(0, 0, 0).noteOn(0, 0, 60, 100);
    for (int i = 1; i < 50000; ++i)
        track.bytes({tickApart ? uint8_t(1) : uint8_t(0), 60, 100}); // running status
    track.noteOff(tickApart ? 32767 : 96, 0, 60).endOfTrack();
    file.tracks = {track};
    return asText(file.bytes());
}

// 50,000 note-ons a tick apart at 32767 ticks a quarter, on every key of every channel in turn.
std::string floodedKeyboard() {
    TMidiFileWriter file;
    file.format = 0;
    file.division = 32767;
    TMidiTrackWriter track;
    track.tempo(0, 500000);
    for (int i = 0; i < 50000; ++i)
        track.noteOn(1, i % 16, i / 16 % 128, 100);
    track.endOfTrack(32767);
    file.tracks = {track};
    return asText(file.bytes());
}

// 60,000 program changes at one instant to a program the SoundFont lacks: FluidSynth warns at each.
std::string missingPrograms() {
    TMidiFileWriter file;
    file.format = 0;
    file.division = 96;
    TMidiTrackWriter track;
    track.tempo(0, 500000).controlChange(0, 0, 0, 5).programChange(0, 0, 1);
    for (int i = 1; i < 60000; ++i)
        track.bytes({0, 1}); // running status
    track.noteOn(0, 0, 60, 100).noteOff(96, 0, 60).endOfTrack();
    file.tracks = {track};
    return asText(file.bytes());
}

bool waitForLog(const TServiceProcess& service, const std::string& text) {
    for (int i = 0; i < 6000; ++i) {
        if (service.log().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<std::string> linesWith(const std::string& log, const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(log);
    std::string line;
    while (std::getline(stream, line))
        if (line.find(text) != std::string::npos)
            lines.push_back(line);
    return lines;
}

} // namespace

TEST(ServiceRenderBudget, FloodedKeysRenderCappedAndTheNextSongFollows) {
    const std::string folder = makeTemporaryFolder("quarvel-flood");
    TServiceProcess service(folder, {"--workers", "1", "--demo-credit", "10.00"});
    ASSERT_TRUE(service.running());
    const std::string mallory = "mallory@example.org", rita = "rita@example.org";
    const std::string malloryPassword = service.newAccount(mallory);
    const std::string ritaPassword = service.newAccount(rita);
    const std::string burst = floodedKey(false), tickApart = floodedKey(true);
    ASSERT_GT(burst.size(), 140000u);
    ASSERT_EQ(service.upload(mallory, malloryPassword, mp3, "burst.MID", burst), "!VAL OK\n");
    ASSERT_EQ(service.upload(mallory, malloryPassword, mp3, "ticks.MID", tickApart), "!VAL OK\n");
    ASSERT_EQ(service.upload(mallory, malloryPassword, mp3, "keys.MID", floodedKeyboard()), "!VAL OK\n");
    ASSERT_EQ(service.upload(mallory, malloryPassword, mp3, "banks.MID", missingPrograms()), "!VAL OK\n");
    // Another account's song, queued behind them on the one worker.
    ASSERT_EQ(service.upload(rita, ritaPassword, mp3, "song.MID", shortSong(2)), "!VAL OK\n");
    service.waitForAudio(rita, ritaPassword, 1);
    // The log line follows the listing.
    ASSERT_TRUE(waitForLog(service, "rendered MIDI record 5 to song.MP3")) << service.log();
    const std::string log = service.log();
    const std::size_t songDone = log.find("rendered MIDI record 5 to song.MP3");
    ASSERT_NE(songDone, std::string::npos) << log;
    // Both floods were rendered, before the song: what no one hears was left out.
    for (const char* record : {"rendered MIDI record 1 to burst.MP3", "rendered MIDI record 2 to ticks.MP3",
                               "rendered MIDI record 3 to keys.MP3", "rendered MIDI record 4 to banks.MP3"}) {
        const std::size_t done = log.find(record);
        EXPECT_NE(done, std::string::npos) << record << "\n" << log;
        EXPECT_LT(done, songDone) << record;
    }
    EXPECT_EQ(audioListing(service.account(mallory, malloryPassword, "listaudio")).size(), 4u);
    // One line per job says what was left out and what the libraries said.
    for (const char* record : {"MIDI record 1: ", "MIDI record 2: ", "MIDI record 3: ", "MIDI record 4: "})
        EXPECT_LE(linesWith(log, record).size(), 1u) << record << "\n" << log;
    const std::vector<std::string> burstNotes = linesWith(log, "MIDI record 1: ");
    ASSERT_EQ(burstNotes.size(), 1u) << log;
    EXPECT_NE(burstNotes[0].find("MIDI: 49992 note-ons beyond what a synthesizer sounds at once left out"),
              std::string::npos)
        << burstNotes[0];
    // FluidSynth's 60,000 warnings: counted on the job's line, none on a line of its own.
    const std::vector<std::string> bankNotes = linesWith(log, "MIDI record 4: ");
    ASSERT_EQ(bankNotes.size(), 1u) << log;
    EXPECT_NE(
        bankNotes[0].find(
            "FluidSynth: Instrument not found on channel 0 [bank=5 prog=1], substituted [bank=0 prog=1] "
            "(60000 times)"),
        std::string::npos)
        << bankNotes[0];
    for (const std::string& line : linesWith(log, "FluidSynth"))
        EXPECT_NE(line.find(": MIDI record "), std::string::npos) << line;
}

TEST(ServiceRenderBudget, RenderOverItsProcessorTimeFailsWithRefundAndMail) {
    const std::string folder = makeTemporaryFolder("quarvel-budget");
    // A budget no render keeps: a millisecond for the song below.
    TServiceProcess service(folder, {"--workers", "1", "--demo-credit", "5.00", "--render-cpu-factor",
                                     "0.0001", "--render-cpu-allowance", "0"});
    ASSERT_TRUE(service.running());
    const std::string email = "olga@example.org";
    const std::string password = service.newAccount(email);
    ASSERT_EQ(service.upload(email, password, mp3, "long.MID", shortSong(8)), "!VAL OK\n");
    ASSERT_TRUE(waitForLog(service, "render of MIDI record 1 failed")) << service.log();
    const std::vector<std::string> failed = linesWith(service.log(), "render of MIDI record 1 failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find("failed: the file asks for far more sound at once than any instrument can play, "
                             "so its conversion was stopped after "),
              std::string::npos)
        << failed[0];
    std::string mail;
    for (int wait = 0; wait < 500 && mail.find("could not be converted") == std::string::npos; ++wait) {
        if (wait > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::vector<std::string> mails = service.mailsTo(email);
        mail = mails.empty() ? "" : mails.back();
    }
    EXPECT_NE(mail.find("Subject: Your MIDI file long.MID could not be converted\n"), std::string::npos)
        << mail;
    EXPECT_NE(mail.find("Reason: the file asks for far more sound at once than any instrument can play, so "
                        "its conversion was stopped after "),
              std::string::npos)
        << mail;
    EXPECT_NE(mail.find(" seconds of processing (a song of its length is given 0.0)"), std::string::npos)
        << mail;
    EXPECT_NE(mail.find("The upload fee has been refunded to your account."), std::string::npos) << mail;
    EXPECT_EQ(service.settledFunds(email, password, "!VAL 5.00\n"), "!VAL 5.00\n");
    EXPECT_EQ(service.account(email, password, "listaudio"), "!VAL 0\n");
}
