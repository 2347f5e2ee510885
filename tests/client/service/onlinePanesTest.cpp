// The online panes against a scripted service: what is asked, what is shown, what the cache
// files hold, and what stays as it was when something fails.
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "service/listCache.h"
#include "service/onlineListPane.h"
#include "tests/client/service/serviceWindowFixture.h"
#include "tests/support/userActions.h"

namespace {

using platform::MessageAnswer;
using platform::MessageButtons;

// A MIDI list answer: the count, then one line per file with its record number, name and a third
// field. Delete requests carry the record numbers 12, 7 and 30, and the pane shows the extensions
// upper-cased.
const std::string threeMidiFiles = "!VAL 3\r\n12\tSong.mid\tmp3 128\r\n7\tTune.MID\tx\r\n30\tAria.MID\tx\r\n";
// An audio list answer: for each type, a "!VAL" line with the type and its count, then one line
// per file with its name and size; the last size is the largest 32-bit value.
const std::string threeAudioFiles =
    "!VAL MP3\t2\r\nMy Song.mp3\t1234\r\nTune.MP3\t999\r\n!VAL OGG\t1\r\nAria.OGG\t2147483647\r\n";

// Adds readers for the cache files in the temporary folder, plus helpers that reach a pop-up entry
// and click a column header.
class OnlinePanes : public ServiceWindow {
protected:
    std::string cache(const std::string& name) const { return folder.read("Temp/" + name); }
    // The cache file after its first line, the fetch time.
    std::string cachedBody(const std::string& name) const {
        const std::string text = cache(name);
        return text.substr(text.find('\n') + 1);
    }
    // Looks the action up by object name among the menu's children; findChild gives null when no
    // entry has that name.
    QAction* popupEntry(TFilePane* pane, const char* name) const {
        return pane->popupMenu->findChild<QAction*>(name);
    }
    // Aims at the middle of the section's current position in the header viewport, so the click
    // lands on that column whatever its width or the scroll offset.
    static void clickColumn(TListViewXPSafe* view, int column) {
        QHeaderView* header = view->header();
        const QPoint centre(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                            header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
    }
};

TEST_F(OnlinePanes, RefreshAsksTheServiceWritesTheCacheAndShowsIt) {
    // Pins the locale so that the expected date and time text below does not depend on the machine
    // running the test.
    const TScopedLocale american(QLocale(QLocale::English, QLocale::UnitedStates));
    TmainForm& window = makeForm();
    // The answer claims four entries and carries an error line among them; the rows below still
    // hold only the three file lines.
    service.answer("listmidi",
                   {"!VAL 4\r\n12\tSong.mid\tmp3 128\r\n!ERR 1042\r\n7\tTune.MID\tx\r\n30\tAria.MID\tx\r\n"});
    // An extra WAV group whose only file has size -1; the audio pane lists just the three files
    // before it.
    service.answer("listaudio", {threeAudioFiles + "!VAL WAV\t1\r\nNegative.WAV\t-1\r\n"});
    // The fetch time written to the cache must fall between these two readings, with a 1e-6 margin
    // for rounding.
    const double before = currentFetchTime();
    ASSERT_TRUE(clickButton(window.onlineMidiPane->refreshBtn));
    ASSERT_TRUE(clickButton(window.onlineAudioPane->refreshBtn));
    const double after = currentFetchTime();

    // Keys go in the order language, version, user ID, password, command, with the '@' and '.' of
    // the user ID percent-escaped.
    EXPECT_EQ(service.requests(),
              (std::vector<std::string>{
                  "/cgi-bin/wmn.pl?LNG=us&VER=1.0&UID=u%40example%2Eorg&PWD=pw&CMD=listmidi",
                  "/cgi-bin/wmn.pl?LNG=us&VER=1.0&UID=u%40example%2Eorg&PWD=pw&CMD=listaudio"}));
    // A successful refresh shows no message box and puts the cursor back.
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(cursorRestored());
    // An error line counts in the number of entries and shows nothing.
    EXPECT_EQ(rowTexts(window.onlineMidiPane->listView),
              (std::vector<std::string>{"Song.MID", "Tune.MID", "Aria.MID"}));
    EXPECT_EQ(rowTexts(window.onlineAudioPane->listView),
              (std::vector<std::string>{"My Song.MP3 1 234", "Tune.MP3 999", "Aria.OGG 2 147 483 647"}));
    // Each cache file: the fetch time, a line feed, the response as received.
    const std::string midiCache = cache("MidiList.TXT");
    double fetchTime = 0;
    // The first line is read with '.' as the decimal separator, the one the pinned American locale
    // uses.
    ASSERT_TRUE(readFetchTime(midiCache.substr(0, midiCache.find('\n')), ".", fetchTime)) << midiCache;
    EXPECT_GE(fetchTime, before - 1e-6);
    EXPECT_LE(fetchTime, after + 1e-6);
    // The body is stored exactly as received, error line included, so the cache can be parsed
    // again the same way.
    EXPECT_EQ(cachedBody("MidiList.TXT"),
              "!VAL 4\r\n12\tSong.mid\tmp3 128\r\n!ERR 1042\r\n7\tTune.MID\tx\r\n30\tAria.MID\tx\r\n");
    EXPECT_EQ(cachedBody("AudioList.TXT"), threeAudioFiles + "!VAL WAV\t1\r\nNegative.WAV\t-1\r\n");

    // The count, then the fetch time in the user's short date and long time, without a zone.
    TCalendarTime fetched;
    // Worked case for the expected text: at 14:05:09 the hour shows as 2 with PM, at 00:30:00 as
    // 12 with AM, and the year shows as its last two digits, zero-padded.
    ASSERT_TRUE(calendarTimeOf(fetchTime, fetched));
    const QString expectedInfo = QString("3 files [%1/%2/%3 %4:%5:%6 %7]")
                                     .arg(fetched.month)
                                     .arg(fetched.day)
                                     .arg(fetched.year % 100, 2, 10, QChar('0'))
                                     .arg(fetched.hour % 12 == 0 ? 12 : fetched.hour % 12)
                                     .arg(fetched.minute, 2, 10, QChar('0'))
                                     .arg(fetched.second, 2, 10, QChar('0'))
                                     .arg(fetched.hour < 12 ? "AM" : "PM");
    EXPECT_EQ(window.onlineMidiPane->infoPanel->text(), expectedInfo);
    // The audio fetch came from a separate click, so only the count at the start is compared.
    EXPECT_TRUE(window.onlineAudioPane->infoPanel->text().startsWith("3 files ["));
}

TEST_F(OnlinePanes, AnUnsafeNameHidesOnlyItsLineAndANegativeCountListsNoFiles) {
    struct Case {
        const char* name;
        std::string answer;
        std::vector<std::string> rows;
        const char* info;
    };
    // The slash in "sub/evil.MID" drops that line alone, so the info reads 2 files, not 3; a count
    // of -1 lists nothing and reads "No files".
    const Case cases[] = {
        {"a name that could leave a folder",
         "!VAL 3\r\n12\tSong.mid\tx\r\n13\tsub/evil.MID\tx\r\n14\tTune.MID\tx\r\n",
         {"Song.MID", "Tune.MID"},
         "2 files ["},
        {"a negative count", "!VAL -1\r\n", {}, "No files ["},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh window so that rows from the first case cannot carry into
        // the second.
        TmainForm& window = makeForm();
        service.answer("listmidi", {c.answer});
        service.answer("delmidi", {"!VAL OK\r\n"});
        ASSERT_TRUE(clickButton(window.onlineMidiPane->refreshBtn));
        EXPECT_TRUE(boxes.shown.empty());
        EXPECT_EQ(rowTexts(window.onlineMidiPane->listView), c.rows);
        EXPECT_TRUE(window.onlineMidiPane->infoPanel->text().startsWith(c.info))
            << window.onlineMidiPane->infoPanel->text().toStdString();
        if (c.rows.empty())
            continue;
        // The listed files stay usable: a file is deleted by its record number.
        service.forget();
        // Tune sits after the hidden line yet keeps its record number 14, so hiding a line does
        // not shift the records of the lines after it.
        select(window.onlineMidiPane->listView, {"Tune"});
        ASSERT_TRUE(clickButton(window.onlineMidiPane->deleteBtn));
        EXPECT_EQ(service.requests(),
                  (std::vector<std::string>{request("delmidi", "14"), request("listmidi")}));
    }
}

TEST_F(OnlinePanes, FailedRefreshLeavesPaneAndCacheAsTheyWere) {
    struct Case {
        const char* name;
        std::string answer; // empty: nothing listens
        std::string box;
        MessageButtons buttons;
        MessageAnswer reply;
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {"service error",
         "  !ERR 1019\tWrong\tpassword\r\n",
         "Wrong password.",
         MessageButtons::Ok,
         MessageAnswer::Ok,
         {}},
        {"upgrade offered and taken",
         "!ERR 1100\ta\tb\t  http://quarvel.example.org/new  \r\n",
         "Client application too old. Please upgrade. Go to\n\nhttp://quarvel.example.org/new\n\nnow?",
         MessageButtons::YesNo,
         MessageAnswer::Yes,
         {"http://quarvel.example.org/new"}},
        {"upgrade declined",
         "!ERR 1100\ta\tb\twww.quarvel.example.org\r\n",
         "Client application too old. Please upgrade. Go to\n\nwww.quarvel.example.org\n\nnow?",
         MessageButtons::YesNo,
         MessageAnswer::No,
         {}},
        {"upgrade without a scheme taken: a web address, not a file",
         "!ERR 1100\ta\tb\twww.quarvel.example.org/new\r\n",
         "Client application too old. Please upgrade. Go to\n\nwww.quarvel.example.org/new\n\nnow?",
         MessageButtons::YesNo,
         MessageAnswer::Yes,
         {"http://www.quarvel.example.org/new"}},
        {"transfer failure",
         "",
         "System error 7 (Couldn't connect to server): Can't connect to host\n\nNothing answers at <host>: "
         "the service may not be running, or your network may need a proxy (Setup > Network).",
         MessageButtons::Ok,
         MessageAnswer::Ok,
         {}},
    };
    for (const Case& c : cases) {
        // A port on another loopback address that is free, so a connection there is refused; only
        // the transfer-failure case uses this host.
        const std::string closedHost = "127.0.0.10:" + std::to_string(freeLoopbackPort("127.0.0.10"));
        // An empty host means the fixture's scripted service.
        TmainForm& window = makeForm(userID, password, c.answer.empty() ? closedHost : "");
        // The pane is filled from a seeded cache without asking, and Tune is selected, so the
        // cache, rows, selection and info text can each be compared after the failure.
        const std::string cached = listCacheText(45000.5, ".", threeMidiFiles);
        folder.write("Temp/MidiList.TXT", cached);
        window.showOnlineMidiList(false);
        select(window.onlineMidiPane->listView, {"Tune"});
        const QString infoBefore = window.onlineMidiPane->infoPanel->text();
        service.answer("listmidi", {c.answer});
        boxes.shown.clear();
        shell.opened.clear();
        // Queues this case's reply for the next message box, which is the error box the refresh
        // shows.
        boxes.answerNext(c.reply);

        ASSERT_TRUE(clickButton(window.onlineMidiPane->refreshBtn)) << c.name;
        ASSERT_EQ(boxes.shown.size(), 1u) << c.name;
        EXPECT_EQ(boxes.shown[0].title, "Error") << c.name;
        std::string box = c.box;
        // The host is only known at run time, so it replaces the placeholder in the expected text;
        // 6 is the length of "<host>".
        if (const std::size_t host = box.find("<host>"); host != std::string::npos)
            box.replace(host, 6, closedHost);
        EXPECT_EQ(boxes.shown[0].text, box) << c.name;
        EXPECT_EQ(boxes.shown[0].buttons, c.buttons) << c.name;
        EXPECT_EQ(shell.opened, c.opened) << c.name;
        // The cache file must be byte for byte as seeded: a failed refresh writes nothing.
        EXPECT_EQ(folder.read("Temp/MidiList.TXT"), cached) << c.name;
        EXPECT_EQ(rowTexts(window.onlineMidiPane->listView),
                  (std::vector<std::string>{"Song.MID", "Tune.MID", "Aria.MID"}))
            << c.name;
        EXPECT_EQ(selectedTexts(window.onlineMidiPane->listView), std::vector<std::string>{"Tune"}) << c.name;
        EXPECT_EQ(window.onlineMidiPane->infoPanel->text(), infoBefore) << c.name;
        EXPECT_TRUE(cursorRestored()) << c.name;
    }
}

TEST_F(OnlinePanes, RefreshKeepsTheSelectionOfItemsStillListed) {
    TmainForm& window = makeForm();
    // The three answers are used one per refresh, in order. The second renames the files by case
    // and swaps their order. The third holds neither of the selected files.
    service.answer("listaudio", {threeAudioFiles, "!VAL MP3\t2\r\nTUNE.MP3\t5\r\nmy song.MP3\t6\r\n",
                                 "!VAL MP3\t1\r\nOther.MP3\t5\r\n"});
    ASSERT_TRUE(clickButton(window.onlineAudioPane->refreshBtn));
    TListViewXPSafe* view = window.onlineAudioPane->listView;
    select(view, {"My Song", "Tune"});
    // With a selection and an account, delete is on and the download action follows it.
    EXPECT_TRUE(window.onlineAudioPane->deleteBtn->isEnabled());
    EXPECT_TRUE(window.onlineAudioPane->actionBtn->isEnabled());

    // Names are matched without regard to case, in the order of the new list.
    ASSERT_TRUE(triggerAction(popupEntry(window.onlineAudioPane, "onlineAudioRefreshItem")));
    EXPECT_EQ(rowTexts(view), (std::vector<std::string>{"TUNE.MP3 5", "my song.MP3 6"}));
    EXPECT_EQ(selectedTexts(view), (std::vector<std::string>{"TUNE", "my song"}));

    // The third list holds neither file, so nothing stays selected and both buttons go off.
    ASSERT_TRUE(clickButton(window.onlineAudioPane->refreshBtn));
    EXPECT_TRUE(selectedTexts(view).empty());
    EXPECT_FALSE(window.onlineAudioPane->deleteBtn->isEnabled());
    EXPECT_FALSE(window.onlineAudioPane->actionBtn->isEnabled())
        << "Download audio follows the delete button";
}

TEST_F(OnlinePanes, DeletingSendsOneRequestPerItemInListOrderThenRefreshes) {
    TmainForm& window = makeForm();
    // The second list answer is what the refresh after the deletes shows: only Song remains.
    service.answer("listmidi", {threeMidiFiles, "!VAL 1\r\n12\tSong.MID\tx\r\n"});
    service.answer("delmidi", {"!VAL OK\r\n"});
    ASSERT_TRUE(clickButton(window.onlineMidiPane->refreshBtn));
    // Selected from the bottom up: the requests still go in list order.
    select(window.onlineMidiPane->listView, {"Aria", "Tune", "Song"});
    // Drops the first list request so that only the delete round is compared.
    service.forget();

    ASSERT_TRUE(clickButton(window.onlineMidiPane->deleteBtn));
    // One delete per selected row, in the order the rows are listed (12, 7, 30), then a single
    // list request that refreshes the pane.
    EXPECT_EQ(service.requests(), (std::vector<std::string>{request("delmidi", "12"), request("delmidi", "7"),
                                                            request("delmidi", "30"), request("listmidi")}));
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(rowTexts(window.onlineMidiPane->listView), std::vector<std::string>{"Song.MID"});
    EXPECT_EQ(selectedTexts(window.onlineMidiPane->listView), std::vector<std::string>{"Song"})
        << "what is still there stays selected";
    EXPECT_TRUE(cursorRestored());
}

TEST_F(OnlinePanes, AudioFilesAreDeletedByTheirEscapedNames) {
    TmainForm& window = makeForm();
    // One answer per command is enough here, and the same delete answer serves both requests.
    service.answer("listaudio", {threeAudioFiles});
    service.answer("delaudio", {"!VAL OK\r\n"});
    ASSERT_TRUE(clickButton(window.onlineAudioPane->refreshBtn));
    // Audio files are deleted by name and type, not by a record number; the space becomes %20 and
    // the dot %2E, the same escaping as the user ID.
    select(window.onlineAudioPane->listView, {"My Song", "Aria"});
    service.forget();
    // Emits the menu's aboutToShow signal directly, letting the pane set the entries' state before
    // one is triggered, without opening the menu.
    window.onlineAudioPane->popupMenu->aboutToShow();
    ASSERT_TRUE(triggerAction(popupEntry(window.onlineAudioPane, "onlineAudioDeleteItem")));
    EXPECT_EQ(service.requests(),
              (std::vector<std::string>{request("delaudio", "My%20Song%2EMP3"),
                                        request("delaudio", "Aria%2EOGG"), request("listaudio")}));
}

TEST_F(OnlinePanes, ServiceErrorsWhileDeletingAskWhetherToGoOn) {
    // Code 1044 with empty fields gives the refused-delete text; code 1100 carries an upgrade
    // address in its fourth field.
    const std::string refused = "!ERR 1044\t\t\t\r\n";
    const std::string tooOld = "!ERR 1100\ta\tb\thttp://quarvel.example.org/new\r\n";
    const std::string refusedText =
        "Error encountered while deleting MIDI file\n\nTune.MID\n\nCan't delete MIDI record from server. It "
        "may "
        "already have been moved to the processing queue or deleted. Refresh online MIDI file list to check.";
    const std::string tooOldText =
        "Error encountered while deleting MIDI file\n\nTune.MID\n\nClient application "
        "too old. Please upgrade. Go to\n\nhttp://quarvel.example.org/new\n\nnow?";
    struct Case {
        const char* name;
        std::string secondAnswer;
        MessageAnswer reply;
        std::string box;
        MessageButtons buttons;
        bool thirdSent;
        bool refreshed;
        bool upgradeOpened;
    };
    // Each case answers the second of three deletes with an error. For a plain refusal, OK goes on
    // and Abort stops but still refreshes. For code 1100, No goes on and refreshes, Yes opens the
    // address and stops without a refresh, and Abort stops without a refresh.
    const Case cases[] = {
        {"OK goes on", refused, MessageAnswer::Ok, refusedText, MessageButtons::OkAbort, true, true, false},
        {"Abort stops and refreshes", refused, MessageAnswer::Abort, refusedText, MessageButtons::OkAbort,
         false, true, false},
        {"No goes on", tooOld, MessageAnswer::No, tooOldText, MessageButtons::YesNoAbort, true, true, false},
        {"Yes opens the address and stops", tooOld, MessageAnswer::Yes, tooOldText,
         MessageButtons::YesNoAbort, false, false, true},
        {"Abort stops without refreshing", tooOld, MessageAnswer::Abort, tooOldText,
         MessageButtons::YesNoAbort, false, false, false},
    };
    for (const Case& c : cases) {
        TmainForm& window = makeForm();
        // The pane is filled from a seeded cache, so no list request comes before the deletes.
        folder.write("Temp/MidiList.TXT", listCacheText(45000.5, ".", threeMidiFiles));
        window.showOnlineMidiList(false);
        // The three delete answers are used in order; only the second is the case's error.
        service.answer("delmidi", {"!VAL OK\r\n", c.secondAnswer, "!VAL OK\r\n"});
        service.answer("listmidi", {threeMidiFiles});
        select(window.onlineMidiPane->listView, {"Song", "Tune", "Aria"});
        service.forget();
        boxes.shown.clear();
        shell.opened.clear();
        boxes.answerNext(c.reply);

        ASSERT_TRUE(clickButton(window.onlineMidiPane->deleteBtn)) << c.name;
        // The first two deletes are sent in every case; the error comes with the second.
        std::vector<std::string> expected = {request("delmidi", "12"), request("delmidi", "7")};
        if (c.thirdSent)
            expected.push_back(request("delmidi", "30"));
        if (c.refreshed)
            expected.push_back(request("listmidi"));
        EXPECT_EQ(service.requests(), expected) << c.name;
        ASSERT_EQ(boxes.shown.size(), 1u) << c.name;
        EXPECT_EQ(boxes.shown[0].title, "Error") << c.name;
        EXPECT_EQ(boxes.shown[0].text, c.box) << c.name;
        EXPECT_EQ(boxes.shown[0].buttons, c.buttons) << c.name;
        // Only the Yes on an upgrade offer opens anything.
        EXPECT_EQ(shell.opened.size(), c.upgradeOpened ? 1u : 0u) << c.name;
        EXPECT_TRUE(cursorRestored()) << c.name;
    }
}

TEST_F(OnlinePanes, TransferFailureWhileDeletingStopsWithoutRefreshing) {
    // A free port on another loopback address, so the very first delete fails to connect.
    const std::string closedHost = "127.0.0.10:" + std::to_string(freeLoopbackPort("127.0.0.10"));
    TmainForm& window = makeForm(userID, password, closedHost);
    folder.write("Temp/AudioList.TXT", listCacheText(45000.5, ".", threeAudioFiles));
    window.showOnlineAudioList(false);
    select(window.onlineAudioPane->listView, {"Tune", "Aria"});
    ASSERT_TRUE(clickButton(window.onlineAudioPane->deleteBtn));
    // A refresh or a second item would have shown a second box.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "System error 7 (Couldn't connect to server): Can't connect to host\n\n"
                                   "Nothing answers at " +
                                       closedHost +
                                       ": the service may not be running, or your network may need a proxy "
                                       "(Setup > Network).");
    EXPECT_EQ(boxes.shown[0].buttons, MessageButtons::Ok);
    // No refresh replaced the list, so Tune and Aria stay selected.
    EXPECT_EQ(selectedTexts(window.onlineAudioPane->listView), (std::vector<std::string>{"Tune", "Aria"}));
}

TEST_F(OnlinePanes, ButtonsKeysAndPopupEntriesFollowTheAccountAndTheSelection) {
    {
        // An empty user ID and password count as no account.
        TmainForm& window = makeForm("", "");
        folder.write("Temp/MidiList.TXT", listCacheText(45000.5, ".", threeMidiFiles));
        window.showOnlineMidiList(false);
        select(window.onlineMidiPane->listView, {"Song"});
        EXPECT_FALSE(window.onlineMidiPane->refreshBtn->isEnabled());
        EXPECT_FALSE(window.onlineMidiPane->deleteBtn->isEnabled());
        QTest::keyClick(window.onlineMidiPane->listView, Qt::Key_R, Qt::ControlModifier);
        EXPECT_TRUE(service.requests().empty()) << "Ctrl+R needs an account";
        // Emits aboutToShow so the pop-up entries take their state from the account and the
        // selection.
        window.onlineMidiPane->popupMenu->aboutToShow();
        EXPECT_FALSE(popupEntry(window.onlineMidiPane, "onlineMidiDeleteItem")->isEnabled());
        // The pop-up entry still asks, and the service says why it refuses.
        service.answer("listmidi", {"!ERR 1018\t\t\t\n"});
        // The pop-up refresh is not blocked by a missing account: it sends an empty user ID and
        // password and lets the service refuse.
        ASSERT_TRUE(triggerAction(popupEntry(window.onlineMidiPane, "onlineMidiRefreshItem")));
        EXPECT_EQ(service.requests(),
                  std::vector<std::string>{"/cgi-bin/wmn.pl?LNG=us&VER=1.0&UID=&PWD=&CMD=listmidi"});
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, "Unknown user ID.");
    }
    // Clears the requests left from the first window before the window with an account is built.
    service.forget();
    TmainForm& window = makeForm();
    service.answer("listaudio", {threeAudioFiles});
    // Showing the list with false reads only the cache, so the Ctrl+R below is the only request.
    window.showOnlineAudioList(false);
    EXPECT_TRUE(window.onlineAudioPane->refreshBtn->isEnabled());
    TListViewXPSafe* view = window.onlineAudioPane->listView;
    QTest::keyClick(view, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(service.requests(), std::vector<std::string>{request("listaudio")});
    select(view, {"Tune"});
    EXPECT_TRUE(window.onlineAudioPane->deleteBtn->isEnabled());
    window.onlineAudioPane->popupMenu->aboutToShow();
    EXPECT_TRUE(popupEntry(window.onlineAudioPane, "onlineAudioDeleteItem")->isEnabled());
    EXPECT_TRUE(popupEntry(window.onlineAudioPane, "onlineAudioDownloadItem")->isEnabled());
    // Online files are deleted by the button or the pop-up menu only, never by a key.
    QTest::keyClick(view, Qt::Key_Delete);
    // The count is still 1: the Delete key sent no request.
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(OnlinePanes, ColumnsSortWithTheRememberedStateAndARefillKeepsTheResponseOrder) {
    TmainForm& window = makeForm();
    service.answer("listaudio",
                   {"!VAL MP3\t4\r\nb.MP3\t1000\r\nA.WAV\t999\r\nc.OGG\t0\r\nd.WMA\t2147483647\r\n"});
    // The window is shown and exposed so that header sections have real positions for the clicks.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(clickButton(window.onlineAudioPane->refreshBtn));
    TListViewXPSafe* view = window.onlineAudioPane->listView;
    const auto names = [&view] {
        std::string order;
        for (int i = 0; i < view->topLevelItemCount(); ++i)
            order += view->topLevelItem(i)->text(0).toStdString();
        return order;
    };
    // Worked order for the data above. Name gives A b c d, letter case ignored, and a second click
    // reverses it. Type gives MP3, OGG, WAV, WMA: b c A d. Size gives 0, 999, 1000, 2147483647: c
    // A b d, a numeric order where text order would put 999 last. The second size click reverses
    // that.
    const std::pair<int, std::string> clicks[] = {
        {0, "Abcd"}, {0, "dcbA"}, {1, "bcAd"}, {2, "cAbd"}, {2, "dbAc"}};
    for (const auto& [column, order] : clicks) {
        clickColumn(view, column);
        EXPECT_EQ(names(), order) << "column " << column;
    }
    EXPECT_EQ(view->sortState(), -3);
    EXPECT_TRUE(cursorRestored());
    // A refill keeps the response order and applies no sort, even with a remembered sort state.
    ASSERT_TRUE(clickButton(window.onlineAudioPane->refreshBtn));
    EXPECT_EQ(names(), "bAcd") << "a refill shows the response's order";
    // The remembered state was size in descending order, so the next click on that column sorts
    // ascending.
    clickColumn(view, 2);
    EXPECT_EQ(names(), "cAbd") << "the remembered state is reversed";
}

TEST_F(OnlinePanes, FirstActivationFillsBothPanesFromTheCacheWithoutAsking) {
    folder.write("Temp/MidiList.TXT", listCacheText(45000.5, ".", threeMidiFiles));
    // The audio cache's first line is not a fetch time, so that file is rejected and the pane
    // shows "No data".
    folder.write("Temp/AudioList.TXT", "not a time\n" + threeAudioFiles);
    TmainForm& window = makeForm();
    // Clears the startup flag so that FormActivate does its first-activation work, which sets the
    // flag again.
    window.startupDone = false;
    window.FormActivate();
    EXPECT_TRUE(window.startupDone);
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(rowTexts(window.onlineMidiPane->listView).size(), 3u);
    EXPECT_TRUE(window.onlineMidiPane->infoPanel->text().startsWith("3 files ["));
    EXPECT_EQ(window.onlineAudioPane->listView->topLevelItemCount(), 0);
    EXPECT_EQ(window.onlineAudioPane->infoPanel->text(), "No data");
    // Filled from the cache with nothing selected, so delete stays off.
    EXPECT_FALSE(window.onlineMidiPane->deleteBtn->isEnabled());
}

TEST_F(OnlinePanes, CacheCarriesTheUsersDecimalSeparator) {
    TmainForm& window = makeForm();
    service.answer("listmidi", {threeMidiFiles});
    {
        // Under the German locale the fetch time in the cache is written with a comma as its
        // decimal separator.
        const TScopedLocale german(QLocale(QLocale::German, QLocale::Germany));
        ASSERT_TRUE(clickButton(window.onlineMidiPane->refreshBtn));
        const std::string text = cache("MidiList.TXT");
        // The list itself still fills normally under the comma separator.
        EXPECT_NE(text.substr(0, text.find('\n')).find(','), std::string::npos) << text;
        EXPECT_EQ(window.onlineMidiPane->listView->topLevelItemCount(), 3);
    }
    // Written under another separator, the file cannot be read back until the next refresh.
    const TScopedLocale american(QLocale(QLocale::English, QLocale::UnitedStates));
    window.showOnlineMidiList(false);
    // The pane reads the comma-written time under the '.' locale, rejects the file and shows no
    // rows.
    EXPECT_EQ(window.onlineMidiPane->listView->topLevelItemCount(), 0);
    EXPECT_EQ(window.onlineMidiPane->infoPanel->text(), "No data");
}

} // namespace
