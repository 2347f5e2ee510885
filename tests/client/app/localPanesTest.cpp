// The local MIDI and audio panes of the main window over temporary folders.
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <tuple>

#include "app/ListViewXPSafe.h"
#include "app/mainUnit.h"
#include "storage/portableIniFiles.h"
#include "tests/support/midiWriter.h"
#include "tests/support/recordingMessageBoxes.h"
#include "tests/support/recordingShell.h"
#include "tests/support/temporaryFolder.h"
#include "tests/support/userActions.h"

namespace {

namespace fs = std::filesystem;

// Copies the writer's bytes unchanged into a string, which folder.write can store.
std::string bytesText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A song of division 96 whose last note ends at `offTick` (1920 ticks are 10 seconds).
std::string song(uint32_t offTick, int16_t division = 96, const std::string& name = "") {
    // One track holds note 60 from tick 0 to offTick. An optional track name comes first and only
    // makes the file larger. At 192 ticks per second with the default division, song(192 * n)
    // lasts n seconds.
    TMidiTrackWriter track;
    if (!name.empty())
        track.trackName(0, name);
    track.noteOn(0, 0, 60, 100).noteOff(offTick, 0, 60).endOfTrack();
    TMidiFileWriter file;
    file.format = 0;
    file.division = division;
    file.tracks.push_back(track);
    return bytesText(file.bytes());
}

// Each test gets its own temporary folder with home, MIDI and Audio subfolders, recorders for
// message boxes and shell requests, and a main form created on demand by makeForm.
class LocalPanes : public ::testing::Test {
protected:
    TemporaryFolder folder;
    RecordingMessageBoxes boxes;
    RecordingShell shell;
    std::unique_ptr<TmainForm> form;

    void SetUp() override {
        // The trash of these tests lies in the temporary folder, whose "data" folder does not
        // exist yet (as on a fresh account without ~/.local/share).
        savedHome = qgetenv("HOME");
        // Both variables point into the temporary folder, so the form never reads or writes the
        // real account's files.
        qputenv("HOME", QByteArray::fromStdString(folder.file("home")));
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(folder.file("data")));
        fs::create_directories(folder.file("home"));
        fs::create_directories(folder.file("MIDI"));
        fs::create_directories(folder.file("Audio"));
    }
    void TearDown() override {
        // The form is destroyed before the environment is restored, so anything it does while
        // being destroyed still sees the test's HOME.
        form.reset();
        qunsetenv("XDG_DATA_HOME");
        qputenv("HOME", savedHome);
    }
    // HOME as it was before SetUp, put back by TearDown. XDG_DATA_HOME is simply unset.
    QByteArray savedHome;

    // The program folder is the temporary folder, so the panes start on its MIDI/ and Audio/
    // folders and the settings file lives beside them. A 1 ms splash keeps start-up short.
    TmainForm& makeForm() {
        TMainEnvironment environment;
        environment.programFolder = folder.folder();
        environment.settingsPath = folder.file("quarvel.INI");
        environment.splashMilliseconds = 1;
        form = std::make_unique<TmainForm>(environment);
        return *form;
    }

    std::string midi(const std::string& name) const { return folder.file("MIDI/" + name); }
    std::string audio(const std::string& name) const { return folder.file("Audio/" + name); }

    // One string per row with the cells joined by "|", for example "A|MID|00:10|123".
    static std::vector<std::string> rowTexts(const TListViewXPSafe* view) {
        std::vector<std::string> rows;
        for (const QTreeWidgetItem* item : view->rows()) {
            QStringList cells;
            for (int column = 0; column < view->columnCount(); ++column)
                cells << item->text(column);
            rows.push_back(cells.join("|").toStdString());
        }
        return rows;
    }
    // Rebuilds "name.TYPE" from columns 0 and 1, so a selected x.mid reads "x.MID".
    static std::vector<std::string> selectedNames(const TListViewXPSafe* view) {
        std::vector<std::string> names;
        for (const QTreeWidgetItem* item : view->rows())
            if (item->isSelected())
                names.push_back((item->text(0) + "." + item->text(1)).toStdString());
        return names;
    }
    // Finds the first row with this exact name and type, compared with case, or returns nullptr.
    static QTreeWidgetItem* row(const TListViewXPSafe* view, const QString& name, const QString& type) {
        for (QTreeWidgetItem* item : view->rows())
            if (item->text(0) == name && item->text(1) == type)
                return item;
        return nullptr;
    }
    // Replaces the whole selection. ASSERT_NE inside a void helper ends only the helper, so a
    // missing row fails the test while the caller goes on.
    static void select(TListViewXPSafe* view,
                       std::initializer_list<std::pair<const char*, const char*>> items) {
        view->clearSelection();
        for (const auto& [name, type] : items) {
            QTreeWidgetItem* item = row(view, name, type);
            ASSERT_NE(item, nullptr) << name << "." << type;
            item->setSelected(true);
        }
    }
    // Popup entries are looked up by object name, and the result is nullptr if the menu has no
    // such entry.
    static QAction* entry(QMenu* menu, const char* name) { return menu->findChild<QAction*>(name); }
};

// Records what the rows showed each time a list was painted.
class PaintRecorder : public QObject {
public:
    // The filter goes on the viewport because that widget, not the view itself, receives the
    // paints of the rows.
    explicit PaintRecorder(TListViewXPSafe* view) : view_(view) {
        view->viewport()->installEventFilter(this);
    }
    struct Paint {
        int rows;
        int withPlayTime;
    };
    std::vector<Paint> paints;

protected:
    // At each paint, counts the rows and the rows whose play-time cell (column 2) is not empty. It
    // passes the event on so the paint still happens.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            int withPlayTime = 0;
            for (const QTreeWidgetItem* item : view_->rows())
                withPlayTime += item->text(2).isEmpty() ? 0 : 1;
            paints.push_back({view_->topLevelItemCount(), withPlayTime});
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TListViewXPSafe* view_;
};

// File 7 is not MIDI. Every other file sN lasts N seconds, because it ends at tick 192 * N.
TEST_F(LocalPanes, LargeFolderShowsItsFilesBeforeTheirPlayTimes) {
    // 250 songs of 1 to 250 seconds, one of them unreadable: the pane first paints every name
    // and size without play times, then the times, each beside its own file.
    for (int index = 1; index <= 250; ++index)
        folder.write("MIDI/s" + std::to_string(index) + ".mid",
                     index == 7 ? "not MIDI" : song(uint32_t(192 * index)));
    TmainForm& window = makeForm();
    window.startupDone = true; // no splash and no account questions
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    TListViewXPSafe* view = window.localMidiPane->listView;
    // The recorder is installed after the window is shown, so only the paints of the refill below
    // count.
    PaintRecorder recorder(view);
    window.refreshLocalMidiList(false);
    ASSERT_FALSE(recorder.paints.empty());
    // The first paint already holds all 250 rows but not a single play time.
    EXPECT_EQ(recorder.paints.front().rows, 250);
    EXPECT_EQ(recorder.paints.front().withPlayTime, 0);
    ASSERT_EQ(view->topLevelItemCount(), 250);
    for (const QTreeWidgetItem* item : view->rows()) {
        const int index = item->text(0).mid(1).toInt();
        // File 7 shows "?", and every other file shows its own length, so s125 shows 02:05.
        EXPECT_EQ(item->text(2).toStdString(), index == 7 ? "?" : playTimeText(index)) << index;
    }
    // A few files come in one paint, with their times.
    for (int index = 1; index <= 250; ++index)
        fs::remove(midi("s" + std::to_string(index) + ".mid"));
    folder.write("MIDI/few.mid", song(1920));
    recorder.paints.clear();
    window.refreshLocalMidiList(false);
    // Lets pending paints happen before they are checked.
    QApplication::processEvents();
    // With only one file, every paint shows the rows and their times together.
    for (const PaintRecorder::Paint& paint : recorder.paints)
        EXPECT_EQ(paint.withPlayTime, paint.rows);
}

// Mixes listable, unlistable and unreadable files to check which rows appear and what each cell
// shows.
TEST_F(LocalPanes, ListingRulesFormatsAndInitialOrder) {
    folder.write("MIDI/A.mid", song(1920));
    folder.write("MIDI/b.RMI", bytesText(rmidWrap(TMidiFileWriter{0, 480, -1, {}, {}}.bytes())));
    folder.write("MIDI/c.txt", song(96));
    fs::create_directories(midi("d.mid"));
    folder.write("MIDI/fake.mid", "This is not a MIDI file at all.");
    // A division of 0 makes the file unreadable for timing, so its time shows "?".
    folder.write("MIDI/zero.mid", song(96, 0));
    // 11520 ticks at 192 per second make 60 s, which shows 01:00.
    folder.write("MIDI/my.song.Mid", song(11520));
    folder.write("MIDI/empty.mid", "");
    folder.write("Audio/t.mp3", std::string(1234567, 'x'));
    folder.write("Audio/e.WAV", "");
    folder.write("Audio/v.ogg", std::string(999, 'x'));
    folder.write("Audio/w.wma", std::string(1000, 'x'));
    folder.write("Audio/note.txt", "x");
    // A file of more than 2 GB, sparse: its size shows and sorts as it is.
    fs::resize_file(folder.write("Audio/huge.wav", ""), 3000000000ULL);

    TmainForm& window = makeForm();
    window.refreshLocalMidiList(false);
    window.refreshLocalAudioList(false);

    const std::string bSize = std::to_string(fs::file_size(midi("b.RMI")));
    const std::vector<std::string> midiRows = rowTexts(window.localMidiPane->listView);
    // There are six rows: A, b, fake, zero, my.song and empty. c.txt is not a MIDI name, and d.mid
    // is a folder.
    ASSERT_EQ(midiRows.size(), 6u);
    // The 0-byte empty.mid sorts first by size and has no time.
    EXPECT_EQ(midiRows[0], "empty|MID|?|0");
    // Ascending size: the reader's failures show "?", times are minutes:seconds.
    std::set<std::string> expected = {
        "A|MID|00:10|" + std::to_string(fs::file_size(midi("A.mid"))), "b|RMI|00:00|" + bSize,
        "fake|MID|?|31", "zero|MID|?|" + std::to_string(fs::file_size(midi("zero.mid"))),
        "my.song|MID|01:00|" + std::to_string(fs::file_size(midi("my.song.Mid")))};
    // Each remaining row must match exactly one expected row. Their order is checked by number
    // next.
    for (std::size_t i = 1; i < midiRows.size(); ++i)
        EXPECT_EQ(expected.erase(midiRows[i]), 1u) << midiRows[i];
    // The kept number, the size, never falls from one row to the next.
    for (std::size_t i = 1; i < midiRows.size(); ++i) {
        const qint64 previous = window.localMidiPane->listView->rows()[int(i) - 1]
                                    ->data(0, TmainForm::itemNumberRole)
                                    .toLongLong();
        EXPECT_LE(
            previous,
            window.localMidiPane->listView->rows()[int(i)]->data(0, TmainForm::itemNumberRole).toLongLong());
    }

    // note.txt is left out. Sizes ascend 0, 999, 1000, 1234567, 3000000000, and the audio rows
    // have no play-time cell.
    EXPECT_EQ(rowTexts(window.localAudioPane->listView),
              (std::vector<std::string>{"e|WAV|0", "v|OGG|999", "w|WMA|1 000", "t|MP3|1 234 567",
                                        "huge|WAV|3 000 000 000"}));
    // Nothing is selected after a fill, so play and delete stay off. The upload button stays off
    // as well.
    for (QToolButton* button : {window.localMidiPane->playBtn, window.localMidiPane->deleteBtn,
                                window.localAudioPane->playBtn, window.localAudioPane->deleteBtn})
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    EXPECT_FALSE(window.localMidiPane->actionBtn->isEnabled());
    EXPECT_TRUE(boxes.shown.empty()) << "the reader's messages are never shown";
}

TEST_F(LocalPanes, MissingFolderGivesAnEmptyList) {
    folder.write("MIDI/a.mid", song(96));
    TmainForm& window = makeForm();
    window.refreshLocalMidiList(false);
    ASSERT_EQ(window.localMidiPane->listView->topLevelItemCount(), 1);
    window.localMidiPane->listView->rows()[0]->setSelected(true);
    EXPECT_TRUE(window.localMidiPane->deleteBtn->isEnabled());
    // A folder that does not exist is set directly and refilled while keeping the selection. The
    // list empties without a message, and the delete button follows the now empty selection.
    window.shared.midiFolder = folder.folder() + "gone/";
    window.refreshLocalMidiList(true);
    EXPECT_EQ(window.localMidiPane->listView->topLevelItemCount(), 0);
    EXPECT_FALSE(window.localMidiPane->deleteBtn->isEnabled());
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(LocalPanes, ColumnClicksCycleTheOrder) {
    // A language whose collation puts punctuation before digits: "?" still sorts last.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct RestoreLocale {
        ~RestoreLocale() { QLocale::setDefault(QLocale::c()); }
    } restoreLocale;
    // Sizes c < A < d < b; play times b 00:07 < A 02:05 < c 100:00 < d "?".
    const std::string aSong = song(96 * 2 * 125);
    // A is an RMI wrapper around a 125-second song, which shows 02:05.
    folder.write("MIDI/A.rmi", bytesText(rmidWrap(std::vector<uint8_t>(aSong.begin(), aSong.end()))));
    // The 150-character track name only makes b larger. Its time is 7 s.
    folder.write("MIDI/b.mid", song(96 * 2 * 7, 96, std::string(150, 'b')));
    // 6000 s shows 100:00.
    folder.write("MIDI/c.mid", song(96 * 2 * 6000));
    folder.write("MIDI/d.mid", std::string(100, 'd'));
    TmainForm& window = makeForm();
    window.refreshLocalMidiList(false);
    TListViewXPSafe* view = window.localMidiPane->listView;
    const auto names = [view] {
        std::string text;
        for (const QTreeWidgetItem* item : view->rows())
            text += item->text(0).toStdString();
        return text;
    };
    EXPECT_EQ(names(), "cAdb") << "unsorted lists stand in ascending order of size";
    EXPECT_FALSE(view->header()->isSortIndicatorShown()) << "no arrow before the first sort";
    // Column 2 ascending gives b 00:07, A 02:05, c 100:00 and then d "?". Descending puts "?"
    // first. Column 1 puts MID before RMI, and b, c and d are all MID.
    const std::vector<std::tuple<int, std::string, int>> clicks = {
        {0, "Abcd", 1}, {0, "dcbA", -1}, {1, "dcbA", 2}, // equal types keep their order
        {2, "bAcd", 3}, {2, "dcAb", -3}, {3, "cAdb", 4}, {3, "bdAc", -4}, {0, "Abcd", 1},
    };
    for (const auto& [column, order, state] : clicks) {
        emit view->columnClicked(column);
        EXPECT_EQ(names(), order) << "column " << column;
        EXPECT_EQ(view->sortState(), state) << "column " << column;
        // The sorted column carries an arrow that shows the direction.
        EXPECT_TRUE(view->header()->isSortIndicatorShown());
        EXPECT_EQ(view->header()->sortIndicatorSection(), column);
        EXPECT_EQ(view->header()->sortIndicatorOrder(), state > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
    // The sort state survives refills.
    emit view->columnClicked(0);
    window.refreshLocalMidiList(true);
    EXPECT_EQ(names(), "dcbA");
}

TEST_F(LocalPanes, RefreshKeepsTheSelectionOfFilesThatStillExist) {
    folder.write("MIDI/x.mid", song(96));
    folder.write("MIDI/x.rmi", song(192));
    folder.write("MIDI/y.mid", song(288));
    TmainForm& window = makeForm();
    TListViewXPSafe* view = window.localMidiPane->listView;
    window.refreshLocalMidiList(false);
    select(view, {{"x", "MID"}, {"x", "RMI"}, {"y", "MID"}});
    fs::remove(midi("y.mid"));
    folder.write("MIDI/z.mid", song(96));

    // Ctrl+Shift+R refills while keeping the selection. y.mid is gone, z.mid is new and
    // unselected, and both x files stay selected.
    QTest::keyClick(view, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->topLevelItemCount(), 3);
    EXPECT_EQ(selectedNames(view).size(), 2u);
    EXPECT_NE(row(view, "x", "MID"), nullptr);
    EXPECT_TRUE(row(view, "x", "MID")->isSelected());
    EXPECT_TRUE(row(view, "x", "RMI")->isSelected());
    EXPECT_FALSE(row(view, "z", "MID")->isSelected());

    // The refresh button and the menu entry also keep the selection.
    ASSERT_TRUE(clickButton(window.localMidiPane->refreshBtn));
    EXPECT_EQ(selectedNames(view).size(), 2u);
    QTest::keyClick(view, Qt::Key_R); // without Ctrl: left to the list
    ASSERT_TRUE(triggerAction(entry(window.localMidiPane->popupMenu, "localMidiRefreshItem")));
    EXPECT_EQ(selectedNames(view).size(), 2u);
    // Passing false refills without keeping any selection.
    window.refreshLocalMidiList(false);
    EXPECT_TRUE(selectedNames(view).empty());

    // A file renamed in letter case alone stays selected; of two names that differ in case
    // alone, the very same file stays selected.
    folder.write("MIDI/Case.mid", song(96));
    // Case.mid and case.MID are two files here. row() compares with case, so select() picks the
    // file case.MID.
    folder.write("MIDI/case.MID", song(96));
    window.refreshLocalMidiList(false);
    select(view, {{"x", "MID"}, {"case", "MID"}});
    // Renaming x.mid to X.mid in letter case alone still counts as the same file, which now reads
    // X.MID.
    fs::rename(midi("x.mid"), midi("X.mid"));
    window.refreshLocalMidiList(true);
    const std::vector<std::string> kept = selectedNames(view);
    EXPECT_EQ(std::set<std::string>(kept.begin(), kept.end()), (std::set<std::string>{"X.MID", "case.MID"}));
}

TEST_F(LocalPanes, UploadButtonNeedsAnAccountAndAnAnalysedFile) {
    folder.write("MIDI/good.mid", song(96));
    folder.write("MIDI/fake.mid", "no MIDI here");
    TmainForm& window = makeForm();
    window.refreshLocalMidiList(false);
    struct Case {
        const char* userID;
        const char* password;
        std::vector<std::pair<const char*, const char*>> selection;
        bool enabled;
    };
    // The button needs a user ID, a password and at least one selected file whose time was read. A
    // failed file next to a good one still enables it.
    const std::vector<Case> cases = {
        {"", "", {{"good", "MID"}}, false},     {"u1", "", {{"good", "MID"}}, false},
        {"", "pw", {{"good", "MID"}}, false},   {"u1", "pw", {}, false},
        {"u1", "pw", {{"fake", "MID"}}, false}, {"u1", "pw", {{"fake", "MID"}, {"good", "MID"}}, true},
        {"u1", "pw", {{"good", "MID"}}, true},
    };
    for (const Case& c : cases) {
        window.shared.userID = c.userID;
        window.shared.password = c.password;
        window.localMidiPane->listView->clearSelection();
        for (const auto& [name, type] : c.selection)
            row(window.localMidiPane->listView, name, type)->setSelected(true);
        // updateLocalMidiButtons is called directly because the selection was changed in code.
        window.updateLocalMidiButtons();
        EXPECT_EQ(window.localMidiPane->actionBtn->isEnabled(), c.enabled)
            << "user '" << c.userID << "' password '" << c.password << "' selected " << c.selection.size();
        EXPECT_EQ(window.localMidiPane->playBtn->isEnabled(), !c.selection.empty());
        EXPECT_EQ(window.localMidiPane->deleteBtn->isEnabled(), !c.selection.empty());

        // Emitting aboutToShow runs the menu's own update, as opening the popup would.
        emit window.localMidiPane->popupMenu->aboutToShow();
        EXPECT_EQ(entry(window.localMidiPane->popupMenu, "localMidiUploadItem")->isEnabled(), c.enabled);
        EXPECT_EQ(entry(window.localMidiPane->popupMenu, "localMidiPlayItem")->isEnabled(),
                  !c.selection.empty());
        EXPECT_EQ(entry(window.localMidiPane->popupMenu, "localMidiCopyItem")->isEnabled(),
                  !c.selection.empty());
        EXPECT_EQ(entry(window.localMidiPane->popupMenu, "localMidiDeleteItem")->isEnabled(),
                  !c.selection.empty());
        EXPECT_TRUE(entry(window.localMidiPane->popupMenu, "localMidiRefreshItem")->isEnabled());
        EXPECT_TRUE(entry(window.localMidiPane->popupMenu, "localMidiFolderItem")->isEnabled());
    }
}

TEST_F(LocalPanes, FolderChoice) {
    folder.write("MIDI/a.mid", song(96));
    folder.write("other/b.mid", song(96));
    folder.write("other/c.wav", "x");
    TmainForm& window = makeForm();
    window.refreshLocalMidiList(false);
    window.localMidiPane->listView->rows()[0]->setSelected(true);

    ASSERT_TRUE(triggerAction(window.menuSetupMidiFolder)); // cancelled
    EXPECT_EQ(shell.folderCaptions, std::vector<std::string>{"Select local MIDI folder"});
    // The default MIDI folder is MIDI/ inside the program folder.
    EXPECT_EQ(window.shared.midiFolder, folder.folder() + "MIDI/");

    folder.write("MIDI/new.mid", song(96));
    shell.chosenFolders.push_back(folder.file("MIDI")); // the folder already set: no refill
    ASSERT_TRUE(triggerAction(entry(window.localMidiPane->popupMenu, "localMidiFolderItem")));
    // new.mid is on disk but not listed, because choosing the same folder again does not refill.
    EXPECT_EQ(window.localMidiPane->listView->topLevelItemCount(), 1);

    shell.chosenFolders.push_back(folder.file("other"));
    window.selectMidiFolder();
    // A different folder refills the list and drops the old selection.
    EXPECT_EQ(window.shared.midiFolder, folder.folder() + "other/");
    EXPECT_EQ(rowTexts(window.localMidiPane->listView).size(), 1u);
    EXPECT_EQ(window.localMidiPane->listView->rows()[0]->text(0), "b");
    EXPECT_TRUE(selectedNames(window.localMidiPane->listView).empty());

    // A path chosen with a trailing slash is stored with one slash, not two.
    shell.chosenFolders.push_back(folder.file("other") + "/");
    ASSERT_TRUE(triggerAction(window.menuSetupAudioFolder));
    EXPECT_EQ(shell.folderCaptions.back(), "Select local audio folder");
    EXPECT_EQ(window.shared.audioFolder, folder.folder() + "other/");
    EXPECT_EQ(rowTexts(window.localAudioPane->listView), std::vector<std::string>{"c|WAV|1"});

    // A line break in the folder's name would split its line in the settings file.
    for (const std::string name : {"line\nfeed", "carriage\rreturn"}) {
        fs::create_directories(folder.file(name));
        shell.chosenFolders.push_back(folder.file(name));
        ASSERT_TRUE(triggerAction(window.menuSetupMidiFolder));
        EXPECT_EQ(window.shared.midiFolder, folder.folder() + "other/") << "refused";
        ASSERT_FALSE(boxes.shown.empty());
        EXPECT_EQ(boxes.shown.back().text,
                  "can't use folder \n\n" + folder.file(name) + "\n\nits name contains a line break!");
    }
    EXPECT_EQ(boxes.shown.size(), 2u);
    window.close();
    TPortableIniFile settings(folder.file("quarvel.INI"));
    // Closing the window writes the settings. A folder inside the program folder is stored
    // relative to it.
    EXPECT_EQ(settings.ReadString("Directories", "Midi", ""), "other/") << "kept relative to the program";
}

TEST_F(LocalPanes, DeleteAsksOnceAndMovesToTheTrash) {
    for (const char* name : {"one.mid", "two.MID", "my.song.mid", "keep.mid"})
        folder.write(std::string("MIDI/") + name, song(96));
    TmainForm& window = makeForm();
    TListViewXPSafe* view = window.localMidiPane->listView;
    window.refreshLocalMidiList(false);

    QTest::keyClick(view, Qt::Key_Delete); // nothing selected: nothing happens
    EXPECT_TRUE(boxes.shown.empty());

    select(view, {{"one", "MID"}, {"two", "MID"}, {"my.song", "MID"}});
    // The user declines, so one question is shown, nothing moves and the selection stays.
    boxes.answerNext(platform::MessageAnswer::No);
    QTest::keyClick(view, Qt::Key_Delete, Qt::ShiftModifier);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Confirm");
    // Several files are counted in the question. A single file is named instead, as keep.mid is
    // below.
    EXPECT_EQ(boxes.shown[0].text, "Do you want to move these 3 files to the trash?");
    EXPECT_EQ(view->topLevelItemCount(), 4);
    EXPECT_EQ(selectedNames(view).size(), 3u) << "declined: still listed and selected";

    boxes.answerNext(platform::MessageAnswer::Yes);
    ASSERT_TRUE(clickButton(window.localMidiPane->deleteBtn));
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(rowTexts(view).size(), 1u);
    EXPECT_EQ(view->rows()[0]->text(0), "keep");
    for (const char* name : {"one.mid", "two.MID", "my.song.mid"}) {
        EXPECT_FALSE(fs::exists(midi(name))) << name;
        // Files go to Trash/files under XDG_DATA_HOME, which is created on demand.
        EXPECT_TRUE(fs::exists(folder.file(std::string("data/Trash/files/") + name))) << name;
    }

    EXPECT_FALSE(fs::exists("files")) << "nothing lands beside the program";

    select(view, {{"keep", "MID"}});
    boxes.answerNext(platform::MessageAnswer::Yes);
    ASSERT_TRUE(triggerAction(entry(window.localMidiPane->popupMenu, "localMidiDeleteItem")));
    EXPECT_EQ(boxes.shown.back().text, "Do you want to move \"keep.mid\" to the trash?");
    EXPECT_EQ(view->topLevelItemCount(), 0);
    // With the last row gone, the delete button turns off.
    EXPECT_FALSE(window.localMidiPane->deleteBtn->isEnabled());
}

TEST_F(LocalPanes, CopyPlacesCopiesBesideTheirSources) {
    folder.write("MIDI/Song.MID", song(96));
    folder.write("MIDI/my.song.mid", song(192));
    TmainForm& window = makeForm();
    TListViewXPSafe* view = window.localMidiPane->listView;
    window.refreshLocalMidiList(false);
    select(view, {{"Song", "MID"}, {"my.song", "MID"}});

    ASSERT_TRUE(triggerAction(entry(window.localMidiPane->popupMenu, "localMidiCopyItem")));
    EXPECT_EQ(folder.read("MIDI/Song - Copy.MID"), song(96));
    EXPECT_EQ(folder.read("MIDI/my.song - Copy.mid"), song(192));
    EXPECT_EQ(folder.read("MIDI/Song.MID"), song(96));
    // Two copies join the two originals. The originals stay selected and the copies are not.
    EXPECT_EQ(view->topLevelItemCount(), 4);
    EXPECT_TRUE(row(view, "Song", "MID")->isSelected());
    EXPECT_FALSE(row(view, "Song - Copy", "MID")->isSelected());

    select(view, {{"Song", "MID"}});
    window.copyLocalMidiFiles();
    // "Song - Copy.MID" now exists, so the next copy takes " (2)".
    EXPECT_TRUE(fs::exists(midi("Song - Copy (2).MID")));
    EXPECT_TRUE(boxes.shown.empty());

    folder.write("Audio/take.wav", "RIFF");
    window.refreshLocalAudioList(false);
    window.localAudioPane->listView->rows()[0]->setSelected(true);
    ASSERT_TRUE(triggerAction(entry(window.localAudioPane->popupMenu, "localAudioCopyItem")));
    // The audio copy keeps the type and size of its source.
    EXPECT_EQ(rowTexts(window.localAudioPane->listView),
              (std::vector<std::string>{"take|WAV|4", "take - Copy|WAV|4"}));
}

TEST_F(LocalPanes, RenameInPlace) {
    folder.write("MIDI/Song.MID", song(96));
    folder.write("MIDI/Taken.MID", song(192));
    folder.write("MIDI/my.song.mid", song(288));
    TmainForm& window = makeForm();
    TListViewXPSafe* view = window.localMidiPane->listView;
    window.refreshLocalMidiList(false);

    struct Case {
        const char* itemName;
        const char* typed;
        const char* shown;        // what the item reads afterwards
        const char* existingFile; // the item's file afterwards
        std::size_t boxes;        // message boxes shown so far
        std::size_t renames;      // renames asked of the shell so far
    };
    // Taking these cases in turn: "Taken" is still passed to the shell, but the existing Taken.MID
    // keeps its content and an Error box follows. "your.song" loses its last part, so it becomes
    // your.MID. The empty name and "sub/dir" are refused with a message before the shell is asked.
    const std::vector<Case> cases = {
        {"Song", "Tune", "Tune", "Tune.MID", 0, 1},
        {"Tune", "Taken", "Tune", "Tune.MID", 1, 2}, // refused: the target exists
        {"Tune", "Tune2.mid", "Tune2", "Tune2.MID", 1, 3},
        {"my.song", "your.song", "your", "your.MID", 1, 4},
        {"your", "", "your", "your.MID", 2, 4},
        {"your", "sub/dir", "your", "your.MID", 3, 4},
    };
    for (const Case& c : cases) {
        QTreeWidgetItem* item = row(view, c.itemName, "MID");
        ASSERT_NE(item, nullptr) << c.itemName;
        item->setText(0, c.typed); // the in-place editor commits the typed text
        EXPECT_EQ(item->text(0).toStdString(), c.shown) << c.typed;
        EXPECT_TRUE(fs::exists(midi(c.existingFile))) << c.typed;
        EXPECT_EQ(boxes.shown.size(), c.boxes) << c.typed;
        EXPECT_EQ(shell.renamed.size(), c.renames) << c.typed;
    }
    EXPECT_EQ(shell.renamed,
              (std::vector<std::pair<std::string, std::string>>{{midi("Song.MID"), midi("Tune.MID")},
                                                                {midi("Tune.MID"), midi("Taken.MID")},
                                                                {midi("Tune.MID"), midi("Tune2.MID")},
                                                                {midi("my.song.mid"), midi("your.MID")}}));
    EXPECT_FALSE(fs::exists(midi("Song.MID")));
    EXPECT_FALSE(fs::exists(midi("my.song.mid")));
    EXPECT_EQ(folder.read("MIDI/Taken.MID"), song(192));
    // The first box is the refusal of "Taken".
    EXPECT_EQ(boxes.shown[0].text,
              "can't rename file \n\n" + midi("Tune.MID") + "\n\na file named \"Taken.MID\" already exists!");
    EXPECT_EQ(boxes.shown[0].title, "Error");

    // Keys typed into an open name editor stay there: Delete and Ctrl+R change nothing.
    window.startupDone = true; // no splash and no account questions
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTreeWidgetItem* editing = row(view, "Taken", "MID");
    view->clearSelection();
    editing->setSelected(true);
    view->setFocus();
    // The in-place editor takes focus from the list, so keys typed next go to the editor.
    view->startRename(editing);
    QWidget* editor = view->focusWidget();
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor, view);
    const std::size_t boxesBefore = boxes.shown.size();
    QTest::keyClick(editor, Qt::Key_Delete);
    QTest::keyClick(editor, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(boxes.shown.size(), boxesBefore);
    EXPECT_TRUE(fs::exists(midi("Taken.MID")));
    EXPECT_EQ(row(view, "Taken", "MID"), editing) << "no refill while editing";
    QTest::keyClick(editor, Qt::Key_Escape);
    QTest::keyClick(view, Qt::Key_Delete); // the editor is closed: the list's key again
    EXPECT_EQ(boxes.shown.size(), boxesBefore + 1);
    // After Escape the item still reads Taken, so the question names Taken.MID.
    EXPECT_EQ(boxes.shown.back().text, "Do you want to move \"Taken.MID\" to the trash?");

    // The renamed items are addressed by their new files.
    select(view, {{"Tune2", "MID"}});
    // Play addresses the file the item was renamed to.
    ASSERT_TRUE(clickButton(window.localMidiPane->playBtn));
    EXPECT_EQ(shell.played, std::vector<std::string>{midi("Tune2.MID")});
}

TEST_F(LocalPanes, NumbersStayClearOfTheScrollBarAndNamesTakeTheFreeWidth) {
    for (int i = 0; i < 40; ++i)
        folder.write("MIDI/song " + std::to_string(i) + ".mid", song(96) + std::string(10978, 'x'));
    // Stored widths are given for the Type and Size columns only.
    folder.write("quarvel.INI", "[LocalMidiListView]\nTypeWidth=55\nSizeWidth=64\n");
    TmainForm& window = makeForm();
    window.startupDone = true; // no splash and no account questions
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.refreshLocalMidiList(false);
    TListViewXPSafe* view = window.localMidiPane->listView;
    QHeaderView* header = view->header();
    const int last = header->count() - 1;
    const auto lastColumnEnd = [&] { return header->sectionPosition(last) + header->sectionSize(last); };
    const auto otherColumnsWidth = [&] {
        int width = 0;
        for (int column = 1; column <= last; ++column)
            width += header->sectionSize(column);
        return width;
    };
    // QTRY_VERIFY waits until the layout has shown the vertical scroll bar.
    QTRY_VERIFY(view->verticalScrollBar()->isVisible());
    EXPECT_LE(lastColumnEnd(), view->viewport()->width()) << "the size column is not cut";
    EXPECT_EQ(header->sectionSize(1), 55) << "stored widths apply to the other columns";
    EXPECT_EQ(header->sectionSize(3), 64);

    // The pane grows: a larger window and the border between the local panes dragged right.
    window.resize(1200, 800);
    window.localMidiAudioSplitter->setSizes({800, 400});
    // Column 0 takes all the width the other columns leave, so the last column ends exactly at the
    // viewport's edge.
    QTRY_COMPARE(lastColumnEnd(), view->viewport()->width());
    EXPECT_EQ(header->sectionSize(0), view->viewport()->width() - otherColumnsWidth())
        << "the name takes the free width";
    EXPECT_GT(header->sectionSize(0), 500);
    EXPECT_EQ(header->sectionSize(1), 55);
}

TEST_F(LocalPanes, RenameRefusesANameTakenButForLetterCase) {
    folder.write("MIDI/A.MID", song(96));
    folder.write("MIDI/Evening Chorale.mid", song(192));
    TmainForm& window = makeForm();
    TListViewXPSafe* view = window.localMidiPane->listView;
    window.refreshLocalMidiList(false);

    // Typing "Evening Chorale" asks for Evening Chorale.MID. An existing file differs from that
    // name only in case, so the rename is refused and the message quotes the existing file's own
    // name.
    row(view, "A", "MID")->setText(0, "Evening Chorale");
    EXPECT_NE(row(view, "A", "MID"), nullptr) << "the item keeps its name";
    EXPECT_TRUE(fs::exists(midi("A.MID")));
    EXPECT_FALSE(fs::exists(midi("Evening Chorale.MID")));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "can't rename file \n\n" + midi("A.MID") +
                                       "\n\na file named \"Evening Chorale.mid\" already exists!");

    // A file's own name in another case is no other file.
    row(view, "A", "MID")->setText(0, "a");
    EXPECT_TRUE(fs::exists(midi("a.MID")));
    EXPECT_FALSE(fs::exists(midi("A.MID")));
    EXPECT_EQ(boxes.shown.size(), 1u);
}

TEST_F(LocalPanes, LatinOneFileNamesAreAddressedByTheirBytes) {
    // "café.mid" written on a Latin-1 system: the é is the single byte E9, no valid UTF-8.
    const std::string latinName = "caf\xe9.mid";
    folder.write("MIDI/" + latinName, song(96));
    folder.write("MIDI/other.mid", song(192));
    TmainForm& window = makeForm();
    TListViewXPSafe* view = window.localMidiPane->listView;
    window.refreshLocalMidiList(false);
    // The row shows the name as fileNameForDisplay gives it. Play, copy, rename and delete must
    // still use the original bytes.
    const QString shownName = QString::fromUtf8("caf\xc3\xa9");
    ASSERT_NE(row(view, shownName, "MID"), nullptr) << rowTexts(view)[0];
    EXPECT_EQ(row(view, shownName, "MID")->text(2), "00:00") << "read and timed";

    select(view, {{"caf\xc3\xa9", "MID"}});
    ASSERT_TRUE(clickButton(window.localMidiPane->playBtn));
    EXPECT_EQ(shell.played, std::vector<std::string>{midi(latinName)});

    ASSERT_TRUE(triggerAction(entry(window.localMidiPane->popupMenu, "localMidiCopyItem")));
    // The copy's name keeps the original byte, not the shown character.
    EXPECT_EQ(folder.read("MIDI/caf\xe9 - Copy.mid"), song(96));

    // The copy's row is found by its shown name and renamed. The new file gets the pane's type,
    // MID.
    row(view, shownName + " - Copy", "MID")->setText(0, "Copied");
    EXPECT_EQ(folder.read("MIDI/Copied.MID"), song(96));
    EXPECT_FALSE(fs::exists(midi("caf\xe9 - Copy.mid")));

    select(view, {{"caf\xc3\xa9", "MID"}});
    boxes.answerNext(platform::MessageAnswer::Yes);
    ASSERT_TRUE(clickButton(window.localMidiPane->deleteBtn));
    EXPECT_EQ(boxes.shown.back().text, "Do you want to move \"caf\xc3\xa9.mid\" to the trash?");
    EXPECT_FALSE(fs::exists(midi(latinName)));
    EXPECT_EQ(folder.read("data/Trash/files/" + latinName), song(96));
    const std::string info = folder.read("data/Trash/info/" + latinName + ".trashinfo");
    // The info file must start with the [Trash Info] header and its Path line.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
    // The path stores the raw byte percent-encoded.
    EXPECT_NE(info.find("/MIDI/caf%E9.mid\nDeletionDate="), std::string::npos) << info;
    EXPECT_EQ(boxes.shown.size(), 1u) << boxes.shown.back().text;
    EXPECT_EQ(rowTexts(view).size(), 2u);
}

TEST_F(LocalPanes, PlayTakesTheFirstSelectedItemByItsOwnName) {
    folder.write("MIDI/b.mid", song(96));
    folder.write("MIDI/a.song.Mid", song(96));
    folder.write("Audio/track.Mp3", "id3");
    TmainForm& window = makeForm();
    window.refreshLocalMidiList(false);
    window.refreshLocalAudioList(false);
    // Sorting by name puts a.song before b, so a.song is the first selected row. Play then uses
    // its file name with the original extension case.
    emit window.localMidiPane->listView->columnClicked(0);
    select(window.localMidiPane->listView, {{"b", "MID"}, {"a.song", "MID"}});
    ASSERT_TRUE(triggerAction(entry(window.localMidiPane->popupMenu, "localMidiPlayItem")));
    EXPECT_EQ(shell.played, std::vector<std::string>{midi("a.song.Mid")});

    window.localAudioPane->listView->rows()[0]->setSelected(true);
    EXPECT_TRUE(window.localAudioPane->playBtn->isEnabled());
    ASSERT_TRUE(clickButton(window.localAudioPane->playBtn));
    // The audio pane plays its own folder's file.
    EXPECT_EQ(shell.played.back(), audio("track.Mp3"));
}

TEST_F(LocalPanes, DoubleClickAndEnterPlayAFile) {
    folder.write("MIDI/b.mid", song(96));
    folder.write("MIDI/a.mid", song(96));
    folder.write("Audio/track.ogg", "OggS");
    TmainForm& window = makeForm();
    window.startupDone = true; // no splash and no account questions
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.refreshLocalMidiList(false);
    window.refreshLocalAudioList(false);
    TListViewXPSafe* view = window.localMidiPane->listView;
    const auto doubleClick = [](TListViewXPSafe* list, QTreeWidgetItem* item) {
        const QPoint centre = list->visualItemRect(item).center();
        // What a mouse sends for a double-click: press, release, double-click, release.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, centre);
    };

    doubleClick(view, row(view, "b", "MID"));
    EXPECT_EQ(shell.played, std::vector<std::string>{midi("b.mid")});

    select(view, {{"a", "MID"}});
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(shell.played.back(), midi("a.mid"));

    TListViewXPSafe* audioView = window.localAudioPane->listView;
    doubleClick(audioView, audioView->rows()[0]);
    // Enter on the keypad plays too.
    QTest::keyClick(audioView, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(shell.played, (std::vector<std::string>{midi("b.mid"), midi("a.mid"), audio("track.ogg"),
                                                      audio("track.ogg")}));

    // Nothing selected: Enter plays nothing.
    audioView->clearSelection();
    QTest::keyClick(audioView, Qt::Key_Return);
    EXPECT_EQ(shell.played.size(), 4u);
}

TEST_F(LocalPanes, AudioPaneKeysDeleteAndRefresh) {
    folder.write("Audio/a.wav", "RIFF");
    folder.write("Audio/b.ogg", "OggS");
    TmainForm& window = makeForm();
    TListViewXPSafe* view = window.localAudioPane->listView;
    window.refreshLocalAudioList(false);
    folder.write("Audio/c.mp3", "ID3");
    // In the audio pane, Ctrl+R without Shift also refills.
    QTest::keyClick(view, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(view->topLevelItemCount(), 3);

    select(view, {{"b", "OGG"}});
    EXPECT_TRUE(window.localAudioPane->deleteBtn->isEnabled());
    boxes.answerNext(platform::MessageAnswer::Yes);
    QTest::keyClick(view, Qt::Key_Delete);
    // A single file is named in the question.
    EXPECT_EQ(boxes.shown.at(0).text, "Do you want to move \"b.ogg\" to the trash?");
    EXPECT_FALSE(fs::exists(audio("b.ogg")));
    EXPECT_EQ(view->topLevelItemCount(), 2);

    emit window.localAudioPane->listView->columnClicked(1); // type ascending: MP3 before WAV
    EXPECT_EQ(view->rows()[0]->text(0), "c");
    QTreeWidgetItem* item = row(view, "a", "WAV");
    // The new name takes the type WAV, and the shell is asked to rename the file.
    item->setText(0, "renamed");
    EXPECT_TRUE(fs::exists(audio("renamed.WAV")));
    EXPECT_EQ(shell.renamed.size(), 1u);
}

TEST_F(LocalPanes, AudioPaneButtonsAndPopupFollowTheSelection) {
    folder.write("Audio/a.wav", "RIFF");
    folder.write("Audio/b.mp3", "ID3");
    TmainForm& window = makeForm();
    TListViewXPSafe* view = window.localAudioPane->listView;
    window.refreshLocalAudioList(false);
    const std::vector<std::vector<std::pair<const char*, const char*>>> selections = {
        {}, {{"a", "WAV"}}, {{"a", "WAV"}, {"b", "MP3"}}, {}};
    // No update call is made here, so the buttons must follow selection changes by themselves.
    for (const auto& selection : selections) {
        view->clearSelection();
        for (const auto& [name, type] : selection)
            row(view, name, type)->setSelected(true);
        const bool any = !selection.empty();
        EXPECT_EQ(window.localAudioPane->playBtn->isEnabled(), any) << selection.size();
        EXPECT_EQ(window.localAudioPane->deleteBtn->isEnabled(), any) << selection.size();
        emit window.localAudioPane->popupMenu->aboutToShow();
        for (const char* name : {"localAudioPlayItem", "localAudioCopyItem", "localAudioDeleteItem"})
            EXPECT_EQ(entry(window.localAudioPane->popupMenu, name)->isEnabled(), any)
                << name << " with " << selection.size() << " selected";
        EXPECT_TRUE(entry(window.localAudioPane->popupMenu, "localAudioRefreshItem")->isEnabled());
        EXPECT_TRUE(entry(window.localAudioPane->popupMenu, "localAudioFolderItem")->isEnabled());
    }
}

// Files that vanished after the listing, and a name so long that no name of a copy fits: each
// failure is reported with its path, with OK and Abort when several files are handled.
TEST_F(LocalPanes, FailedCopiesAndDeletesAreReportedFileByFile) {
    using platform::MessageAnswer;
    using platform::MessageButtons;
    const std::string longName = std::string(246, 'L') + ".mid"; // 250 bytes; " - Copy" makes 257
    struct Case {
        const char* what;
        bool copy;
        std::vector<std::string> files;    // all selected; listed in this order (by size)
        std::vector<std::string> vanished; // removed after the listing
        std::vector<MessageAnswer> answers;
        std::vector<std::string> reported; // files whose failure is shown, in order
        bool lastDone;                     // the last file was copied or deleted
    };
    const std::vector<Case> cases = {
        {"copy of a long name", true, {longName}, {}, {}, {longName}, false},
        {"copy going on",
         true,
         {"gone.mid", longName, "fine.mid"},
         {"gone.mid"},
         {MessageAnswer::Ok, MessageAnswer::Ok},
         {"gone.mid", longName},
         true},
        {"copy aborted",
         true,
         {"gone.mid", longName, "fine.mid"},
         {"gone.mid"},
         {MessageAnswer::Abort},
         {"gone.mid"},
         false},
        {"delete of a vanished file", false, {"gone.mid"}, {"gone.mid"}, {}, {"gone.mid"}, false},
        {"delete going on",
         false,
         {"gone.mid", "lost.mid", "fine.mid"},
         {"gone.mid", "lost.mid"},
         {MessageAnswer::Ok, MessageAnswer::Ok},
         {"gone.mid", "lost.mid"},
         true},
        {"delete aborted",
         false,
         {"gone.mid", "lost.mid", "fine.mid"},
         {"gone.mid", "lost.mid"},
         {MessageAnswer::Abort},
         {"gone.mid"},
         false},
    };
    TmainForm& window = makeForm();
    TListViewXPSafe* view = window.localMidiPane->listView;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, so files and copies from earlier cases never meet.
        const std::string caseFolder = "case" + std::to_string(index) + "/";
        window.shared.midiFolder = folder.folder() + caseFolder;
        for (std::size_t file = 0; file < c.files.size(); ++file)
            folder.write(caseFolder + c.files[file], std::string(10 * (file + 1), 'x'));
        window.refreshLocalMidiList(false);
        // Everything is selected before files vanish, so the selection names files no longer on
        // disk.
        view->selectAll();
        for (const std::string& file : c.vanished)
            fs::remove(window.shared.midiFolder + file);

        boxes.shown.clear();
        // A delete first asks for confirmation, which takes the first queued answer.
        if (!c.copy)
            boxes.answerNext(MessageAnswer::Yes); // the confirmation
        for (const MessageAnswer answer : c.answers)
            boxes.answerNext(answer);
        if (c.copy)
            window.copyLocalMidiFiles();
        else
            window.deleteLocalMidiFiles();

        // For deletes, box 0 is the confirmation and the error boxes follow it.
        const std::size_t first = c.copy ? 0 : 1;
        ASSERT_EQ(boxes.shown.size(), first + c.reported.size());
        for (std::size_t i = 0; i < c.reported.size(); ++i) {
            const platform::MessageRequest& box = boxes.shown[first + i];
            EXPECT_EQ(box.title, "Error");
            EXPECT_EQ(box.text, (c.copy ? "can't copy file \n\n" : "can't move file to the trash \n\n") +
                                    window.shared.midiFolder + c.reported[i]);
            // One file gets OK alone. Several files get OK and Abort, so the user can stop the
            // rest.
            EXPECT_EQ(box.buttons, c.files.size() > 1 ? MessageButtons::OkAbort : MessageButtons::Ok);
        }
        const std::string last = window.shared.midiFolder + c.files.back();
        if (c.copy) {
            EXPECT_EQ(fs::exists(window.shared.midiFolder + "fine - Copy.mid"), c.lastDone);
            // After a copy the list is refilled: vanished files drop out and a copy that was made
            // adds a row. For "copy going on" that gives 3 - 1 + 1 = 3.
            EXPECT_EQ(view->topLevelItemCount(),
                      int(c.files.size() - c.vanished.size() + (c.lastDone ? 1 : 0)));
        } else {
            const bool lastVanished =
                std::find(c.vanished.begin(), c.vanished.end(), c.files.back()) != c.vanished.end();
            // The last file remains only if it was neither deleted nor vanished, as fine.mid does
            // when the delete is aborted.
            EXPECT_EQ(fs::exists(last), !c.lastDone && !lastVanished);
            EXPECT_EQ(view->topLevelItemCount(),
                      int(c.files.size() - c.vanished.size() - (c.lastDone ? 1 : 0)));
        }
    }
}

} // namespace
