// MIDI files from a file manager: dropped on the local MIDI pane they are copied into the MIDI
// folder, dropped on the online MIDI pane they go to the upload dialog, named on the command
// line they are taken in at start.
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

#include "app/ListViewXPSafe.h"
#include "app/mainUnit.h"
#include "storage/crypt.h"
#include "storage/portableIniFiles.h"
#include "tests/client/net/loopbackServers.h"
#include "tests/support/midiWriter.h"
#include "tests/support/recordingMessageBoxes.h"
#include "tests/support/recordingNotifier.h"
#include "tests/support/recordingShell.h"
#include "tests/support/temporaryFolder.h"
#include "tests/support/userActions.h"

namespace {

// A format 0 song of one note.
std::string song() {
    // The file's bytes go into a std::string so they can be written with TemporaryFolder and
    // compared with what the service received.
    TMidiTrackWriter track;
    track.noteOn(0, 0, 60, 100).noteOff(960, 0, 60).endOfTrack();
    TMidiFileWriter file;
    file.format = 0;
    file.division = 96;
    file.tracks.push_back(track);
    const std::vector<uint8_t> bytes = file.bytes();
    return std::string(bytes.begin(), bytes.end());
}

// Takes uploads as (FNM, bytes); the lists answer from a script (its last answer again after
// it), a download brings "audio of " + the file name, anything else a service error.
class TUploadService {
public:
    // Registers both handlers and starts the server, so host() is usable as soon as construction
    // ends.
    TUploadService() {
        http.server.Post("/cgi-bin/wmn.pl",
                         [this](const httplib::Request& request, httplib::Response& response) {
                             // Handlers run on the server's threads, so every shared field is
                             // touched under mutex; tests that edit lists take the same lock.
                             std::lock_guard lock(mutex);
                             // Keeps the FNM and BIN form fields of each upload, in arrival order.
                             uploads.emplace_back(request.get_file_value("FNM").content,
                                                  request.get_file_value("BIN").content);
                             response.set_content("!VAL 1\r\n", "text/plain");
                         });
        http.server.Get("/cgi-bin/wmn.pl",
                        [this](const httplib::Request& request, httplib::Response& response) {
                            std::lock_guard lock(mutex);
                            const std::string command = request.get_param_value("CMD");
                            // Every GET is counted by its CMD, getaudio included, so timesAsked
                            // can show whether the panes are still asking.
                            ++asked[command];
                            if (command == "getaudio") {
                                response.set_content("audio of " + request.get_param_value("FNM"),
                                                     "application/octet-stream");
                                return;
                            }
                            // A command with no script gets an empty entry here and falls to the
                            // default answer below.
                            std::vector<std::string>& answers = lists[command];
                            const std::string answer =
                                answers.empty() ? (command == "listmidi" ? "!VAL 0\r\n" : "!ERR 1005\t\t\t\n")
                                                : answers.front();
                            // The last answer is never removed. With three scripted listaudio
                            // answers, the third request and every later one get the third.
                            if (answers.size() > 1)
                                answers.erase(answers.begin());
                            response.set_content(answer, "text/plain");
                        });
        http.start();
    }
    std::string host() const { return http.address + ":" + std::to_string(http.port); }
    int timesAsked(const std::string& command) {
        std::lock_guard lock(mutex);
        return asked[command];
    }

    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> uploads;
    std::map<std::string, std::vector<std::string>> lists;
    std::map<std::string, int> asked;

private:
    THttpServer http;
};

// Each test gets a fresh program folder, a separate folder for files coming from elsewhere, and
// its own upload service.
class OpenedMidiFiles : public ::testing::Test {
protected:
    TemporaryFolder folder;
    TemporaryFolder elsewhere;
    RecordingMessageBoxes boxes;
    RecordingShell shell;
    TUploadService service;

    // Without an account no settings file is written. With one, the file also sets Attempts=1
    // under Connect. The form is built but not shown; a test that needs the start to run shows it
    // itself.
    std::unique_ptr<TmainForm> makeForm(bool withAccount, std::vector<std::string> openedFiles = {}) {
        std::filesystem::create_directories(folder.file("MIDI"));
        std::filesystem::create_directories(folder.file("Temp"));
        if (withAccount)
            folder.write("quarvel.INI",
                         "[Connect]\nAttempts=1\n[Account]\nUserID=" + encodeAccountValue("ann@example.org") +
                             "\nPassword=" + encodeAccountValue("secret") + "\n");
        TMainEnvironment environment;
        environment.programFolder = folder.folder();
        environment.settingsPath = folder.file("quarvel.INI");
        environment.splashMilliseconds = 1;
        environment.serviceHost = service.host();
        environment.openedFiles = std::move(openedFiles);
        return std::make_unique<TmainForm>(environment);
    }

    // Builds drag data that lists each path as a local file URL, as a file manager would.
    static std::unique_ptr<QMimeData> filesDragged(const std::vector<std::string>& paths) {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const std::string& path : paths)
            urls << QUrl::fromLocalFile(QString::fromStdString(path));
        data->setUrls(urls);
        return data;
    }
    // Drags the files over the list; true when the list takes them.
    static bool dragEnter(TListViewXPSafe* list, const QMimeData& data) {
        // Item views take drag and drop events on their viewport, so the event goes there rather
        // than to the list.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &enter);
        return enter.isAccepted();
    }
    static void drop(TListViewXPSafe* list, const QMimeData& data) {
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &dropped);
    }
    // Same joining as the listing, but only for the selected rows; the order is not fixed, so
    // callers sort.
    static std::vector<std::string> selectedNames(const TFilePane* pane) {
        std::vector<std::string> names;
        for (const QTreeWidgetItem* item : pane->selectedRows())
            names.push_back((item->text(0) + "." + item->text(1)).toStdString());
        return names;
    }
};

TEST_F(OpenedMidiFiles, DroppedOnTheLocalPaneTheyAreCopiedUnderTheCopyNamesAndSelected) {
    folder.write("MIDI/Song.MID", "the user's own song");
    const std::string song = elsewhere.write("Song.MID", "a song from elsewhere");
    const std::string fresh = elsewhere.write("Fresh.mid", "fresh");
    const std::string text = elsewhere.write("notes.txt", "not a song");
    auto form = makeForm(false);
    // Lists the user's Song.MID first, so the pane already has a row before the drop.
    form->refreshLocalMidiList(false);
    TListViewXPSafe* list = form->localMidiPane->listView;

    // A drag that holds no MIDI file is refused outright.
    EXPECT_FALSE(dragEnter(list, *filesDragged({text}))) << "nothing to take";
    const auto data = filesDragged({song, fresh, text});
    ASSERT_TRUE(dragEnter(list, *data));
    // The drop takes the two songs and reports the text file; it is not refused as a whole.
    drop(list, *data);

    EXPECT_EQ(folder.read("MIDI/Song.MID"), "the user's own song");
    EXPECT_EQ(folder.read("MIDI/Song - Copy.MID"), "a song from elsewhere");
    EXPECT_EQ(folder.read("MIDI/Fresh.mid"), "fresh");
    // Three rows: the user's song, its copy and Fresh.
    EXPECT_EQ(list->topLevelItemCount(), 3);
    std::vector<std::string> selected = selectedNames(form->localMidiPane);
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (std::vector<std::string>{"Fresh.MID", "Song - Copy.MID"}));
    // The refused text file gives exactly one error box.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Error");
    EXPECT_EQ(boxes.shown[0].text, "not a MIDI file: " + text);
}

TEST_F(OpenedMidiFiles, DroppedOnTheOnlinePaneTheyGoToTheUploadDialog) {
    const std::string tune = elsewhere.write("Tune.mid", song());
    {
        // Scoped so that this form is destroyed before the form with an account is built.
        auto withoutAccount = makeForm(false);
        EXPECT_FALSE(dragEnter(withoutAccount->onlineMidiPane->listView, *filesDragged({tune})))
            << "uploading needs an account";
    }
    auto form = makeForm(true);
    TListViewXPSafe* online = form->onlineMidiPane->listView;
    const auto data = filesDragged({tune});
    ASSERT_TRUE(dragEnter(online, *data));
    // The upload dialog is modal and opens inside the drop, so its answer is set up first: click
    // the first option row, then Upload.
    const auto answer = answerModalDialog("uploadForm", [](QDialog* opened) {
        auto* options = opened->findChild<TListViewXPSafe*>("optionsListView");
        QTest::mouseClick(options->viewport(), Qt::LeftButton, {},
                          options->visualItemRect(options->topLevelItem(0)).center());
        EXPECT_TRUE(clickButton(opened->findChild<QPushButton*>("uploadBtn")));
    });
    drop(online, *data);
    EXPECT_TRUE(answer->answered()) << answer->report();
    ASSERT_EQ(service.uploads.size(), 1u);
    // The service receives the name with its extension in capitals, while the local copy keeps
    // "Tune.mid".
    EXPECT_EQ(service.uploads[0], std::make_pair(std::string("Tune.MID"), song()));
    EXPECT_EQ(folder.read("MIDI/Tune.mid"), song()) << "the MIDI folder keeps what was sent";
}

// After an upload the online panes look again by themselves until the audio file is listed,
// then say so; with the option on, the file is downloaded as well.
TEST_F(OpenedMidiFiles, AfterAnUploadThePanesLookByThemselvesAndTellWhatIsReady) {
    // Both settings run on the same fixture and service. The Audio folder, the scripts and the
    // counts are reset each time, and the notifier is new each time.
    for (const bool downloadByItself : {false, true}) {
        SCOPED_TRACE(downloadByItself ? "downloading by itself" : "only telling");
        RecordingNotifier notifier;
        std::filesystem::remove_all(folder.file("Audio"));
        std::filesystem::create_directories(folder.file("Audio"));
        {
            std::lock_guard lock(service.mutex);
            // listmidi first lists the uploaded Tune.mid and then is empty for good. listaudio
            // shows only Old.MP3 twice and then Old.MP3 and Tune.MP3 from then on.
            service.lists["listmidi"] = {"!VAL 1\r\n12\tTune.mid\tmp3 128\r\n", "!VAL 0\r\n"};
            service.lists["listaudio"] = {"!VAL MP3\t1\r\nOld.MP3\t10\r\n", "!VAL MP3\t1\r\nOld.MP3\t10\r\n",
                                          "!VAL MP3\t2\r\nOld.MP3\t10\r\nTune.MP3\t2000\r\n"};
            service.asked.clear();
        }
        auto form = makeForm(true);
        form->onlineWatch = TOnlineWatch(5, 20);
        // The action toggles, so it is triggered only when its current state differs from the one
        // this run wants.
        if (downloadByItself != form->menuSetupAutoDownload->isChecked()) {
            ASSERT_TRUE(triggerAction(form->menuSetupAutoDownload));
        }
        // The refresh takes the first listaudio answer, so only Old.MP3 is listed before the
        // upload.
        ASSERT_TRUE(clickButton(form->onlineAudioPane->refreshBtn)) << "the user's files before the upload";
        const auto data = filesDragged({elsewhere.write("Tune.mid", song())});
        const auto upload = answerModalDialog("uploadForm", [](QDialog* opened) {
            auto* options = opened->findChild<TListViewXPSafe*>("optionsListView");
            QTest::mouseClick(options->viewport(), Qt::LeftButton, {},
                              options->visualItemRect(options->topLevelItem(0)).center());
            EXPECT_TRUE(clickButton(opened->findChild<QPushButton*>("uploadBtn")));
        });
        // The download dialog is expected only when downloading by itself is on; it is answered
        // without touching anything.
        std::unique_ptr<ModalDialogAnswer> download;
        if (downloadByItself)
            download = answerModalDialog("downloadForm", [](QDialog*) {});
        ASSERT_TRUE(dragEnter(form->onlineMidiPane->listView, *data));
        drop(form->onlineMidiPane->listView, *data);
        EXPECT_TRUE(upload->answered()) << upload->report();

        // The notification comes only once the third listaudio answer names Tune.MP3.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !notifier.said.empty(); }, 5000)) << "nothing was told";
        EXPECT_EQ(notifier.said, std::vector<std::string>{"Quarvel: Audio file ready: Tune.MP3"});
        // The online MIDI pane is empty because listmidi now answers "!VAL 0".
        EXPECT_EQ(form->onlineMidiPane->listView->topLevelItemCount(), 0);
        EXPECT_EQ(form->onlineAudioPane->listView->topLevelItemCount(), 2);
        if (downloadByItself) {
            EXPECT_TRUE(download->answered()) << download->report();
            EXPECT_EQ(folder.read("Audio/Tune.MP3"), "audio of Tune.MP3");
        } else {
            EXPECT_FALSE(std::filesystem::exists(folder.file("Audio/Tune.MP3")));
        }
        // Nothing is owed any more: the panes stop asking.
        const int looks = service.timesAsked("listaudio");
        QTest::qWait(100);
        EXPECT_EQ(service.timesAsked("listaudio"), looks);
        // The option is saved to the settings file under Online/AutoDownload.
        EXPECT_EQ(TPortableIniFile(folder.file("quarvel.INI")).ReadBool("Online", "AutoDownload", false),
                  downloadByItself);
        EXPECT_TRUE(boxes.shown.empty());
    }
}

TEST_F(OpenedMidiFiles, NamedOnTheCommandLineTheyAreTakenInAtStart) {
    folder.write("MIDI/Song.mid", "same bytes");
    const std::string same = elsewhere.write("Song.mid", "same bytes");
    const std::string other = elsewhere.write("Other.rmi", "other");
    // Same has the same bytes as the Song.mid already in the folder, so only Other.rmi is copied.
    auto form = makeForm(true, {same, other});
    form->show();
    // The files named at start are taken in during startup, which runs only once the form is
    // shown.
    ASSERT_TRUE(QTest::qWaitFor([&form] { return form->startupDone; }, 5000));
    EXPECT_FALSE(std::filesystem::exists(folder.file("MIDI/Song - Copy.mid"))) << "already there";
    EXPECT_EQ(folder.read("MIDI/Other.rmi"), "other");
    std::vector<std::string> selected = selectedNames(form->localMidiPane);
    std::sort(selected.begin(), selected.end());
    // The existing Song.mid is selected along with the new copy, although nothing was copied for
    // it.
    EXPECT_EQ(selected, (std::vector<std::string>{"Other.RMI", "Song.MID"}));
    EXPECT_TRUE(boxes.shown.empty());
}

} // namespace
