// The main window's ways into an order and a download: the buttons and the pop-up entries take
// the selected files to the dialogs, and a kept download shows in the local audio pane.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>

#include "app/ListViewXPSafe.h"
#include "app/mainUnit.h"
#include "storage/crypt.h"
#include "tests/client/net/loopbackServers.h"
#include "tests/support/midiWriter.h"
#include "tests/support/recordingMessageBoxes.h"
#include "tests/support/recordingShell.h"
#include "tests/support/temporaryFolder.h"
#include "tests/support/userActions.h"

namespace {

namespace fs = std::filesystem;

// A format 0 song at 120 beats a minute whose only note ends after `seconds`.
std::string song(int seconds) {
    // MIDI's default tempo of 120 beats a minute at 96 ticks a beat gives 192 ticks a second, so
    // song(90) ends its note 17280 ticks after it starts.
    TMidiTrackWriter track;
    track.noteOn(0, 0, 60, 100).noteOff(uint32_t(seconds) * 192, 0, 60).endOfTrack();
    TMidiFileWriter file;
    file.format = 0;
    file.division = 96;
    file.tracks.push_back(track);
    const std::vector<uint8_t> bytes = file.bytes();
    return std::string(bytes.begin(), bytes.end());
}

// The service's upload, list and download commands: uploads are kept as (FNM, file bytes),
// three audio files are listed, a download brings back "audio of " + its file name.
class TOrderService {
public:
    // One route takes the uploads as POSTs and one route answers all GET commands, told apart by
    // their CMD parameter; the server runs once start() is called.
    TOrderService() {
        http.server.Post("/cgi-bin/wmn.pl",
                         [this](const httplib::Request& request, httplib::Response& response) {
                             // The handler runs on the server's thread, so each upload is added
                             // under the lock.
                             std::lock_guard lock(mutex);
                             // FNM carries the name the client announces and BIN the file's bytes;
                             // both come from the multipart form of the request.
                             uploads.emplace_back(request.get_file_value("FNM").content,
                                                  request.get_file_value("BIN").content);
                             response.set_content("!VAL 1\r\n", "text/plain");
                         });
        // viewprices gives the fees the upload dialog shows, listaudio a header line and then one
        // name and size per row, and any other command is taken as a download of FNM.
        http.server.Get("/cgi-bin/wmn.pl", [](const httplib::Request& request, httplib::Response& response) {
            if (request.get_param_value("CMD") == "viewprices")
                response.set_content("!VAL 0.050\t0.02\t0.10\t0.05", "text/plain");
            else if (request.get_param_value("CMD") == "listaudio")
                response.set_content("!VAL MP3\t3\r\nFirst Song.MP3\t1000\r\nSecond.MP3\t1000\r\n"
                                     "Third.MP3\t1000\r\n",
                                     "text/plain");
            else
                response.set_content("audio of " + request.get_param_value("FNM"),
                                     "application/octet-stream");
        });
        http.start();
    }
    std::string host() const { return http.address + ":" + std::to_string(http.port); }

    std::mutex mutex;
    // Uploads are kept in the order they arrive, which the tests compare with the order of the
    // selected rows.
    std::vector<std::pair<std::string, std::string>> uploads;

private:
    THttpServer http;
};

// The parameter chooses the way into the command: false uses the pane's wide button, true its
// pop-up entry, so each test runs once both ways.
class OrderEntryPoints : public ::testing::TestWithParam<bool> {
protected:
    TemporaryFolder folder;
    RecordingMessageBoxes boxes;
    RecordingShell shell;
    TOrderService service;
    std::unique_ptr<TmainForm> form;

    bool viaPopup() const { return GetParam(); }

    // The MIDI, Audio and Temp folders are made before the window is built, because the window is
    // pointed at them through the program folder.
    TmainForm& makeForm() {
        fs::create_directories(folder.file("MIDI"));
        fs::create_directories(folder.file("Audio"));
        fs::create_directories(folder.file("Temp"));
        // One attempt with a 5000 ms time-out keeps a failed call short; the account values go in
        // through encodeAccountValue so the window finds a user and password for its requests.
        folder.write("quarvel.INI", "[Connect]\nAttempts=1\nTimeout=5000\n[Account]\nUserID=" +
                                        encodeAccountValue("ann@example.org") +
                                        "\nPassword=" + encodeAccountValue("secret") + "\n");
        TMainEnvironment environment;
        environment.programFolder = folder.folder();
        environment.settingsPath = folder.file("quarvel.INI");
        environment.splashMilliseconds = 1;
        // The window's requests go to the loopback service started by the fixture.
        environment.serviceHost = service.host();
        form = std::make_unique<TmainForm>(environment);
        return *form;
    }
    // The pane's wide button, or its pop-up entry.
    bool useAction(TFilePane* pane) {
        // Both helpers fail the test and return false when the button or entry is hidden or
        // disabled, so the caller's ASSERT stops there.
        return viaPopup() ? triggerAction(pane->popupEntry(TPaneCommand::action))
                          : clickButton(pane->actionBtn);
    }
};

TEST_P(OrderEntryPoints, SelectedMidiFilesWithAPlayTimeAreOrdered) {
    folder.write("MIDI/song.mid", song(90));
    // This file has no play time, so the pane shows "?" for it.
    folder.write("MIDI/broken.mid", "not a MIDI file");
    folder.write("MIDI/Other.MID", song(45));
    // Listed but left unselected, so it must not be uploaded.
    folder.write("MIDI/unselected.MID", song(10));
    TmainForm& window = makeForm();
    window.refreshLocalMidiList(false);
    std::vector<std::string> expectedNames;
    for (QTreeWidgetItem* item : window.localMidiPane->listView->rows()) {
        if (item->text(0) == "unselected")
            continue;
        item->setSelected(true);
        // Only rows with a known play time are expected; the broken file is selected too, and the
        // count of two uploads shows it is left out.
        if (item->text(2) != "?")
            expectedNames.push_back((item->text(0) + "." + item->text(1)).toStdString());
    }
    ASSERT_EQ(expectedNames.size(), 2u);

    const auto answer = answerModalDialog("uploadForm", [](QDialog* opened) {
        auto* list = opened->findChild<TListViewXPSafe*>("optionsListView");
        // Row 20 is the option whose column 4 reads "Standard VBR stereo"; the assertion stops the
        // answer if the list changes order.
        QTreeWidgetItem* standard = list->topLevelItem(20);
        ASSERT_EQ(standard->text(4), "Standard VBR stereo");
        // A row outside the view has no visible rectangle in the viewport, so the click would miss
        // it without the scroll.
        list->scrollToItem(standard);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(standard).center());
        // 01:30 and 00:45 at 128 kbit/s.
        EXPECT_EQ(opened->findChild<QLabel*>("estimateStaticText")->text(), "2160");
        // Two small files at the fees the service announced: 0.05 and a cent for the size, each.
        EXPECT_EQ(opened->findChild<QLabel*>("feeStaticText")->text(),
                  QString("Upload fee: 0") + QLocale().decimalPoint() + "12");
        // The fee's decimal point comes from the current locale, so the text holds under any
        // locale.
        EXPECT_TRUE(clickButton(opened->findChild<QPushButton*>("uploadBtn")));
    });
    ASSERT_TRUE(useAction(window.localMidiPane));
    EXPECT_TRUE(answer->answered()) << answer->report();
    // Two uploads arrive in the row order, each under the announced name with the pane's
    // upper-case extension.
    ASSERT_EQ(service.uploads.size(), 2u);
    for (std::size_t index = 0; index < 2; ++index) {
        EXPECT_EQ(service.uploads[index].first, expectedNames[index]);
        // The announced name is "song.MID" while the file on disk is "song.mid", so the bytes are
        // read from the name on disk.
        const std::string onDisk = expectedNames[index] == "song.MID" ? "MIDI/song.mid" : "MIDI/Other.MID";
        EXPECT_EQ(service.uploads[index].second, folder.read(onDisk));
    }
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_P(OrderEntryPoints, ANameThatIsNotUtf8IsAnnouncedByItsOwnBytes) {
    // Written on a Latin-1 system: the pane shows "Köln", the folder holds the byte 0xF6.
    folder.write("MIDI/K\xF6ln.mid", song(30));
    TmainForm& window = makeForm();
    window.refreshLocalMidiList(false);
    ASSERT_EQ(window.localMidiPane->listView->topLevelItemCount(), 1);
    QTreeWidgetItem* item = window.localMidiPane->listView->topLevelItem(0);
    EXPECT_EQ(item->text(0), QString::fromUtf8("K\xC3\xB6ln"));
    item->setSelected(true);
    const auto answer = answerModalDialog("uploadForm", [](QDialog* opened) {
        auto* list = opened->findChild<TListViewXPSafe*>("optionsListView");
        // Any option will do here; the first row is clicked.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->topLevelItem(0)).center());
        EXPECT_TRUE(clickButton(opened->findChild<QPushButton*>("uploadBtn")));
    });
    ASSERT_TRUE(useAction(window.localMidiPane));
    EXPECT_TRUE(answer->answered()) << answer->report();
    ASSERT_EQ(service.uploads.size(), 1u);
    EXPECT_EQ(service.uploads[0].first, "K\xF6ln.MID");
    EXPECT_EQ(service.uploads[0].second, folder.read("MIDI/K\xF6ln.mid"));
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_P(OrderEntryPoints, SelectedOnlineAudioFilesAreDownloadedAndListedLocally) {
    TmainForm& window = makeForm();
    // Refresh sends listaudio and fills the online pane with the three listed files.
    ASSERT_TRUE(clickButton(window.onlineAudioPane->refreshBtn));
    TListViewXPSafe* online = window.onlineAudioPane->listView;
    ASSERT_EQ(online->topLevelItemCount(), 3);
    // With no row selected the download button starts out disabled.
    EXPECT_FALSE(window.onlineAudioPane->actionBtn->isEnabled());
    for (QTreeWidgetItem* item : online->rows())
        item->setSelected(item->text(0) != "Second");
    // The answer does nothing: the download dialog closes itself once its files are done, which
    // answered() confirms.
    const auto answer = answerModalDialog("downloadForm", [](QDialog*) {});
    ASSERT_TRUE(useAction(window.onlineAudioPane));
    EXPECT_TRUE(answer->answered()) << answer->report();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(folder.read("Audio/First Song.MP3"), "audio of First Song.MP3");
    EXPECT_EQ(folder.read("Audio/Third.MP3"), "audio of Third.MP3");
    // The unselected file is neither fetched nor created.
    EXPECT_FALSE(fs::exists(folder.file("Audio/Second.MP3")));
    std::vector<std::string> listed;
    for (const QTreeWidgetItem* item : window.localAudioPane->listView->rows())
        listed.push_back((item->text(0) + "." + item->text(1)).toStdString());
    // The sort makes the check independent of the order in which the local pane lists its rows.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"First Song.MP3", "Third.MP3"}));
}

// The name function makes each test's suffix read Button or PopupEntry instead of 0 or 1.
INSTANTIATE_TEST_SUITE_P(ButtonAndPopup, OrderEntryPoints, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "PopupEntry" : "Button"; });

} // namespace
