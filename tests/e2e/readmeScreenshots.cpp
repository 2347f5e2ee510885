// Makes the README's pictures: the main window with files in all four panes and the upload
// dialog, against the real conversion service. Run by scripts/screenshots under Xvfb; not a test.
//   readmeScreenshots <demo MIDI folder> <output folder>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>

#include "app/mainUnit.h"
#include "formats/formatCatalogue.h"
#include "storage/crypt.h"
#include "tests/e2e/clientOverService.h"
#include "tests/server/serviceHarness.h"
#include "tests/support/recordingMessageBoxes.h"
#include "tests/support/recordingShell.h"
#include "tests/support/temporaryFolder.h"
#include "tests/support/userActions.h"

namespace fs = std::filesystem;

namespace {

const std::string userID = "demo@example.org";

std::string presetParam(int format, int preset) {
    return paramString(formatEntries()[format].text, formatPresets(format)[preset]);
}

void uploadSong(const TServiceProcess& service, const std::string& password, const fs::path& song,
                const std::string& param) {
    std::string extension = song.extension().string();
    for (char& letter : extension)
        letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    const std::string name = song.stem().string() + extension;
    const std::string answer = service.upload(userID, password, param, name, readWholeFile(song.string()));
    if (answer.rfind("!VAL", 0) != 0)
        ADD_FAILURE() << "upload of " << name << ": " << answer;
}

void settle(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool save(QWidget* widget, const fs::path& path) {
    if (widget->grab().save(QString::fromStdString(path.string()), "PNG"))
        return true;
    ADD_FAILURE() << "cannot write " << path;
    return false;
}

void selectRows(TListViewXPSafe* list, const std::vector<int>& rows) {
    list->clearSelection();
    for (int row : rows)
        if (QTreeWidgetItem* item = list->topLevelItem(row))
            item->setSelected(true);
}

// Two songs rendered (MP3 and Ogg Vorbis) and one still waiting in the MIDI list; one of the
// audio files downloaded. The waiting song is uploaded to a service without render workers
// over the same data, so it stays listed. Returns the running service and the password.
std::unique_ptr<TServiceProcess> serviceWithOrders(const TemporaryFolder& folder, const fs::path& demoSongs,
                                                   std::string& password) {
    std::vector<fs::path> songs;
    for (const auto& entry : fs::directory_iterator(demoSongs))
        songs.push_back(entry.path());
    std::sort(songs.begin(), songs.end());
    if (songs.size() < 3) {
        ADD_FAILURE() << "three demo songs expected in " << demoSongs;
        return nullptr;
    }
    {
        TServiceProcess rendering(folder.file("service"), {}, "127.0.0.10");
        password = rendering.newAccount(userID);
        uploadSong(rendering, password, songs[1], presetParam(0, 20));
        uploadSong(rendering, password, songs[0], presetParam(1, 4));
        rendering.waitForAudio(userID, password, 2);
    }
    auto service = std::make_unique<TServiceProcess>(
        folder.file("service"), std::vector<std::string>{"--workers", "0"}, "127.0.0.10");
    uploadSong(*service, password, songs[2], presetParam(0, 20));
    const auto listing = audioListing(service->account(userID, password, "listaudio"));
    if (listing.empty())
        return service;
    const std::string audioName = listing.begin()->first;
    const std::string audio = service->account(userID, password, "getaudio", audioName);
    if (audio.rfind("!ERR", 0) == 0)
        ADD_FAILURE() << "download of " << audioName << ": " << audio;
    fs::create_directories(folder.file("client/Audio"));
    std::ofstream(folder.file("client/Audio/" + audioName), std::ios::binary) << audio;
    return service;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Quarvel");
    if (argc != 3) {
        std::cerr << "usage: readmeScreenshots <demo MIDI folder> <output folder>\n";
        return 2;
    }
    const fs::path demoSongs = argv[1];
    const fs::path output = argv[2];
    fs::create_directories(output);

    TemporaryFolder folder;
    RecordingMessageBoxes boxes;
    RecordingShell shell;
    std::string password;
    const auto service = serviceWithOrders(folder, demoSongs, password);
    if (!service)
        return 1;

    fs::create_directories(folder.file("client/MIDI"));
    fs::create_directories(folder.file("client/Temp"));
    for (const auto& entry : fs::directory_iterator(demoSongs))
        fs::copy_file(entry.path(), folder.file("client/MIDI/" + entry.path().filename().string()));
    // The panes as a user widens them for the song names.
    folder.write("client/quarvel.INI", "[MainWindow]\nWidth=760\nHeight=520\nTopPanelHeight=200\n"
                                       "OnlineMidiPanelWidth=340\nLocalMidiPanelWidth=340\n"
                                       "[Connect]\nAttempts=1\nTimeout=10000\n[Account]\nUserID=" +
                                           encodeAccountValue(userID) +
                                           "\nPassword=" + encodeAccountValue(password) + "\n");
    const TMainEnvironment environment = clientEnvironment(folder, *service);

    TmainForm window(environment);
    window.show();
    window.FormActivate();
    settle(300);
    if (!clickButton(window.onlineMidiPane->refreshBtn) || !clickButton(window.onlineAudioPane->refreshBtn))
        return 1;
    selectRows(window.onlineAudioPane->listView, {1});
    selectRows(window.localMidiPane->listView, {0, 1});
    window.localMidiPane->listView->setFocus();
    settle(300);
    save(&window, output / "main-window.png");

    // The upload dialog over the two selected songs, MP3 in the standard preset.
    auto answer = answerModalDialog("uploadForm", [&](QDialog* dialog) {
        dialog->findChild<QComboBox*>("fileFormatComboBox")->setCurrentIndex(0);
        auto* list = dialog->findChild<TListViewXPSafe*>("optionsListView");
        QTreeWidgetItem* standard = list->topLevelItem(20);
        list->scrollToItem(standard, QAbstractItemView::PositionAtCenter);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(standard).center());
        settle(200);
        save(dialog, output / "upload-dialog.png");
        dialog->reject();
    });
    if (!clickButton(window.localMidiPane->actionBtn))
        return 1;
    if (!answer->answered())
        ADD_FAILURE() << answer->report();
    for (const auto& box : boxes.shown)
        std::cerr << "message box: " << box.text << "\n";
    window.close();
    if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed())
        return 1;
    std::cout << "wrote " << (output / "main-window.png").string() << " and "
              << (output / "upload-dialog.png").string() << "\n";
    return 0;
}
