/*
 * Checks the platform layer's message boxes, hourglass cursor and desktop shell. Real boxes are
 * tested by clearing the box handler and registering an answer for the next modal "messageBox"
 * dialog before the call that opens it. The other box tests install a RecordingMessageBoxes, which
 * takes the boxes instead, answers with any answers given in advance and then with defaults, and
 * keeps each box shown. The desktop test subclasses DesktopShell so that every launch fails, which
 * drives the error path and records each URL that would have been opened.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QUrl>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

#include "platform/hourglassCursor.h"
#include "platform/messageBoxes.h"
#include "platform/shell.h"
#include "tests/support/recordingMessageBoxes.h"
#include "tests/support/userActions.h"

namespace {

// Answers the real box that is about to open and reports its title, text and buttons.
struct RealBoxAnswer {
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
};

// The answer is registered before the box opens. The handler copies the box's title, text and
// buttons into seen, which is held by reference and must outlive the box, then expects the click
// on the chosen button to succeed. A failed ASSERT_NE returns from the handler only.
std::unique_ptr<ModalDialogAnswer> answerRealBox(QMessageBox::StandardButton answer, RealBoxAnswer& seen) {
    return answerModalDialog("messageBox", [answer, &seen](QDialog* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        ASSERT_NE(box, nullptr);
        seen = {box->windowTitle(), box->text(), box->standardButtons()};
        EXPECT_TRUE(clickButton(box->button(answer)));
    });
}

TEST(MessageBoxes, RealBoxesCarryTheirTitlesAndButtons) {
    // An empty handler makes the calls open real QMessageBox dialogs instead of going to a
    // recorder.
    platform::setMessageBoxHandler({});
    RealBoxAnswer seen;
    // Each new answer replaces the previous one in answer, which has been checked by then.
    auto answer = answerRealBox(QMessageBox::No, seen);
    EXPECT_FALSE(platform::confirm("Delete 2 files?"));
    EXPECT_TRUE(answer->answered()) << answer->report();
    EXPECT_EQ(seen.title, "Confirm");
    EXPECT_EQ(seen.text, "Delete 2 files?");
    EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No);

    answer = answerRealBox(QMessageBox::Abort, seen);
    // The button set follows the MessageButtons value, and the clicked button comes back as the
    // matching MessageAnswer.
    EXPECT_EQ(platform::showError("Can't open file", platform::MessageButtons::OkAbort),
              platform::MessageAnswer::Abort);
    EXPECT_TRUE(answer->answered()) << answer->report();
    EXPECT_EQ(seen.title, "Error");
    EXPECT_EQ(seen.buttons, QMessageBox::Ok | QMessageBox::Abort);

    answer = answerRealBox(QMessageBox::No, seen);
    EXPECT_EQ(platform::showError("Upgrade?", platform::MessageButtons::YesNoAbort),
              platform::MessageAnswer::No);
    EXPECT_TRUE(answer->answered()) << answer->report();
    EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Abort);

    answer = answerRealBox(QMessageBox::Ok, seen);
    // showInformation returns nothing, so the answer only closes the box.
    platform::showInformation("Done");
    EXPECT_TRUE(answer->answered()) << answer->report();
    EXPECT_EQ(seen.title, "Information");
}

TEST(MessageBoxes, RecorderAnswersInOrderThenDefaults) {
    // While boxes lives, the platform calls go to it instead of opening boxes.
    RecordingMessageBoxes boxes;
    boxes.answerNext(platform::MessageAnswer::Yes);
    EXPECT_TRUE(platform::confirm("first"));
    // After the one queued Yes, confirm gets the default No and showError the default Ok.
    EXPECT_FALSE(platform::confirm("second"));
    EXPECT_EQ(platform::showError("third"), platform::MessageAnswer::Ok);
    ASSERT_EQ(boxes.shown.size(), 3u);
    EXPECT_EQ(boxes.shown[2].title, "Error");
    EXPECT_EQ(boxes.shown[2].text, "third");
}

// Each HourglassCursor sets the wait cursor and its destructor undoes only its own. An exception
// that unwinds the inner one still leaves the outer one's cursor, and leaving both scopes leaves
// no override at all.
TEST(HourglassCursor, RestoresThePreviousCursorOnEveryPath) {
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    {
        platform::HourglassCursor outer;
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        try {
            platform::HourglassCursor inner;
            throw std::runtime_error("failure in the middle of the work");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A desktop on which no program takes any file or address.
class DesktopWithoutPrograms : public platform::DesktopShell {
public:
    std::vector<QUrl> launched;

protected:
    // Records the target and reports failure, as if no program had taken it.
    bool launch(const QUrl& target) override {
        launched.push_back(target);
        return false;
    }
};

TEST(DesktopShell, NoProgramForAFileOrAnAddressIsReportedWithItsName) {
    RecordingMessageBoxes boxes;
    DesktopWithoutPrograms desktop;
    // Every failed launch returns false and shows one Error box naming the address or file.
    EXPECT_FALSE(desktop.open("http://127.0.0.10:8417/"));
    EXPECT_FALSE(desktop.play("/music/Evening Chorale.MID"));
    // A name in Latin-1 is handed over by its bytes, percent-encoded.
    EXPECT_FALSE(desktop.play("/music/caf\xe9.mid"));
    ASSERT_EQ(boxes.shown.size(), 3u);
    EXPECT_EQ(boxes.shown[0].title, "Error");
    EXPECT_EQ(boxes.shown[0].text,
              "The desktop has no program to open this address:\n\nhttp://127.0.0.10:8417/");
    EXPECT_EQ(boxes.shown[1].text,
              "The desktop has no program to open this file:\n\n/music/Evening Chorale.MID");
    // The box shows the Latin-1 name as UTF-8 text, while the launched URL carries the raw byte.
    EXPECT_EQ(boxes.shown[2].text, "The desktop has no program to open this file:\n\n/music/caf\xc3\xa9.mid");
    ASSERT_EQ(desktop.launched.size(), 3u);
    EXPECT_EQ(desktop.launched[0].toString(), "http://127.0.0.10:8417/");
    // A file path becomes a file URL with its spaces percent-encoded.
    EXPECT_EQ(desktop.launched[1].toEncoded(), "file:///music/Evening%20Chorale.MID");
    EXPECT_EQ(desktop.launched[2].toEncoded(), "file:///music/caf%E9.mid");
}

} // namespace
