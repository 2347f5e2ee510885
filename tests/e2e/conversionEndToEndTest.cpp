// A whole conversion as a new user makes it in the main window against the real service: sign up
// after the splash, confirm with the mailed password, look at funds and fees, upload a demo
// song as MP3, refresh until the audio is there, download it, delete it online and see the
// funds go down by exactly the announced fees.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "app/mainUnit.h"
#include "service/userTextFormats.h"
#include "tests/e2e/clientOverService.h"
#include "tests/server/serviceHarness.h"
#include "tests/support/recordingMessageBoxes.h"
#include "tests/support/recordingShell.h"
#include "tests/support/temporaryFolder.h"
#include "tests/support/userActions.h"

namespace {

using platform::MessageKind;

constexpr const char* songFile = "Morning in Quarvel.mid";

// Processes events in short steps until `done` holds or `seconds` passed; what `done` says last.
bool waitUntil(const std::function<bool()>& done, int seconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > seconds * 1000)
            return false;
        QTest::qWait(50);
    }
    return true;
}

QTreeWidgetItem* rowNamed(TListViewXPSafe* list, const QString& name) {
    for (QTreeWidgetItem* item : list->rows())
        if (item->text(0) == name)
            return item;
    return nullptr;
}

void clickRow(TListViewXPSafe* list, QTreeWidgetItem* item) {
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

// An amount as the user sees it: two decimals after the user's decimal separator.
std::string amountShown(long long cents) {
    const std::string fraction = std::to_string(cents % 100);
    return std::to_string(cents / 100) + userDecimalSeparator() + (fraction.size() < 2 ? "0" : "") + fraction;
}

// An amount as shown ("0.05") in cents.
long long cents(QString amount) {
    amount.replace(QString::fromStdString(userDecimalSeparator()), ".");
    return qRound64(amount.toDouble() * 100);
}

// The service's fee rule as the fees box announces it: base + rate per MiB, rounded up to a cent.
long long feeCents(long long baseCents, long long centsPerMegabyte, long long bytes) {
    const long long megabyte = 1024 * 1024;
    return baseCents + (centsPerMegabyte * bytes + megabyte - 1) / megabyte;
}

// "mm:ss" in seconds.
int playSeconds(const QString& text) {
    const QStringList parts = text.split(':');
    return parts.size() == 2 ? parts[0].toInt() * 60 + parts[1].toInt() : -1;
}

TEST(ConversionEndToEnd, NewUserConvertsADemoSongToMp3AndPaysTheAnnouncedFees) {
    TemporaryFolder folder;
    TServiceProcess service(folder.file("service"), {}, "127.0.0.10");
    ASSERT_TRUE(service.running());
    RecordingMessageBoxes boxes;
    RecordingShell shell;
    folder.write("client/quarvel.INI", "[Connect]\nAttempts=1\nTimeout=10000\n");
    for (const char* sub : {"client/MIDI", "client/Audio", "client/Temp"})
        std::filesystem::create_directories(folder.file(sub));
    for (const auto& song : std::filesystem::directory_iterator(QUARVEL_SOURCE_DIR "/resources/demo-midi"))
        std::filesystem::copy_file(song.path(),
                                   folder.file("client/MIDI/" + song.path().filename().string()));
    const TMainEnvironment environment = clientEnvironment(folder, service);
    TmainForm window(environment);

    // First show: the splash, then the sign-up dialog, then the confirmation.
    const std::string userID = "first.song@example.org";
    std::string mailed;
    auto confirm = answerModalDialog("confirmForm", [&](QDialog* dialog) {
        mailed = service.mailedPassword(userID);
        dialog->findChild<QLineEdit*>("passwordEdit")->setText(QString::fromStdString(mailed));
        auto* submit = dialog->findChild<QPushButton*>("submitBitBtn");
        EXPECT_EQ(submit->text().toStdString(), "Confirm account tied to e-mail address \"" + userID + "\"");
        EXPECT_TRUE(clickButton(submit));
    });
    auto signup = answerModalDialog("signupForm", [&](QDialog* dialog) {
        dialog->findChild<QLineEdit*>("emailEdit")->setText(QString::fromStdString(userID));
        auto* submit = dialog->findChild<QPushButton*>("submitBitBtn");
        EXPECT_EQ(submit->text().toStdString(), "Create account tied to e-mail address \"" + userID + "\"");
        EXPECT_TRUE(clickButton(submit));
    });
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.startupDone; }, 30));
    EXPECT_TRUE(signup->answered()) << signup->report();
    EXPECT_TRUE(confirm->answered()) << confirm->report();
    ASSERT_FALSE(mailed.empty()) << service.log();
    ASSERT_EQ(boxes.shown.size(), 2u) << (boxes.shown.empty() ? "" : boxes.shown[0].text);
    EXPECT_EQ(boxes.shown[0].kind, MessageKind::Information);
    EXPECT_EQ(boxes.shown[0].text,
              "Your account has been created. The account password has been mailed to\n\n" + userID +
                  "\n\nWhen you receive it, use the \"Setup > Confirm account\" menu "
                  "entry to activate your account.");
    EXPECT_EQ(boxes.shown[1].text, "Your account is ready for use!");

    // Funds and fees as the Funds menu shows them.
    boxes.shown.clear();
    ASSERT_TRUE(triggerAction(window.menuFundsView));
    ASSERT_TRUE(triggerAction(window.menuFundsFees));
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].kind, MessageKind::Information);
    EXPECT_EQ(boxes.shown[0].text, "Funds in account: " + amountShown(500));
    const QRegularExpression feesPattern("^MIDI file upload: (\\d+\\D\\d\\d) \\+ (\\d+\\D\\d\\d) / MB\n\n"
                                         "Audio file download: (\\d+\\D\\d\\d) \\+ (\\d+\\D\\d\\d) / MB$");
    const QRegularExpressionMatch fees = feesPattern.match(QString::fromStdString(boxes.shown[1].text));
    ASSERT_TRUE(fees.hasMatch()) << boxes.shown[1].text;
    EXPECT_EQ(boxes.shown[1].kind, MessageKind::Information);

    // The demo song, selected in the local MIDI pane, ordered as MP3.
    TListViewXPSafe* localMidi = window.localMidiPane->listView;
    QTreeWidgetItem* song = rowNamed(localMidi, "Morning in Quarvel");
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(localMidi->rows().size(), 3);
    const int songSeconds = playSeconds(song->text(2));
    ASSERT_GT(songSeconds, 0) << song->text(2).toStdString();
    clickRow(localMidi, song);
    ASSERT_EQ(window.localMidiPane->selectedRows().size(), 1u);
    boxes.shown.clear();
    std::string feeShown;
    auto upload = answerModalDialog("uploadForm", [&](QDialog* dialog) {
        feeShown = dialog->findChild<QLabel*>("feeStaticText")->text().toStdString();
        auto* format = dialog->findChild<QComboBox*>("fileFormatComboBox");
        format->setCurrentIndex(format->findText("MP3", Qt::MatchStartsWith));
        EXPECT_TRUE(format->currentText().startsWith("MP3")) << format->currentText().toStdString();
        auto* presets = dialog->findChild<TListViewXPSafe*>("optionsListView");
        ASSERT_FALSE(presets->rows().empty());
        clickRow(presets, presets->rows().front());
        EXPECT_TRUE(clickButton(dialog->findChild<QPushButton*>("uploadBtn")));
    });
    ASSERT_TRUE(clickButton(window.localMidiPane->actionBtn));
    EXPECT_TRUE(upload->answered()) << upload->report();
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text;
    const long long midiBytes = static_cast<long long>(
        std::filesystem::file_size(folder.file(std::string("client/MIDI/") + songFile)));
    // The dialog showed what the service then charged for the upload.
    EXPECT_EQ(feeShown, "Upload fee: " + amountShown(feeCents(cents(fees.captured(1)),
                                                              cents(fees.captured(2)), midiBytes)));

    // Refresh until the rendered audio is listed.
    TListViewXPSafe* onlineAudio = window.onlineAudioPane->listView;
    ASSERT_TRUE(waitUntil(
        [&] {
            EXPECT_TRUE(clickButton(window.onlineAudioPane->refreshBtn));
            return !onlineAudio->rows().empty() || !boxes.shown.empty();
        },
        60))
        << service.log();
    ASSERT_TRUE(boxes.shown.empty()) << boxes.shown[0].text;
    ASSERT_EQ(onlineAudio->rows().size(), 1);
    QTreeWidgetItem* audio = onlineAudio->rows().front();
    EXPECT_EQ(audio->text(1), "MP3");
    const std::string audioName = audio->data(0, TmainForm::itemFileNameRole).toByteArray().toStdString();

    // Download it into the audio folder; it decodes as MP3 of the song's length.
    clickRow(onlineAudio, audio);
    auto download = answerModalDialog("downloadForm", [](QDialog*) {});
    ASSERT_TRUE(clickButton(window.onlineAudioPane->actionBtn));
    EXPECT_TRUE(download->answered()) << download->report();
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text;
    const std::string audioPath = folder.file("client/Audio/" + audioName);
    ASSERT_TRUE(std::filesystem::exists(audioPath)) << audioName;
    const long long audioBytes = static_cast<long long>(std::filesystem::file_size(audioPath));
    EXPECT_EQ(
        runCommand("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 '" +
                   audioPath + "'"),
        "mp3\n");
    const double seconds = std::stod(
        "0" + runCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + audioPath + "'"));
    EXPECT_NEAR(seconds, songSeconds, 5.0);
    EXPECT_NE(rowNamed(window.localAudioPane->listView, audio->text(0)), nullptr);

    // Delete it online: the list is empty again.
    clickRow(onlineAudio, onlineAudio->rows().front());
    ASSERT_TRUE(clickButton(window.onlineAudioPane->deleteBtn));
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text;
    EXPECT_TRUE(onlineAudio->rows().empty());
    EXPECT_TRUE(window.onlineAudioPane->infoPanel->text().startsWith("No files ["))
        << window.onlineAudioPane->infoPanel->text().toStdString();

    // The funds went down by the upload and download fees, no more; the download is charged
    // once its last byte went out, so the balance may settle a moment after the file arrived.
    const long long charged = feeCents(cents(fees.captured(1)), cents(fees.captured(2)), midiBytes) +
                              feeCents(cents(fees.captured(3)), cents(fees.captured(4)), audioBytes);
    const std::string expected = "Funds in account: " + amountShown(500 - charged);
    std::string shown;
    waitUntil(
        [&] {
            boxes.shown.clear();
            EXPECT_TRUE(triggerAction(window.menuFundsView));
            shown = boxes.shown.empty() ? "" : boxes.shown.back().text;
            return shown == expected;
        },
        5);
    EXPECT_EQ(shown, expected) << "upload " << midiBytes << " bytes, download " << audioBytes << " bytes";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

} // namespace
