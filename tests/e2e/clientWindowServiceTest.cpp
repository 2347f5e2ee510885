// The main window against the real conversion service: a new user signs up through the
// dialog, confirms with the mailed password, looks at funds and fees and refreshes both panes.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/mainUnit.h"
#include "tests/e2e/clientOverService.h"
#include "tests/server/serviceHarness.h"
#include "tests/support/recordingMessageBoxes.h"
#include "tests/support/recordingShell.h"
#include "tests/support/temporaryFolder.h"
#include "tests/support/userActions.h"

namespace {

using platform::MessageKind;

TEST(ClientWindowAgainstService, NewUserSignsUpConfirmsAndSeesFundsFeesAndEmptyLists) {
    TemporaryFolder folder;
    TServiceProcess service(folder.file("service"), {}, "127.0.0.10");
    ASSERT_TRUE(service.running());
    RecordingMessageBoxes boxes;
    RecordingShell shell;
    folder.write("client/quarvel.INI", "[Connect]\nAttempts=1\nTimeout=10000\n");
    folder.write("client/Temp/.keep", "");
    const TMainEnvironment environment = clientEnvironment(folder, service);
    TmainForm window(environment);

    // The first activation asks for an address; the confirmation dialog follows the sign-up.
    const std::string userID = "new.user@example.org";
    std::string mailed;
    auto confirm = answerModalDialog("confirmForm", [&](QDialog* dialog) {
        mailed = service.mailedPassword(userID);
        dialog->findChild<QLineEdit*>("passwordEdit")->setText(QString::fromStdString(mailed));
        EXPECT_TRUE(clickButton(dialog->findChild<QPushButton*>("submitBitBtn")));
    });
    auto signup = answerModalDialog("signupForm", [&](QDialog* dialog) {
        dialog->findChild<QLineEdit*>("emailEdit")->setText(QString::fromStdString(userID));
        EXPECT_TRUE(clickButton(dialog->findChild<QPushButton*>("submitBitBtn")));
    });
    window.FormActivate();
    EXPECT_TRUE(signup->answered()) << signup->report();
    EXPECT_TRUE(confirm->answered()) << confirm->report();
    ASSERT_FALSE(mailed.empty()) << service.log();
    ASSERT_EQ(boxes.shown.size(), 2u) << (boxes.shown.empty() ? "" : boxes.shown[0].text);
    EXPECT_EQ(boxes.shown[0].kind, MessageKind::Information) << boxes.shown[0].text;
    EXPECT_EQ(boxes.shown[1].text, "Your account is ready for use!");
    EXPECT_EQ(window.shared.password, mailed);

    boxes.shown.clear();
    ASSERT_TRUE(triggerAction(window.menuFundsView));
    ASSERT_TRUE(triggerAction(window.menuFundsFees));
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].kind, MessageKind::Information) << boxes.shown[0].text;
    EXPECT_EQ(boxes.shown[0].text.rfind("Funds in account: ", 0), 0u) << boxes.shown[0].text;
    EXPECT_EQ(boxes.shown[1].kind, MessageKind::Information) << boxes.shown[1].text;
    EXPECT_EQ(boxes.shown[1].text.rfind("MIDI file upload: ", 0), 0u) << boxes.shown[1].text;
    EXPECT_NE(boxes.shown[1].text.find(" / MB\n\nAudio file download: "), std::string::npos);

    boxes.shown.clear();
    ASSERT_TRUE(clickButton(window.onlineMidiPane->refreshBtn));
    ASSERT_TRUE(clickButton(window.onlineAudioPane->refreshBtn));
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text;
    EXPECT_TRUE(window.onlineMidiPane->infoPanel->text().startsWith("No files ["))
        << window.onlineMidiPane->infoPanel->text().toStdString();
    EXPECT_TRUE(window.onlineAudioPane->infoPanel->text().startsWith("No files ["))
        << window.onlineAudioPane->infoPanel->text().toStdString();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

} // namespace
