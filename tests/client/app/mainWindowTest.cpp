/*
 * Google Test cases that drive the Qt main window TmainForm and check what a user would see and
 * what lands in its INI settings file. A fixture gives each test a temporary program folder,
 * recorders for message boxes and shell openings, and a TMainEnvironment that points the form's
 * settings file into that folder. Most tests build a form, act on it through actions, keys or
 * emitted signals, close it, and read the file back. Modal dialogs are answered by callbacks
 * registered with answerModalDialog before the step that opens them, and each answer is checked
 * with answered() afterwards.
 */
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <map>

#include "app/ListViewXPSafe.h"
#include "app/aboutUnit.h"
#include "app/mainUnit.h"
#include "net/internetSetupUnit.h"
#include "storage/crypt.h"
#include "storage/portableIniFiles.h"
#include "tests/support/recordingMessageBoxes.h"
#include "tests/support/recordingShell.h"
#include "tests/support/temporaryFolder.h"
#include "tests/support/userActions.h"

namespace {

// Fixture shared by every test; its members are built before any form, so the recorders and the
// temporary folder already exist when a form's constructor reads settings or raises a warning.
class MainWindow : public ::testing::Test {
protected:
    // Holds the settings file, the help pages written by some tests and the default MIDI, Audio
    // and Temp folders the form derives from it.
    TemporaryFolder folder;
    // Collects the title and text of each message box the form raises; tests read it through
    // shown.
    RecordingMessageBoxes boxes;
    // Collects each address the form asks the shell to open, read through opened.
    RecordingShell shell;

    TMainEnvironment environment(int splashMilliseconds = 1) const {
        TMainEnvironment result;
        result.programFolder = folder.folder();
        result.settingsPath = folder.file("quarvel.INI");
        result.splashMilliseconds = splashMilliseconds;
        result.serviceHost = "service.test:8417";
        return result;
    }
    // Must run before the form is constructed, since the form reads its settings there.
    void writeSettings(const std::string& text) const { folder.write("quarvel.INI", text); }
    // Opens the file anew on each call, so it sees what the form wrote on close; a missing key
    // reads as "<absent>", which keeps an absent key apart from an empty value.
    std::string setting(const char* section, const char* key) const {
        TPortableIniFile ini(folder.file("quarvel.INI"));
        return ini.ReadString(section, key, "<absent>");
    }
};

// No settings file exists, so every value comes from the form's defaults: the title, a 561 by 375
// window at the origin, folders under the program folder, and network values of port 80, 5
// attempts and a 60000 timeout.
TEST_F(MainWindow, FirstRunWithoutSettingsFile) {
    TmainForm form(environment());
    EXPECT_EQ(form.windowTitle(), "Quarvel");
    EXPECT_EQ(form.pos(), QPoint(0, 0));
    EXPECT_EQ(form.size(), QSize(561, 375));
    EXPECT_EQ(form.shared.midiFolder, folder.folder() + "MIDI/");
    EXPECT_EQ(form.shared.audioFolder, folder.folder() + "Audio/");
    EXPECT_EQ(form.shared.tempFolder, folder.folder() + "Temp/");
    EXPECT_TRUE(form.shared.userID.empty());
    EXPECT_EQ(form.shared.net.proxyPort, 80);
    EXPECT_EQ(form.shared.net.attempts, 5);
    EXPECT_EQ(form.shared.net.timeout, 60000);

    // Initial states and hints of the buttons.
    const std::pair<const char*, bool> buttons[] = {
        {"onlineMidiRefreshBtn", true},  {"onlineMidiDeleteBtn", false}, {"onlineAudioRefreshBtn", true},
        {"onlineAudioDeleteBtn", false}, {"localMidiRefreshBtn", true},  {"localMidiPlayBtn", false},
        {"localMidiDeleteBtn", false},   {"localAudioRefreshBtn", true}, {"localAudioPlayBtn", false},
        {"localAudioDeleteBtn", false},  {"midiUploadBtn", false},       {"audioDownloadBtn", false}};
    // Each button must exist and start enabled or disabled as listed; only tool buttons are
    // required to carry a tooltip, the two push buttons are checked by caption below.
    for (const auto& [name, enabled] : buttons) {
        auto* button = form.findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->isEnabled(), enabled) << name;
        if (qobject_cast<QToolButton*>(button)) { // the speed buttons carry hints
            EXPECT_FALSE(button->toolTip().isEmpty()) << name;
        }
    }
    EXPECT_EQ(form.findChild<QToolButton*>("localMidiPlayBtn")->toolTip(),
              "Play selected file in local MIDI folder");
    EXPECT_EQ(form.findChild<QPushButton*>("midiUploadBtn")->text(), "Upload MIDI");
    EXPECT_EQ(form.findChild<QPushButton*>("audioDownloadBtn")->text(), "Download audio");
    EXPECT_EQ(form.onlineMidiPane->infoPanel->text(), "No data");

    // Closing saves the window and list settings; the default MIDI folder and the empty account
    // are left unwritten.
    form.close();
    EXPECT_EQ(setting("MainWindow", "WindowState"), "0");
    EXPECT_EQ(setting("MainWindow", "Width"), "561");
    EXPECT_EQ(setting("MainWindow", "TopPanelHeight"), "145");
    EXPECT_EQ(setting("Directories", "Midi"), "<absent>") << "the default folder follows the program";
    EXPECT_EQ(setting("LocalMidiListView", "PlayTimeWidth"), "60");
    EXPECT_EQ(setting("Account", "UserID"), "<absent>") << "closing does not write the account";
}

// Checks every visible text: menu captions in order, pane labels, list column captions with their
// alignment, and tool button hints.
TEST_F(MainWindow, MenusLabelsColumnsAndHintsReadAsTheUserSeesThem) {
    TmainForm form(environment());

    // Menus, in order; "-" is a separator.
    const auto captionsOf = [](const QWidget* menu) {
        // Collects each action's text, or "-" for a separator, so a menu's whole layout compares
        // as one vector.
        std::vector<std::string> captions;
        for (const QAction* action : menu->actions())
            captions.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        return captions;
    };
    // Captions keep their "&" accelerator markers, since they are compared with the action text as
    // stored.
    const std::pair<const char*, std::vector<std::string>> menus[] = {
        {"mainMenu", {"&Setup", "&Funds", "&Help"}},
        {"menuSetup",
         {"&Sign up", "&Confirm account", "-", "&Request new password", "&Enter new password", "-",
          "&Network", "-", "&MIDI folder", "&Audio folder", "-", "&Download finished files automatically",
          "-", "&Quit"}},
        {"menuFunds", {"&Add", "&View", "-", "&Fees"}},
        {"menuHelp", {"&Manual", "&Web site", "-", "&About"}},
        {"localMidiListPopupMenu",
         {"&Refresh", "-", "&Play", "&Upload", "-", "&Copy", "&Delete", "-", "&Folder"}},
        {"localAudioListPopupMenu", {"&Refresh", "-", "&Play", "-", "&Copy", "&Delete", "-", "&Folder"}},
        {"onlineAudioListPopupMenu", {"&Refresh", "-", "D&ownload", "-", "&Delete"}},
        {"onlineMidiListPopupMenu", {"&Refresh", "-", "&Delete"}}};
    for (const auto& [name, captions] : menus) {
        // Looked up as QWidget so the same loop serves the menu bar and the popup menus; both list
        // their entries through actions().
        const auto* menu = form.findChild<QWidget*>(name);
        ASSERT_NE(menu, nullptr) << name;
        EXPECT_EQ(captionsOf(menu), captions) << name;
    }

    const std::pair<const char*, std::string> labels[] = {
        {"onlineMidiLabel", "MIDI files online"}, {"onlineAudioLabel", "Audio files online"},
        {"localMidiLabel", "Local MIDI files"},   {"localAudioLabel", "Local audio files"},
        {"onlineMidiInfoPanel", "No data"},       {"onlineAudioInfoPanel", "No data"}};
    for (const auto& [name, text] : labels) {
        const auto* label = form.findChild<QLabel*>(name);
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->text().toStdString(), text) << name;
    }

    // Columns: caption and whether the column is right-aligned.
    using Columns = std::vector<std::pair<std::string, bool>>;
    const std::pair<const char*, Columns> lists[] = {
        {"onlineMidiListView", {{"Name", false}, {"Type", false}}},
        {"onlineAudioListView", {{"Name", false}, {"Type", false}, {"Size", true}}},
        {"localMidiListView", {{"Name", false}, {"Type", false}, {"Playtime", false}, {"Size", true}}},
        {"localAudioListView", {{"Name", false}, {"Type", false}, {"Size", true}}}};
    // The column count is asserted first so that indexing the expected columns cannot run past
    // their end.
    for (const auto& [name, columns] : lists) {
        const auto* list = form.findChild<TListViewXPSafe*>(name);
        ASSERT_NE(list, nullptr) << name;
        ASSERT_EQ(list->columnCount(), static_cast<int>(columns.size())) << name;
        for (int i = 0; i < list->columnCount(); ++i) {
            const auto& [caption, rightAligned] = columns[static_cast<size_t>(i)];
            EXPECT_EQ(list->headerItem()->text(i).toStdString(), caption) << name << " column " << i;
            // Masking keeps only the horizontal flags, so a vertical flag set alongside does not
            // change the result.
            const auto horizontal =
                Qt::Alignment(list->headerItem()->textAlignment(i)) & Qt::AlignHorizontal_Mask;
            EXPECT_EQ(horizontal == Qt::AlignRight, rightAligned) << name << " column " << i;
            // Each column must be explicitly left or right aligned; a centred column, or one with
            // no horizontal flag, fails here.
            EXPECT_TRUE(horizontal == Qt::AlignRight || horizontal == Qt::AlignLeft)
                << name << " column " << i;
        }
    }

    const std::pair<const char*, std::string> hints[] = {
        {"onlineMidiRefreshBtn", "Refresh list of MIDI files on server"},
        {"onlineMidiDeleteBtn", "Delete selected MIDI files from server"},
        {"onlineAudioRefreshBtn", "Refresh list of audio files on server"},
        {"onlineAudioDeleteBtn", "Delete selected audio files from server"},
        {"localMidiRefreshBtn", "Refresh list of files in local MIDI folder"},
        {"localMidiPlayBtn", "Play selected file in local MIDI folder"},
        {"localMidiDeleteBtn", "Delete selected files from local MIDI folder"},
        {"localAudioRefreshBtn", "Refresh list of files in local audio folder"},
        {"localAudioPlayBtn", "Play selected file in local audio folder"},
        {"localAudioDeleteBtn", "Delete selected files from local audio folder"}};
    for (const auto& [name, hint] : hints) {
        const auto* button = form.findChild<QToolButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->toolTip().toStdString(), hint) << name;
    }
}

// Settings written beforehand must come back as window size, splitter sizes, column widths and
// folders, and the values changed while open must be written back on close. TypeWidth holds
// "wide", which is not a number, so the column falls back to its default of 50.
TEST_F(MainWindow, PaneSizesAndColumnWidthsRestoredAndSaved) {
    writeSettings("[MainWindow]\nLeft=30\nTop=40\nWidth=800\nHeight=600\nTopPanelHeight=200\n"
                  "OnlineMidiPanelWidth=320\nLocalMidiPanelWidth=250\n"
                  "[LocalMidiListView]\nNameWidth=123\nTypeWidth=wide\n[Directories]\nMidi=/music/midi\n"
                  "Audio=/music/audio/\n");
    {
        // The inner block ends the form's life before the file is read back below.
        TmainForm form(environment());
        form.startupDone = true; // no splash and no account questions
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        EXPECT_EQ(form.size(), QSize(800, 600));
        EXPECT_EQ(form.basePanelSplitter->sizes().value(0), 200);
        EXPECT_EQ(form.onlineMidiAudioSplitter->sizes().value(0), 320);
        EXPECT_EQ(form.localMidiAudioSplitter->sizes().value(0), 250);
        const QHeaderView* header = form.localMidiPane->listView->header();
        // The name column is stretched: with a viewport 500 pixels wide it becomes 500 - 50 - 60 -
        // 62 = 328. QTRY_COMPARE retries because the width settles only after layout events.
        EXPECT_EQ(header->sectionSize(1), 50) << "a width that is not a number";
        // The name takes the width the other columns leave, whatever width was stored for it.
        QTRY_COMPARE(header->sectionSize(0),
                     form.localMidiPane->listView->viewport()->width() - 50 - 60 - 62);
        EXPECT_EQ(form.shared.midiFolder, "/music/midi/") << "a hand-edited folder gets its final separator";
        EXPECT_EQ(form.shared.audioFolder, "/music/audio/");

        // Changed while open so that the saved values differ from those that were loaded.
        form.localAudioPane->listView->header()->resizeSection(2, 99);
        form.onlineMidiAudioSplitter->setSizes({260, 500});
        form.close();
    }
    // Values changed while open are saved, values left alone are saved as loaded, the unreadable
    // TypeWidth is replaced by 50, and the MIDI folder is saved with its separator.
    EXPECT_EQ(setting("LocalAudioListView", "SizeWidth"), "99");
    EXPECT_EQ(setting("MainWindow", "OnlineMidiPanelWidth"), "260");
    EXPECT_EQ(setting("MainWindow", "TopPanelHeight"), "200");
    EXPECT_EQ(setting("LocalMidiListView", "TypeWidth"), "50");
    EXPECT_EQ(setting("MainWindow", "Left"), "30");
    EXPECT_EQ(setting("Directories", "Midi"), "/music/midi/");
}

// A window stored as maximised (WindowState 2) opens maximised, but the bounds it saves are still
// its normal ones, not the maximised size.
TEST_F(MainWindow, MaximisedWindowKeepsItsNormalBounds) {
    writeSettings("[MainWindow]\nWindowState=2\nLeft=10\nTop=20\nWidth=700\nHeight=500\n");
    {
        TmainForm form(environment());
        form.startupDone = true;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        EXPECT_TRUE(form.isMaximized());
        form.close();
    }
    EXPECT_EQ(setting("MainWindow", "WindowState"), "2");
    EXPECT_EQ(setting("MainWindow", "Left"), "10");
    EXPECT_EQ(setting("MainWindow", "Width"), "700");
    EXPECT_EQ(setting("MainWindow", "Height"), "500");

    // A second form reading the same file must return to the saved 700 by 500 when restored; the
    // short wait lets the state change be processed before the geometry is read.
    TmainForm again(environment());
    again.startupDone = true;
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    again.showNormal();
    QTest::qWait(1);
    EXPECT_EQ(again.normalGeometry().size(), QSize(700, 500));
}

// Menu entries follow the account: confirming needs a user ID, while the password entries and all
// funds entries need both user ID and password. The aboutToShow signals are emitted by hand so the
// menus update their entries without being popped up.
TEST_F(MainWindow, MenuEnablingFollowsTheAccount) {
    struct Case {
        const char* name;
        std::string userID;
        std::string password;
        bool confirm;
        bool complete;
    };
    // Each case names the account, then whether confirm and the complete-account entries are
    // expected enabled.
    const Case cases[] = {{"no account", "", "", false, false},
                          {"user ID only", "u@example.org", "", true, false},
                          {"complete account", "u@example.org", "pw", true, true}};
    for (const Case& c : cases) {
        TmainForm form(environment());
        form.shared.userID = c.userID;
        form.shared.password = c.password;
        emit form.menuSetup->aboutToShow();
        emit form.menuFunds->aboutToShow();
        EXPECT_TRUE(form.menuSetupSignup->isEnabled()) << c.name;
        EXPECT_EQ(form.menuSetupConfirm->isEnabled(), c.confirm) << c.name;
        EXPECT_EQ(form.menuSetupRequestPassword->isEnabled(), c.complete) << c.name;
        EXPECT_EQ(form.menuSetupEnterPassword->isEnabled(), c.complete) << c.name;
        EXPECT_TRUE(form.menuSetupNetwork->isEnabled()) << c.name;
        EXPECT_TRUE(form.menuSetupMidiFolder->isEnabled()) << c.name;
        for (QAction* funds : {form.menuFundsAdd, form.menuFundsView, form.menuFundsFees})
            EXPECT_EQ(funds->isEnabled(), c.complete) << c.name;
        EXPECT_TRUE(form.menuHelpManual->isEnabled() && form.menuHelpWebSite->isEnabled() &&
                    form.menuHelpAbout->isEnabled());
    }
}

// On the first activation the form opens the sign-up dialog when there is no user ID, the confirm
// dialog when only the password is missing, and nothing for a complete account. Account values are
// written through encodeAccountValue because the form reads them enciphered.
TEST_F(MainWindow, FirstActivationAsksForTheMissingPartOfTheAccount) {
    struct Case {
        const char* name;
        std::string settings;
        int signUps;
        int confirmations;
    };
    const Case cases[] = {
        {"no settings file", "", 1, 0},
        {"user ID but no password", "[Account]\nUserID=" + encodeAccountValue("u@example.org") + "\n", 0, 1},
        {"complete account",
         "[Account]\nUserID=" + encodeAccountValue("u@example.org") +
             "\nPassword=" + encodeAccountValue("pw") + "\n",
         0, 0}};
    for (const Case& c : cases) {
        // The first case writes empty text, so the file holds no account at all; each later case
        // overwrites the file before its own form is built.
        writeSettings(c.settings);
        TmainForm form(environment());
        QSignalSpy signUps(form.menuSetupSignup, &QAction::triggered);
        QSignalSpy confirmations(form.menuSetupConfirm, &QAction::triggered);
        // The dialog that comes is closed with Escape.
        std::unique_ptr<ModalDialogAnswer> answer;
        // A dialog answer is registered only when a dialog is expected, so a dialog opened in the
        // third case would go unanswered.
        if (c.signUps + c.confirmations > 0)
            answer = answerModalDialog(c.signUps ? "signupForm" : "confirmForm",
                                       [](QDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
        // Opens the expected dialog through its menu action, which the signal spies count, and
        // sets startupDone when finished.
        form.FormActivate();
        if (answer) {
            EXPECT_TRUE(answer->answered()) << c.name << ": " << answer->report();
        }
        EXPECT_TRUE(form.startupDone) << c.name;
        EXPECT_EQ(signUps.count(), c.signUps) << c.name;
        EXPECT_EQ(confirmations.count(), c.confirmations) << c.name;
        // A later activation starts nothing again.
        form.FormActivate();
        EXPECT_EQ(signUps.count() + confirmations.count(), c.signUps + c.confirmations) << c.name;
    }
}

// A window stored as minimised (WindowState 1) must not run the first-activation steps while
// minimised; they run once the window is restored and activated.
TEST_F(MainWindow, FirstActivationWaitsWhileTheWindowIsMinimised) {
    writeSettings("[MainWindow]\nWindowState=1\n");
    TmainForm form(environment());
    QSignalSpy signUps(form.menuSetupSignup, &QAction::triggered);
    form.show();
    // Gives the form time to start anything it would start on showing, so their absence below is
    // meaningful.
    QTest::qWait(50);
    ASSERT_TRUE(form.isMinimized());
    EXPECT_FALSE(form.startupDone) << "no splash and no sign-up over a minimised window";
    EXPECT_EQ(signUps.count(), 0);

    const auto signUp =
        answerModalDialog("signupForm", [](QDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    form.showNormal();
    form.activateWindow();
    // Waits up to 5 seconds for the deferred startup to finish after the restore.
    EXPECT_TRUE(QTest::qWaitFor([&form] { return form.startupDone; }, 5000));
    EXPECT_EQ(signUps.count(), 1);
    EXPECT_TRUE(signUp->answered()) << signUp->report();
}

// With a 600000 ms splash time the splash stays up until a key closes it, so the test can inspect
// its running timer and window flags before pressing X. The about box opened later from the Help
// menu must show no running close timer.
TEST_F(MainWindow, SplashClosesOnAKeyAndAboutWaitsWithoutTimer) {
    TmainForm form(environment(600000));
    bool timerWasRunning = false;
    bool closeBoxOnly = false;
    // Values are captured inside the callback because the box is gone once it has been answered.
    auto splash = answerModalDialog("aboutForm", [&](QDialog* dialog) {
        auto* box = qobject_cast<TaboutForm*>(dialog);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "About Quarvel (TM)");
        EXPECT_EQ(box->size(), QSize(423, 146));
        EXPECT_EQ(box->findChild<QLabel*>("wwwLabel")->text(), "service.test:8417/");
        const Qt::WindowFlags flags = box->windowFlags();
        closeBoxOnly = flags.testFlags(Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint) &&
                       !(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        // The interval matching the environment's splash time shows the timer was started from
        // that value.
        timerWasRunning = box->closeTimer()->isActive() && box->closeTimer()->interval() == 600000;
        QTest::keyClick(box, Qt::Key_X);
    });
    // No account exists, so the sign-up dialog follows the splash and must be answered too.
    const auto signUp =
        answerModalDialog("signupForm", [](QDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    form.FormActivate();
    EXPECT_TRUE(splash->answered()) << splash->report();
    EXPECT_TRUE(signUp->answered()) << signUp->report();
    EXPECT_TRUE(timerWasRunning);
    EXPECT_TRUE(closeBoxOnly) << "the box shows the close box and no other";
    EXPECT_TRUE(form.startupDone);

    bool aboutTimerIdle = false;
    auto about = answerModalDialog("aboutForm", [&](QDialog* dialog) {
        auto* box = qobject_cast<TaboutForm*>(dialog);
        ASSERT_NE(box, nullptr);
        aboutTimerIdle = !box->closeTimer()->isActive();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    ASSERT_TRUE(triggerAction(form.menuHelpAbout));
    EXPECT_TRUE(about->answered()) << about->report();
    EXPECT_TRUE(aboutTimerIdle);
}

// Without a help folder the manual raises a warning naming the folder the help is expected in.
// Once the main window's page exists the manual opens it without another warning, and the web site
// entry hands the shell the service host's address.
TEST_F(MainWindow, HelpAndWebSite) {
    TmainForm form(environment());
    ASSERT_TRUE(triggerAction(form.menuHelpManual));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Warning");
    EXPECT_NE(boxes.shown[0].text.find(folder.folder() + "quarvel-help/"), std::string::npos);

    folder.write("quarvel-help/1100.html", "<html><body><h1>Main window</h1></body></html>");
    QTest::keyClick(&form, Qt::Key_F1);
    ASSERT_TRUE(triggerAction(form.menuHelpManual));
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(form.helpHook->shownPage(), folder.folder() + "quarvel-help/1100.html");
    // The help browser is searched for first under the application object, then inside each
    // top-level window.
    auto* browser = qApp->findChild<QTextBrowser*>("helpBrowser");
    for (QWidget* window : QApplication::topLevelWidgets())
        if (!browser)
            browser = window->findChild<QTextBrowser*>("helpBrowser");
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->toPlainText().contains("Main window"));

    ASSERT_TRUE(triggerAction(form.menuHelpWebSite));
    ASSERT_EQ(shell.opened.size(), 1u);
    EXPECT_EQ(shell.opened[0], "http://service.test:8417/") << "the address is the service host's";
}

// The help window must open clear of the main window's frame, and its contents button must show
// index.html from the same help folder.
TEST_F(MainWindow, HelpOpensBesideTheWindowWithItsContentsPage) {
    folder.write("quarvel-help/1100.html", "<html><body>Main window</body></html>");
    folder.write("quarvel-help/index.html",
                 "<html><body>Contents: <a href=\"1100.html\">Main</a></body></html>");
    TmainForm form(environment());
    form.startupDone = true;
    form.resize(300, 300);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_TRUE(triggerAction(form.menuHelpManual));
    QWidget* help = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == "helpWindow" && window->isVisible())
            help = window;
    ASSERT_NE(help, nullptr);
    EXPECT_FALSE(help->frameGeometry().intersects(form.frameGeometry())) << "the help hides what it explains";
    ASSERT_TRUE(clickButton(help->findChild<QPushButton*>("helpContentsBtn")));
    EXPECT_EQ(form.helpHook->shownPage(), folder.folder() + "quarvel-help/index.html");
    EXPECT_TRUE(help->findChild<QTextBrowser*>("helpBrowser")->toPlainText().startsWith("Contents"));
}

// The key is sent to the window handle so it passes through the window system as a real key press
// would; the saved width shows the normal close path ran.
TEST_F(MainWindow, CtrlQClosesTheMainWindow) {
    TmainForm form(environment());
    form.startupDone = true; // no splash: this is about the end of the run
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    QTest::keyClick(form.windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(setting("MainWindow", "Width"), "561") << "closed the usual way, settings saved";
}

// Checks the listed shortcuts, then walks every action of the form and fails when two share a key;
// Ctrl+R and Del are reserved up front for the lists, so no menu action may take them.
TEST_F(MainWindow, MenuEntriesCarryTheirKeysAndQuitEndsTheRun) {
    TmainForm form(environment());
    const std::pair<QAction*, QKeySequence> keyed[] = {
        {form.menuSetupNetwork, QKeySequence("Ctrl+Shift+N")},
        {form.menuSetupMidiFolder, QKeySequence("Ctrl+Shift+M")},
        {form.menuSetupAudioFolder, QKeySequence("Ctrl+Shift+A")},
        {form.menuSetupQuit, QKeySequence("Ctrl+Q")},
        {form.menuFundsAdd, QKeySequence("Ctrl+Shift+P")},
        {form.menuFundsView, QKeySequence("Ctrl+Shift+F")},
        {form.menuFundsFees, QKeySequence("Ctrl+Shift+E")},
        {form.menuHelpManual, QKeySequence("F1")}};
    for (const auto& [action, keys] : keyed)
        EXPECT_EQ(action->shortcut(), keys) << userActions::nameOf(action);
    // Two entries on one key would make Qt run neither; the lists keep Ctrl+R and Delete.
    std::map<QString, std::string> owners = {{"Ctrl+R", "the lists"}, {"Del", "the lists"}};
    for (const QAction* action : form.findChildren<QAction*>()) {
        if (action->shortcut().isEmpty())
            continue;
        // emplace leaves the map unchanged on a clash and returns the entry already there, whose
        // second names the earlier owner.
        const auto [owner, added] =
            owners.emplace(action->shortcut().toString(), userActions::nameOf(action));
        EXPECT_TRUE(added) << userActions::nameOf(action) << " shares its key with " << owner->second;
    }

    form.startupDone = true; // no splash: this is about the end of the run
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    folder.write("quarvel-help/1100.html", "<html><body>Main window</body></html>");
    // F1 goes to the window itself to show that the shortcut works with no menu open.
    QTest::keyClick(form.windowHandle(), Qt::Key_F1);
    EXPECT_EQ(form.helpHook->shownPage(), folder.folder() + "quarvel-help/1100.html")
        << "F1 with the menus closed";
    // Quit must close the window the same way Ctrl+Q does, saving the settings.
    ASSERT_TRUE(triggerAction(form.menuSetupQuit));
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(setting("MainWindow", "Width"), "561") << "closed the usual way, settings saved";
}

// When the settings path cannot be read, the form warns once with the exact text, runs on
// defaults, and keeps its in-memory values while writing nothing: neither storeAccount nor close
// may replace the directory or put a file beside it.
TEST_F(MainWindow, SettingsFileThatCannotBeReadIsReportedOnceAndKept) {
    // A folder in the file's place cannot be read as a file, whoever runs the test.
    std::filesystem::create_directories(folder.file("quarvel.INI"));
    {
        TmainForm form(environment());
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].title, "Warning");
        EXPECT_EQ(boxes.shown[0].text, "The settings file can't be read:\n\n" + folder.file("quarvel.INI") +
                                           "\n\nQuarvel starts with its default settings and leaves the file "
                                           "as it is; changes made now are not saved.");
        EXPECT_EQ(form.shared.midiFolder, folder.folder() + "MIDI/");
        form.shared.userID = "someone@example.org";
        form.shared.password = "secret";
        form.storeAccount();
        form.close();
        EXPECT_EQ(form.shared.userID, "someone@example.org") << "the settings live on in memory";
    }
    EXPECT_EQ(boxes.shown.size(), 1u) << "warned once";
    EXPECT_TRUE(std::filesystem::is_directory(folder.file("quarvel.INI")));
    // The directory standing in the file's place is the only entry in the program folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1)
        << "no settings written beside it";
}

// Runs the application's own event loop so Qt's last-window-closed handling decides when it ends.
// Closing the main window must also close the open help window and end the loop without the 5
// second guard.
TEST_F(MainWindow, ClosingTheMainWindowEndsTheProgramWhileTheHelpIsOpen) {
    folder.write("quarvel-help/1100.html", "<html><body>Main window</body></html>");
    TmainForm form(environment());
    form.startupDone = true; // no splash: this is about the end of the run
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_TRUE(triggerAction(form.menuHelpManual));
    QWidget* help = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == "helpWindow")
            help = window;
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(help->isVisible());

    // The program's own loop: it ends when Qt finds the last window closed.
    QObject context;
    bool lastWindowClosed = false;
    bool loopEndedByGuard = false;
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, &context, [&] { lastWindowClosed = true; });
    // Queued at 0 ms so the close happens inside the running loop rather than before exec starts.
    QTimer::singleShot(0, &context, [&form] { form.close(); });
    QTimer::singleShot(5000, &context, [&] {
        loopEndedByGuard = true;
        QApplication::quit();
    });
    QApplication::exec();
    EXPECT_FALSE(loopEndedByGuard) << "the help window kept the program running";
    EXPECT_TRUE(lastWindowClosed);
    EXPECT_FALSE(help->isVisible()) << "the help goes with the main window";
}

// The network dialog must change nothing on cancel, not even the file's write time, and save only
// on OK. Its position must match dialogPosition(), which puts it at the top of the client area
// below the menu bar.
TEST_F(MainWindow, NetworkSettingsSavedOnOkOnlyAndDialogPlacedAtTheClientArea) {
    writeSettings("[Proxy]\nPort=3128\n[ProxyBypass]\n1=old.example.org\n");
    // Taken before the form exists, so any write by construction or by the cancelled dialog would
    // change it.
    const auto before = std::filesystem::last_write_time(folder.file("quarvel.INI"));
    TmainForm form(environment());
    const auto answerDialog = [&form](bool ok, QPoint& position) {
        const auto answer = answerModalDialog("internetSetupForm", [&form, ok, &position](QDialog* dialog) {
            // Before the first show a window system may not know the frame yet and places
            // the client area there instead.
            position = dialog->pos() == form.dialogPosition() ? dialog->pos() : dialog->geometry().topLeft();
            dialog->findChild<QLineEdit*>("serverEdit")->setText("proxy.example.org");
            dialog->findChild<QPlainTextEdit*>("bypassMemo")->setPlainText("a.example.org\n*.local.test");
            if (ok)
                EXPECT_TRUE(clickButton(dialog->findChild<QPushButton*>("okBtn")));
            else
                QTest::keyClick(dialog, Qt::Key_Escape);
        });
        ASSERT_TRUE(triggerAction(form.menuSetupNetwork));
        EXPECT_TRUE(answer->answered()) << answer->report();
    };
    QPoint position;
    answerDialog(false, position);
    EXPECT_EQ(std::filesystem::last_write_time(folder.file("quarvel.INI")), before)
        << "cancel writes nothing";
    EXPECT_EQ(form.shared.net.proxyServer, "");
    EXPECT_EQ(position, form.dialogPosition());
    // The dialog leaves the menu bar uncovered: its top lies at the client area's top, below
    // the menu bar, give or take the window frame's thickness.
    const int menuBottom = form.mapToGlobal(QPoint(0, form.menuBar()->sizeHint().height())).y();
    ASSERT_GT(form.menuBar()->sizeHint().height(), 0);
    EXPECT_GE(position.y(), menuBottom);
    // The lower bound is the menu bar's bottom; the upper one adds the frame's height beyond the
    // client area, i.e. the title bar and border.
    EXPECT_LE(position.y(), menuBottom + form.frameGeometry().height() - form.height());

    // The dialog is filled the same way but confirmed; the bypass text's two lines become numbered
    // keys 1 and 2, replacing the old entry, while the stored port 3128 is kept.
    answerDialog(true, position);
    EXPECT_EQ(form.shared.net.proxyServer, "proxy.example.org");
    EXPECT_EQ(setting("Proxy", "Server"), "proxy.example.org");
    EXPECT_EQ(setting("Proxy", "Port"), "3128");
    EXPECT_EQ(setting("ProxyBypass", "1"), "a.example.org");
    EXPECT_EQ(setting("ProxyBypass", "2"), "*.local.test");
}

// The account is stored enciphered: the stored user ID's length is a multiple of 16 and decodes
// back to the plain value, and a second form built on the same file reads both user ID and
// password back.
TEST_F(MainWindow, AccountIsStoredEnciphered) {
    TmainForm form(environment());
    form.shared.userID = "musician@example.org";
    form.shared.password = "pw";
    form.storeAccount();
    const std::string stored = setting("Account", "UserID");
    EXPECT_EQ(stored.size() % 16, 0u);
    EXPECT_EQ(decodeAccountValue(stored), "musician@example.org");
    TmainForm reloaded(environment());
    EXPECT_EQ(reloaded.shared.userID, "musician@example.org");
    EXPECT_EQ(reloaded.shared.password, "pw");
}

} // namespace
