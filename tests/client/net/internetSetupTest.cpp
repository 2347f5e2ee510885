/*
 * Drives TinternetSetupForm through its widgets, found by object name, and checks what it writes
 * back into a TNet session and which messages it shows through RecordingMessageBoxes. The fixture
 * gives the session a proxy, a bypass list, a timeout and an attempt count. It also starts a
 * loopback THttpServer with an ok route, a 404 route and a /stall route that stays open until
 * released is set. The Test button fetches the dialog's test URL on dialog.testNet, so the main
 * session's fields change only when OK is pressed. The number 1200 passed to each dialog names the
 * help page it opens.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include "net/internetSetupUnit.h"
#include "platform/helpSystem.h"
#include "tests/client/net/loopbackServers.h"
#include "tests/support/recordingMessageBoxes.h"
#include "tests/support/userActions.h"

using namespace std::chrono_literals;

namespace {

class InternetSetupTest : public ::testing::Test {
protected:
    // Known non-default values, so each one can be traced into the dialog's controls and back out.
    void SetUp() override {
        net.proxyServer = "proxy.example.org";
        net.proxyPort = 3128;
        net.proxyBypass = "a.example.org,*.example.net";
        net.timeout = 60000;
        net.attempts = 5;
        http.server.Get("/test", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("ok", "text/plain");
        });
        http.server.Get("/missing",
                        [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
        http.server.Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
                // Silent for up to 500 · 10 ms = 5 s, or until released is set.
                for (int i = 0; i < 500 && !released.load(); ++i)
                    std::this_thread::sleep_for(10ms);
                sink.done();
                return true;
            });
        });
        http.start();
    }
    // Lets a still-stalling server thread finish once the test is over.
    void TearDown() override { released.store(true); }

    template <typename T> T* child(QWidget& dialog, const char* name) {
        T* found = dialog.findChild<T*>(name);
        // A missing widget is recorded as a failure naming it, and null is returned.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    static QWidget* shownHelpWindow() {
        // The help window is found among the top-level widgets by its object name, and only while
        // it is visible.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->objectName() == "helpWindow" && window->isVisible())
                return window;
        return nullptr;
    }

    // Direct connection to the loopback test server.
    void useNoProxy(TinternetSetupForm& dialog) { child<QLineEdit>(dialog, "serverEdit")->setText(""); }

    TNet net;
    THttpServer http;
    std::atomic<bool> released{false};
    RecordingMessageBoxes boxes;
};

} // namespace

TEST_F(InternetSetupTest, ShowsSessionAndConfirmsUnchangedValues) {
    // The timeout of 60000 ms appears as 60 seconds, and the comma-separated bypass list appears
    // one entry per line.
    TinternetSetupForm dialog(nullptr, net, http.url("/test"), 1200);
    EXPECT_EQ(dialog.windowTitle(), "Network setup");
    EXPECT_EQ(child<QLineEdit>(dialog, "serverEdit")->text(), "proxy.example.org");
    EXPECT_EQ(child<QLineEdit>(dialog, "portEdit")->text(), "3128");
    EXPECT_EQ(child<QSpinBox>(dialog, "timeOutUpDown")->value(), 60);
    EXPECT_EQ(child<QLineEdit>(dialog, "timeOutEdit")->text(), "60");
    EXPECT_EQ(child<QSpinBox>(dialog, "attemptsUpDown")->value(), 5);
    EXPECT_EQ(child<QPlainTextEdit>(dialog, "bypassMemo")->toPlainText(), "a.example.org\n*.example.net");
    EXPECT_EQ(child<QPushButton>(dialog, "okBtn")->text(), "&OK");
    EXPECT_EQ(child<QPushButton>(dialog, "helpBtn")->text(), "&Help");

    dialog.show();
    // OK with nothing edited must store back the same five values.
    ASSERT_TRUE(clickButton(child<QPushButton>(dialog, "okBtn")));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.accepted);
    EXPECT_EQ(net.timeout, 60000);
    EXPECT_EQ(net.attempts, 5);
    EXPECT_EQ(net.proxyServer, "proxy.example.org");
    EXPECT_EQ(net.proxyPort, 3128);
    EXPECT_EQ(net.proxyBypass, "a.example.org,*.example.net");
}

TEST_F(InternetSetupTest, OkStoresEditedValuesTrimmed) {
    TinternetSetupForm dialog(nullptr, net, http.url("/test"), 1200);
    dialog.show();
    child<QLineEdit>(dialog, "serverEdit")->setText("  cache.example.org \t");
    // A port that is not a number is stored as 80.
    child<QLineEdit>(dialog, "portEdit")->setText("not a number");
    // Surrounding spaces are trimmed, blank lines are dropped, and the rest is joined with commas.
    child<QPlainTextEdit>(dialog, "bypassMemo")->setPlainText("  one.example.org  \n\n   \ntwo.example.org");
    QLineEdit* timeOutEdit = child<QLineEdit>(dialog, "timeOutEdit");
    timeOutEdit->selectAll();
    // 120 seconds typed in the dialog is stored as 120000 ms.
    QTest::keyClicks(timeOutEdit, "120");
    QLineEdit* attemptsEdit = child<QLineEdit>(dialog, "attemptsEdit");
    attemptsEdit->selectAll();
    QTest::keyClicks(attemptsEdit, "99"); // out of range: the control keeps a value within 1 to 10
    ASSERT_TRUE(clickButton(child<QPushButton>(dialog, "okBtn")));
    EXPECT_EQ(net.proxyServer, "cache.example.org");
    EXPECT_EQ(net.proxyPort, 80);
    EXPECT_EQ(net.proxyBypass, "one.example.org,two.example.org");
    EXPECT_EQ(net.timeout, 120000);
    EXPECT_GE(net.attempts, 1);
    EXPECT_LE(net.attempts, 10);
}

TEST_F(InternetSetupTest, EscapeAndCloseBoxChangeNothing) {
    // A copy of the session, taken before both dialogs, to compare against at the end.
    const TNet before = net;
    {
        TinternetSetupForm dialog(nullptr, net, http.url("/test"), 1200);
        dialog.show();
        child<QLineEdit>(dialog, "serverEdit")->setText("other.example.org");
        // Escape rejects the dialog, so the edited server name must not reach the session.
        QTest::keyClick(child<QLineEdit>(dialog, "serverEdit"), Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.accepted);
    }
    {
        TinternetSetupForm dialog(nullptr, net, http.url("/test"), 1200);
        dialog.show();
        child<QLineEdit>(dialog, "portEdit")->setText("1");
        // Closing through the close box also rejects and discards the edited port.
        dialog.close();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    EXPECT_EQ(net.proxyServer, before.proxyServer);
    EXPECT_EQ(net.proxyPort, before.proxyPort);
    EXPECT_EQ(net.proxyBypass, before.proxyBypass);
}

TEST_F(InternetSetupTest, TestButtonFollowsServerAndPort) {
    TinternetSetupForm dialog(nullptr, net, http.url("/test"), 1200);
    QLineEdit* server = child<QLineEdit>(dialog, "serverEdit");
    QLineEdit* port = child<QLineEdit>(dialog, "portEdit");
    QPushButton* test = child<QPushButton>(dialog, "testBtn");
    // Per the asserts below: with no server the port is ignored and Test stays enabled; server
    // localhost disables it; port 65536 disables it; 65535 enables it again.
    EXPECT_TRUE(test->isEnabled());
    server->setText("");
    port->setText("junk");
    EXPECT_TRUE(test->isEnabled());
    server->setText("localhost");
    port->setText("8080");
    EXPECT_FALSE(test->isEnabled());
    server->setText("proxy.example.org");
    port->setText("65536");
    EXPECT_FALSE(test->isEnabled());
    port->setText("65535");
    EXPECT_TRUE(test->isEnabled());
}

// What follows every result: the address the test fetched.
std::string testedLine(const std::string& url) {
    // Appended to every test result the dialog shows, naming the address that was fetched.
    return "\n\nTested address: " + url +
           " (TestURL in the [Connect] section of the settings file), not the conversion service.";
}

TEST_F(InternetSetupTest, TestRunsOnItsOwnSessionWithDialogValues) {
    net.proxyServer.clear();
    TinternetSetupForm dialog(nullptr, net, http.url("/test"), 1200);
    dialog.show();
    EXPECT_EQ(child<QPushButton>(dialog, "testBtn")->toolTip().toStdString(),
              "Fetches " + http.url("/test") + " with the settings as they stand");
    // With no proxy, the fetch goes straight to the loopback server and succeeds, but only
    // dialog.testNet becomes connected.
    ASSERT_TRUE(clickButton(child<QPushButton>(dialog, "testBtn")));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, platform::MessageKind::Information);
    EXPECT_EQ(boxes.shown[0].text, "Network settings OK!" + testedLine(http.url("/test")));
    EXPECT_FALSE(net.connected); // the main session stays offline
    EXPECT_TRUE(dialog.testNet.connected);

    // A proxy typed into the dialog is used by the test, and only there.
    const std::string proxyPort = std::to_string(freeLoopbackPort("127.0.0.10"));
    child<QLineEdit>(dialog, "serverEdit")->setText("127.0.0.10");
    child<QLineEdit>(dialog, "portEdit")->setText(QString::fromStdString(proxyPort));
    ASSERT_TRUE(clickButton(child<QPushButton>(dialog, "testBtn")));
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].kind, platform::MessageKind::Error);
    EXPECT_EQ(
        boxes.shown[1].text,
        "System error 7 (Couldn't connect to server): Can't connect to host 127.0.0.10\n\nNothing answers at "
        "127.0.0.10:" +
            std::to_string(http.port) + " or at the proxy 127.0.0.10:" + proxyPort +
            ": the site may be down, or the proxy in Setup > Network may be wrong." +
            testedLine(http.url("/test")));
    // The proxy typed for the test is never copied into the main session.
    EXPECT_EQ(net.proxyServer, "");
    EXPECT_EQ(child<QPushButton>(dialog, "testBtn")->text(), "&Test");
    EXPECT_TRUE(child<QPushButton>(dialog, "okBtn")->isEnabled());
}

TEST_F(InternetSetupTest, FailedTestNamesTheUrl) {
    net.proxyServer.clear();
    TinternetSetupForm dialog(nullptr, net, http.url("/missing"), 1200);
    dialog.show();
    ASSERT_TRUE(clickButton(child<QPushButton>(dialog, "testBtn")));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Server error 404: Can't write to URL " + http.url("/missing") +
                                       testedLine(http.url("/missing")));
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(InternetSetupTest, StopEndsASlowTest) {
    net.proxyServer.clear();
    TinternetSetupForm dialog(nullptr, net, http.url("/stall"), 1200);
    dialog.show();
    QPushButton* test = child<QPushButton>(dialog, "testBtn");
    QString captionWhileTesting;
    bool okEnabledWhileTesting = true;
    // The click below does not return until the fetch ends. The timer still fires 50 ms in, sees
    // the button captioned &Stop with OK disabled, and its own click stops the fetch.
    QTimer::singleShot(50, &dialog, [&] {
        captionWhileTesting = test->text();
        okEnabledWhileTesting = child<QPushButton>(dialog, "okBtn")->isEnabled();
        EXPECT_TRUE(clickButton(test));
    });
    ASSERT_TRUE(clickButton(test));
    EXPECT_EQ(captionWhileTesting, "&Stop");
    EXPECT_FALSE(okEnabledWhileTesting);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, platform::MessageKind::Error);
    EXPECT_EQ(boxes.shown[0].text, "Internet connection aborted!" + testedLine(http.url("/stall")));
    EXPECT_EQ(test->text(), "&Test");
    EXPECT_FALSE(dialog.testing);
}

TEST_F(InternetSetupTest, StopStaysWithinReachWhateverIsTypedDuringATest) {
    net.proxyServer.clear();
    TinternetSetupForm dialog(nullptr, net, http.url("/stall"), 1200);
    dialog.show();
    QPushButton* test = child<QPushButton>(dialog, "testBtn");
    bool stopEnabledAfterTyping = false;
    QTimer::singleShot(50, &dialog, [&] {
        QLineEdit* server = child<QLineEdit>(dialog, "serverEdit");
        server->setFocus();
        // When idle, server localhost disables Test (see above); during a fetch, typing it must
        // leave the Stop button enabled.
        QTest::keyClicks(server, "localhost");
        stopEnabledAfterTyping = test->isEnabled();
        if (stopEnabledAfterTyping)
            test->click();
        else
            released.store(true); // the test could not be stopped: let it end by itself
    });
    test->click();
    EXPECT_TRUE(stopEnabledAfterTyping);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Internet connection aborted!" + testedLine(http.url("/stall")));
    // Once idle, the button follows the typed server again.
    EXPECT_EQ(test->text(), "&Test");
    EXPECT_FALSE(test->isEnabled());
}

TEST_F(InternetSetupTest, HelpComesUpUsableInFrontOfTheModalDialog) {
    TTemporaryFolder helpFolder;
    std::string page = "<html><body><h1>Network setup</h1>";
    for (int i = 0; i < 200; ++i)
        page += "<p>Line " + std::to_string(i) + "</p>";
    // Two hundred paragraphs make the page tall enough to scroll.
    writeWholeFile(helpFolder.path / "1200.html", page + "</body></html>");
    THookHelpSystem help(helpFolder.path.string() + "/");
    TinternetSetupForm dialog(nullptr, net, http.url("/test"), 1200, &help);
    struct Seen {
        bool helpActive = false;
        bool scrolledToTheEnd = false;
        bool topicByF1 = false;
    } seen;
    // Runs once the dialog is shown modally by exec below. The callback works inside that modal
    // loop and rejects the dialog at the end, which makes exec return.
    const auto answer = answerModalDialog("internetSetupForm", [&](QDialog* shown) {
        if (!clickButton(child<QPushButton>(dialog, "helpBtn")) || !shownHelpWindow()) {
            shown->reject();
            return;
        }
        QWidget* window = shownHelpWindow();
        // Waits up to 2 s for the help window to become the active window, which shows it can take
        // input in front of the modal dialog.
        seen.helpActive = QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }, 2000);
        // Keys typed into the help window reach it although the dialog is modal.
        auto* browser = window->findChild<QTextBrowser*>("helpBrowser");
        QTest::keyClick(window->windowHandle(), Qt::Key_End);
        // End must move the scroll bar to its maximum, and that maximum must be above zero, so the
        // page really did scroll.
        seen.scrolledToTheEnd =
            browser->verticalScrollBar()->maximum() > 0 &&
            browser->verticalScrollBar()->value() == browser->verticalScrollBar()->maximum();
        window->close();
        // F1 anywhere in the dialog opens the dialog's topic.
        shown->activateWindow();
        const bool dialogActive =
            QTest::qWaitFor([&] { return QApplication::activeWindow() == shown; }, 2000);
        QTest::keyClick(shown->windowHandle(), Qt::Key_F1);
        seen.topicByF1 = dialogActive && shownHelpWindow() != nullptr;
        shown->reject();
    });
    dialog.exec();
    EXPECT_TRUE(answer->answered()) << answer->report();
    // The page shown comes from the dialog's number, 1200.html, in the hooked help folder.
    EXPECT_NE(help.shownPage().find("1200.html"), std::string::npos) << help.shownPage();
    EXPECT_TRUE(seen.helpActive);
    EXPECT_TRUE(seen.scrolledToTheEnd);
    EXPECT_TRUE(seen.topicByF1);
    EXPECT_TRUE(boxes.shown.empty());
}
