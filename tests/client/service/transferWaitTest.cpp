// Escape while the main window waits for a hung service: the request ends at once, with the
// abort reported, and the window keeps what it showed.
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <condition_variable>

#include "net/transferState.h"
#include "service/listCache.h"
#include "tests/client/service/serviceWindowFixture.h"
#include "tests/support/userActions.h"

namespace {

using namespace std::chrono_literals;

// Takes every request and answers none until it is let go.
class THungService {
public:
    // Each request raises the arrival count, then holds its server thread for up to 30 seconds
    // until released. Only then does it send an empty list.
    THungService() {
        http.server.Get("/cgi-bin/wmn.pl", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex);
            ++arrived;
            letGo.wait_for(lock, 30s, [this] { return released; });
            response.set_content("!VAL 0\r\n", "text/plain");
        });
        http.start();
    }
    // Releasing before the members are destroyed lets the waiting handlers finish. `http` is
    // declared last, so it is destroyed first, while the mutex and condition variable it waits on
    // still exist.
    ~THungService() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        letGo.notify_all();
    }
    std::string host() const { return http.address + ":" + std::to_string(http.port); }
    // The count is polled from the GUI thread while handlers change it on server threads, hence
    // the lock.
    int requestsArrived() {
        std::lock_guard lock(mutex);
        return arrived;
    }

private:
    std::mutex mutex;
    std::condition_variable letGo;
    int arrived = 0;
    bool released = false;
    THttpServer http;
};

class TransferWait : public ServiceWindow {
protected:
    THungService hung;

    // Presses Escape once the next request has reached the service: in the dialog in front, or
    // else in `mainWindowWidget`.
    void escapeWhenWaiting(QTimer& timer, QWidget* mainWindowWidget) {
        // The count taken now is the baseline. A later rise shows that a new request has reached
        // the service and is hanging there.
        const int before = hung.requestsArrived();
        // The timer polls every 2 ms. It fires while the started action is still waiting, because
        // that action returns only after the request has ended.
        timer.setInterval(2);
        QObject::connect(&timer, &QTimer::timeout, [this, &timer, mainWindowWidget, before] {
            if (hung.requestsArrived() == before)
                return;
            // The timer stops after one Escape. A still-active timer after the action therefore
            // means the request never arrived.
            timer.stop();
            QWidget* dialog = QApplication::activeModalWidget();
            // When a dialog is modal, such as the sign-up form, Escape must go to it. Otherwise it
            // goes to the given widget in the main window.
            QTest::keyClick(dialog ? dialog : mainWindowWidget, Qt::Key_Escape);
        });
        timer.start();
    }
};

TEST_F(TransferWait, EscapeAbortsAHungRequestAndTheWindowKeepsWhatItShowed) {
    struct Case {
        const char* name;
        std::function<bool(TmainForm&)> start;
    };
    // Three ways of starting a request are each checked against the same hung service and the same
    // expectations.
    const Case cases[] = {
        {"refresh of the online MIDI pane",
         [](TmainForm& window) { return clickButton(window.onlineMidiPane->refreshBtn); }},
        {"Funds > View", [](TmainForm& window) { return triggerAction(window.menuFundsView); }},
        {"sign-up",
         [](TmainForm& window) {
             // Submitting in the sign-up dialog starts the request. The test's Escape arrives
             // while the click is still waiting.
             bool stayedOpen = false;
             const auto signup = answerModalDialog("signupForm", [&](QDialog* dialog) {
                 dialog->findChild<QLineEdit*>("emailEdit")->setText("new@mail.example");
                 EXPECT_TRUE(clickButton(dialog->findChild<QPushButton*>("submitBitBtn")));
                 // The dialog's visibility right after submit returns shows whether the first
                 // Escape ended only the request.
                 stayedOpen = dialog->isVisible();
                 QTest::keyClick(dialog, Qt::Key_Escape); // now it closes the dialog
             });
             const bool triggered = triggerAction(window.menuSetupSignup);
             EXPECT_TRUE(signup->answered()) << signup->report();
             EXPECT_TRUE(stayedOpen) << "Escape ended the request, not the dialog";
             return triggered;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // makeForm replaces the previous case's window. Each new one points at the hung service.
        TmainForm& window = makeForm(userID, password, hung.host());
        // A time-out far beyond what the test waits: only Escape can end the request.
        window.shared.net.timeout = 60000;
        // A cached list file gives the pane one row to show before the request. The test later
        // checks that the aborted request left that row and the info text in place.
        folder.write("Temp/MidiList.TXT", listCacheText(45000.5, ".", "!VAL 1\r\n12\tSong.mid\tmp3 128\r\n"));
        window.showOnlineMidiList(false);
        const QString infoBefore = window.onlineMidiPane->infoPanel->text();
        // Only the message box raised by the abort should be counted.
        boxes.shown.clear();
        QTimer escape;
        escapeWhenWaiting(escape, window.onlineMidiPane->listView);
        ASSERT_TRUE(c.start(window));
        EXPECT_FALSE(escape.isActive()) << "the request never reached the service";
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, "Internet connection aborted!");
        // The cached name "Song.mid" is shown with its type in upper case, so the row reads
        // "Song.MID".
        EXPECT_EQ(rowTexts(window.onlineMidiPane->listView), std::vector<std::string>{"Song.MID"});
        EXPECT_EQ(window.onlineMidiPane->infoPanel->text(), infoBefore);
        EXPECT_TRUE(cursorRestored());
    }
}

// The first Escape must go to the context menu opened during the wait and must not set the abort
// flag. Only the second Escape, sent to the list, aborts the refresh.
TEST_F(TransferWait, AnOpenMenuClosesOnEscapeBeforeTheRequestIsAborted) {
    TmainForm& window = makeForm(userID, password, hung.host());
    window.shared.net.timeout = 60000;
    TListViewXPSafe* list = window.onlineMidiPane->listView;
    QMenu* menu = window.onlineMidiPane->popupMenu;
    bool menuOpened = false;
    bool menuClosed = false;
    // This starts as true, so the test fails if the timer never runs the check.
    bool abortedWithTheMenu = true;
    QTimer user;
    const int before = hung.requestsArrived();
    user.setInterval(2);
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (hung.requestsArrived() == before)
            return;
        user.stop();
        // A right-click opens the list's menu while the refresh waits; Escape closes it.
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(5, 5),
                                     list->viewport()->mapToGlobal(QPoint(5, 5)));
        // Sending the context-menu event directly to the viewport opens the list's popup while the
        // refresh is still waiting.
        QApplication::sendEvent(list->viewport(), &rightClick);
        menuOpened = menu->isVisible();
        QTest::keyClick(menu, Qt::Key_Escape);
        menuClosed = !menu->isVisible();
        // The abort flag is read right after the menu closes, before the Escape that is meant to
        // abort.
        abortedWithTheMenu = abortRequested.load();
        QTest::keyClick(list, Qt::Key_Escape);
    });
    user.start();
    ASSERT_TRUE(clickButton(window.onlineMidiPane->refreshBtn));
    EXPECT_TRUE(menuOpened);
    EXPECT_TRUE(menuClosed);
    EXPECT_FALSE(abortedWithTheMenu);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Internet connection aborted!");
}

} // namespace
