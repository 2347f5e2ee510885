// A conversion order from the client's dialogs to the real service and back: one generated
// song ordered as MP3 and as Ogg Vorbis, rendered, downloaded and decoded.
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

#include "app/ListViewXPSafe.h"
#include "app/sharedState.h"
#include "net/downloadUnit.h"
#include "order/uploadUnit.h"
#include "service/audioDownloadRules.h"
#include "service/serverSupportUnit.h"
#include "tests/server/serviceHarness.h"
#include "tests/support/midiWriter.h"
#include "tests/support/recordingMessageBoxes.h"
#include "tests/support/temporaryFolder.h"
#include "tests/support/userActions.h"

namespace {

std::vector<uint8_t> twoSecondSong() {
    TMidiTrackWriter track;
    track.trackName(0, "Order Song").tempo(0, 500000).programChange(0, 0, 0);
    track.noteOn(0, 0, 60, 100).noteOff(192, 0, 60).noteOn(0, 0, 67, 100).noteOff(192, 0, 67).endOfTrack();
    TMidiFileWriter song;
    song.format = 0;
    song.tracks.push_back(track);
    return song.bytes();
}

class OrderAgainstService : public ::testing::Test {
protected:
    TemporaryFolder folder;
    RecordingMessageBoxes boxes;
    TServiceProcess service{folder.file("service"), {}, "127.0.0.10"};
    TSharedState shared;

    void SetUp() override {
        ASSERT_TRUE(service.running());
        shared.serviceHost = service.address() + ":" + std::to_string(service.port());
        shared.settingsPath = folder.file("quarvel.INI");
        shared.audioFolder = folder.folder() + "Audio/";
        std::filesystem::create_directories(shared.audioFolder);
        shared.userID = "orders@example.org";
        shared.password = service.newAccount(shared.userID);
        shared.net.attempts = 1;
        shared.net.timeout = 10000;
        shared.net.processMessages = [] { QApplication::processEvents(QEventLoop::AllEvents, 5); };
    }

    // Orders the file in the preset of that format and quality, as a user does in the dialog.
    void order(const std::string& path, const std::string& name, int format, const QString& quality) {
        TuploadForm dialog(nullptr, shared, {});
        dialog.fileList = {{path, name}};
        dialog.playSeconds = 2;
        dialog.fieldList = uploadFormFields(shared.userID, shared.password);
        const auto answer = answerModalDialog("uploadForm", [&](QDialog* opened) {
            opened->findChild<QComboBox*>("fileFormatComboBox")->setCurrentIndex(format);
            auto* list = opened->findChild<TListViewXPSafe*>("optionsListView");
            for (QTreeWidgetItem* item : list->rows())
                if (item->text(4) == quality) {
                    list->scrollToItem(item);
                    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                      list->visualItemRect(item).center());
                }
            EXPECT_TRUE(clickButton(opened->findChild<QPushButton*>("uploadBtn")));
        });
        dialog.execute();
        EXPECT_TRUE(answer->answered()) << answer->report();
        EXPECT_TRUE(dialog.uploaded);
    }

    // Refreshes the online audio list until it names `count` files (bounded).
    std::map<std::string, long long> waitForAudioList(std::size_t count) {
        const std::string url =
            buildRequestUrl(shared.serviceHost, shared.userID, shared.password, "listaudio");
        std::map<std::string, long long> listing;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            const TServiceReply reply = runServiceRequest(shared.net, url);
            EXPECT_EQ(reply.outcome, TServiceReply::success) << reply.text << reply.message;
            listing = audioListing(reply.text);
            if (listing.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return listing;
    }

    std::string probe(const std::string& name) const {
        return runCommand(
            "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 '" +
            shared.audioFolder + name + "'");
    }
};

TEST_F(OrderAgainstService, AnOrderInTwoPresetsComesBackAsDecodableAudio) {
    const std::string midi = folder.file("MIDI/Order Song.MID");
    std::filesystem::create_directories(folder.file("MIDI"));
    ASSERT_TRUE(writeBytesToFile(midi, twoSecondSong()));
    const std::string copy = folder.file("MIDI/Order Song Ogg.MID");
    std::filesystem::copy_file(midi, copy);
    order(midi, "Order Song.MID", 0, "Standard CBR mono");
    order(copy, "Order Song Ogg.MID", 1, "4 - VBR stereo");
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text;

    const std::map<std::string, long long> listing = waitForAudioList(2);
    ASSERT_EQ(listing.size(), 2u) << service.log();
    std::string mp3Name;
    std::string oggName;
    for (const auto& [name, size] : listing)
        (name.ends_with(".MP3") ? mp3Name : oggName) = name;
    ASSERT_TRUE(oggName.ends_with(".OGG")) << oggName;

    TdownloadForm dialog(nullptr, shared.net);
    dialog.fileNames = {mp3Name, oggName};
    dialog.targetFolder = shared.audioFolder;
    dialog.requestUrl = audioRequestPrefix(shared.serviceHost, shared.userID, shared.password);
    const auto answer = answerModalDialog("downloadForm", [](QDialog*) {});
    EXPECT_TRUE(dialog.execute());
    EXPECT_TRUE(answer->answered()) << answer->report();
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text;
    for (const auto& [name, size] : listing)
        EXPECT_EQ(static_cast<long long>(std::filesystem::file_size(shared.audioFolder + name)), size)
            << name;
    EXPECT_EQ(probe(mp3Name), "mp3,44100,1\n");
    EXPECT_EQ(probe(oggName), "vorbis,44100,2\n");
}

} // namespace
