// The local MIDI and audio panes: listing, sorting, enabling and the folder choice.
#include "app/mainUnit.h"

#include <QAction>
#include <QByteArray>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <filesystem>
#include <functional>
#include <system_error>
#include <unordered_map>

#include "app/ListViewXPSafe.h"
#include "app/dirsUnit.h"
#include "app/listFormats.h"
#include "app/localFileNames.h"
#include "midi/playTimeAnalysis.h"
#include "platform/hourglassCursor.h"
#include "platform/shell.h"

namespace {

namespace fs = std::filesystem;

// The length is passed explicitly, so the conversion takes exactly the string's bytes and does not
// stop at an embedded zero byte.
QString qtText(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Passes the key presses of a list to its handler; the keys it handles go no further.
class TListKeyFilter : public QObject {
public:
    // The list is the parent, so the filter is deleted together with the list it watches.
    TListKeyFilter(QObject* parent, std::function<bool(int, Qt::KeyboardModifiers)> handler)
        : QObject(parent), handler_(std::move(handler)) {}

protected:
    // When the list's focus widget is a visible child other than the list itself, a name editor is
    // open; its keys then reach the list's own handling and skip the handler. A key the handler
    // accepts is consumed; every other event goes on to the list unchanged.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Keys that an open name editor leaves unused reach the list too; they are the editor's.
        const auto* list = qobject_cast<QWidget*>(watched);
        const QWidget* focus = list ? list->focusWidget() : nullptr;
        const bool editing = focus && focus != list && focus->isVisible() && list->isAncestorOf(focus);
        if (event->type() == QEvent::KeyPress && !editing) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (handler_(key->key(), key->modifiers())) {
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool(int, Qt::KeyboardModifiers)> handler_;
};

// Runs an action when the scope ends, also when it ends by an exception.
class TAtScopeEnd {
public:
    explicit TAtScopeEnd(std::function<void()> action) : action_(std::move(action)) {}
    // The action runs exactly once, on every way out of the scope, including stack unwinding.
    ~TAtScopeEnd() {
        try {
            action_();
        } catch (...) {
            // A destructor must not throw; the action's failure leaves no state behind.
        }
    }
    TAtScopeEnd(const TAtScopeEnd&) = delete;
    TAtScopeEnd& operator=(const TAtScopeEnd&) = delete;

private:
    std::function<void()> action_;
};

// One file of a folder as the pane lists it.
struct TListedFile {
    std::string fileName;
    int64_t size = 0;
};

// The files of the folder itself (no sub-folders) that the pane lists. A missing or unreadable
// folder lists nothing.
std::vector<TListedFile> listedFiles(const std::string& folder, TLocalPaneKind kind) {
    std::vector<TListedFile> files;
    std::error_code error;
    // Opening with an error code never throws: a missing or unreadable folder leaves the error
    // set, so the loop below never runs and the result is empty.
    fs::directory_iterator entries(folder, error);
    // An error while stepping ends the walk early; the files found up to then are still listed.
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        std::error_code entryError;
        // An entry whose status cannot be read counts as no regular file and is skipped, as are
        // folders and other entry kinds.
        if (!entry.is_regular_file(entryError)) {
            continue;
        }
        // The name is kept as the bytes the file system returned; only the shown texts are
        // converted, so the item can still name the exact file later.
        std::string fileName = entry.path().filename().string();
        if (!isListedFileName(fileName, kind)) {
            continue;
        }
        // A size that cannot be read is listed as 0 rather than dropping the file.
        const std::uintmax_t size = entry.file_size(entryError);
        files.push_back({std::move(fileName), entryError ? 0 : int64_t(size)});
    }
    return files;
}

// Reads the raw name stored with the item, not its shown text, which is split into name and type
// and converted for display.
std::string fileNameOf(const QTreeWidgetItem& item) {
    return item.data(0, TmainForm::itemFileNameRole).toByteArray().toStdString();
}

// Walks every row in list order and keeps the selected ones, so the result follows the current
// sort.
std::vector<QTreeWidgetItem*> selectedRows(const TListViewXPSafe* view) {
    std::vector<QTreeWidgetItem*> rows;
    for (QTreeWidgetItem* item : view->rows()) {
        if (item->isSelected()) {
            rows.push_back(item);
        }
    }
    return rows;
}

// A selected item as a refill notes it: its name and type, and the file it stood for.
struct TNotedItem {
    std::string fileName;
    QString name;
    QString type;
};

// The texts and stored names are copied out because the refill clears the list and deletes these
// items.
std::vector<TNotedItem> noteSelection(const TListViewXPSafe* view) {
    std::vector<TNotedItem> noted;
    for (const QTreeWidgetItem* item : selectedRows(view)) {
        noted.push_back({fileNameOf(*item), item->text(0), item->text(1)});
    }
    return noted;
}

// The name is case-folded and the type is not; the line break separates the two parts, so name
// "ab" with type "c" and name "a" with type "bc" give different keys.
QString nameAndTypeKey(const QString& name, const QString& type) {
    return name.toCaseFolded() + QLatin1Char('\n') + type;
}

// Selects the items noted before a refill again: each noted item selects the item of the same
// name, without regard to letter case, and the same type, so that a file renamed in case alone
// stays selected. Where the folder tells names apart by case, the very same file goes first.
void selectNoted(TListViewXPSafe* view, const std::vector<TNotedItem>& noted) {
    // Without a noted selection there is nothing to match, and building the lookup maps is
    // skipped.
    if (noted.empty()) {
        return;
    }
    // emplace keeps the first item when two items carry the same stored file name.
    std::unordered_map<std::string, QTreeWidgetItem*> byFileName;
    QHash<QString, std::vector<QTreeWidgetItem*>> byNameAndType; // each in list order
    for (QTreeWidgetItem* item : view->rows()) {
        byFileName.emplace(fileNameOf(*item), item);
        byNameAndType[nameAndTypeKey(item->text(0), item->text(1))].push_back(item);
    }
    // Exact file-name matches are made first, so that a case-insensitive match in the second pass
    // cannot take an item that an exact match needs.
    std::vector<const TNotedItem*> unmatched;
    for (const TNotedItem& entry : noted) {
        const auto found = byFileName.find(entry.fileName);
        if (found != byFileName.end()) {
            found->second->setSelected(true);
        } else {
            unmatched.push_back(&entry);
        }
    }
    for (const TNotedItem* entry : unmatched) {
        // Takes the first item with the same key that is not yet selected, in list order; two
        // noted items whose files were renamed in case alone therefore select two different items.
        for (QTreeWidgetItem* item : byNameAndType.value(nameAndTypeKey(entry->name, entry->type))) {
            if (!item->isSelected()) {
                item->setSelected(true);
                break;
            }
        }
    }
}

// Refills a pane from its folder; `playTimes` is set for the MIDI pane.
void refillList(TListViewXPSafe* view, const std::string& folder, TLocalPaneKind kind, bool keepSelection) {
    // Blocks the list's signals during the clear, fill and reselection, so the selection change
    // handlers do not run for each step; the refresh methods update the buttons once when the
    // refill is over.
    const QSignalBlocker noChangeEvents(view);
    // The selection is noted before the clear, since clearing deletes the items it is read from.
    const std::vector<TNotedItem> noted = keepSelection ? noteSelection(view) : std::vector<TNotedItem>();
    view->clear();
    const std::vector<TListedFile> files = listedFiles(folder, kind);
    std::vector<std::string> playTimes;
    // Only the MIDI pane has a play time column; the play times of all its files are worked out in
    // one call. The folder ends with a separator, so folder plus file name is the full path.
    if (kind == TLocalPaneKind::midi) {
        std::vector<std::string> paths;
        for (const TListedFile& file : files) {
            paths.push_back(folder + file.fileName);
        }
        playTimes = playTimeTexts(midiFilePlayTimes(paths));
    }
    for (std::size_t index = 0; index < files.size(); ++index) {
        const TListedFile& file = files[index];
        const TListedName split = splitListedName(file.fileName);
        QStringList texts = {qtText(split.name), qtText(split.type)};
        if (kind == TLocalPaneKind::midi) {
            // The text is taken by the file's index, so the play times must come back in the order
            // of paths, one for each file.
            texts << qtText(playTimes[index]);
        }
        texts << qtText(sizeText(file.size));
        QTreeWidgetItem* item = view->addRow(texts);
        // A row the view does not add is skipped, so the list may hold fewer items than the folder
        // has files.
        if (!item) {
            continue;
        }
        // The size is stored as a number, so the size column can sort by value rather than by its
        // grouped text; the raw file name is stored for finding the file again.
        item->setData(0, TmainForm::itemNumberRole, qint64(file.size));
        item->setData(0, TmainForm::itemFileNameRole, QByteArray::fromStdString(file.fileName));
    }
    // Sorting comes before reselecting, since selecting matches by name and not by position.
    view->sortByState();
    selectNoted(view, noted);
}

// An empty answer means the dialog was cancelled and nothing changes. The chosen folder gets its
// trailing separator before the comparison, so choosing the current folder again does not refill
// the pane.
void chooseFolder(TmainForm* form, const std::string& caption, std::string& folder,
                  const std::function<void()>& refill) {
    const std::string chosen = platform::shell().chooseFolder(caption, "", form);
    if (chosen.empty()) {
        return;
    }
    const std::string withSeparator = withTrailingBackslash(chosen);
    if (withSeparator != folder) {
        folder = withSeparator;
        refill();
    }
}

// The view reports columns from 0 while sort states count from 1: with state 2, a click on column
// 1 gives state 2 again, which is reversed to -2.
void clickColumn(TListViewXPSafe* view, int column) {
    const platform::HourglassCursor hourglass;
    view->setSortState(sortStateAfterColumnClick(view->sortState(), column + 1));
    view->sortByState();
}

// Finds a menu action by its object name; an action that does not exist gives null.
QAction* popupEntry(QMenu* menu, const char* name) {
    return menu->findChild<QAction*>(name);
}

} // namespace

// The popup menus must already exist, because their actions are found by object name here. Each
// list view gets its own compare function, which decides the order of its rows when sortByState
// runs.
void TmainForm::connectLocalPanes() {
    localMidiListView->setCompareFunction(&TmainForm::compareMidiListItems);
    localAudioListView->setCompareFunction(&TmainForm::compareListItems);

    connect(localMidiListView, &QTreeWidget::itemSelectionChanged, this, &TmainForm::updateLocalMidiButtons);
    connect(localAudioListView, &QTreeWidget::itemSelectionChanged, this,
            &TmainForm::updateLocalAudioButtons);
    connect(localMidiListView, &TListViewXPSafe::columnClicked, this,
            &TmainForm::localMidiListViewColumnClick);
    connect(localAudioListView, &TListViewXPSafe::columnClicked, this,
            &TmainForm::localAudioListViewColumnClick);
    connect(localMidiListView, &TListViewXPSafe::edited, this, &TmainForm::localMidiListViewEdited);
    connect(localAudioListView, &TListViewXPSafe::edited, this, &TmainForm::localAudioListViewEdited);
    // The filter is created with the list as its parent, so no separate ownership is needed.
    localMidiListView->installEventFilter(
        new TListKeyFilter(localMidiListView, [this](int key, Qt::KeyboardModifiers modifiers) {
            return localMidiListViewKeyDown(key, modifiers);
        }));
    localAudioListView->installEventFilter(
        new TListKeyFilter(localAudioListView, [this](int key, Qt::KeyboardModifiers modifiers) {
            return localAudioListViewKeyDown(key, modifiers);
        }));

    // A refresh by button or menu keeps the selection; a new folder or the first fill at start
    // does not.
    connect(localMidiRefreshBtn, &QToolButton::clicked, this, [this] { refreshLocalMidiList(true); });
    connect(localAudioRefreshBtn, &QToolButton::clicked, this, [this] { refreshLocalAudioList(true); });
    connect(localMidiPlayBtn, &QToolButton::clicked, this, &TmainForm::playLocalMidiFile);
    connect(localAudioPlayBtn, &QToolButton::clicked, this, &TmainForm::playLocalAudioFile);
    connect(localMidiDeleteBtn, &QToolButton::clicked, this, &TmainForm::deleteLocalMidiFiles);
    connect(localAudioDeleteBtn, &QToolButton::clicked, this, &TmainForm::deleteLocalAudioFiles);

    connect(localMidiListPopupMenu, &QMenu::aboutToShow, this, &TmainForm::localMidiListPopupMenuPopup);
    connect(localAudioListPopupMenu, &QMenu::aboutToShow, this, &TmainForm::localAudioListPopupMenuPopup);
    connect(popupEntry(localMidiListPopupMenu, "localMidiRefreshItem"), &QAction::triggered, this,
            [this] { refreshLocalMidiList(true); });
    connect(popupEntry(localMidiListPopupMenu, "localMidiPlayItem"), &QAction::triggered, this,
            &TmainForm::playLocalMidiFile);
    connect(popupEntry(localMidiListPopupMenu, "localMidiCopyItem"), &QAction::triggered, this,
            &TmainForm::copyLocalMidiFiles);
    connect(popupEntry(localMidiListPopupMenu, "localMidiDeleteItem"), &QAction::triggered, this,
            &TmainForm::deleteLocalMidiFiles);
    connect(popupEntry(localMidiListPopupMenu, "localMidiFolderItem"), &QAction::triggered, this,
            &TmainForm::selectMidiFolder);
    connect(popupEntry(localAudioListPopupMenu, "localAudioRefreshItem"), &QAction::triggered, this,
            [this] { refreshLocalAudioList(true); });
    connect(popupEntry(localAudioListPopupMenu, "localAudioPlayItem"), &QAction::triggered, this,
            &TmainForm::playLocalAudioFile);
    connect(popupEntry(localAudioListPopupMenu, "localAudioCopyItem"), &QAction::triggered, this,
            &TmainForm::copyLocalAudioFiles);
    connect(popupEntry(localAudioListPopupMenu, "localAudioDeleteItem"), &QAction::triggered, this,
            &TmainForm::deleteLocalAudioFiles);
    connect(popupEntry(localAudioListPopupMenu, "localAudioFolderItem"), &QAction::triggered, this,
            &TmainForm::selectAudioFolder);
}

void TmainForm::refreshLocalMidiList(bool keepSelection) {
    // Once at the end, after the cursor is back; also when the refill fails part-way.
    const TAtScopeEnd updateButtons([this] { updateLocalMidiButtons(); });
    const platform::HourglassCursor hourglass;
    refillList(localMidiListView, midiFolder, TLocalPaneKind::midi, keepSelection);
}

void TmainForm::refreshLocalAudioList(bool keepSelection) {
    const TAtScopeEnd updateButtons([this] { updateLocalAudioButtons(); });
    const platform::HourglassCursor hourglass;
    refillList(localAudioListView, audioFolder, TLocalPaneKind::audio, keepSelection);
}

// Play and delete need any selected item. Upload also needs a complete account and at least one
// selected file whose play time is not "?", that is, one whose analysis succeeded.
void TmainForm::updateLocalMidiButtons() {
    const std::vector<QTreeWidgetItem*> selected = selectedRows(localMidiListView);
    localMidiPlayBtn->setEnabled(!selected.empty());
    localMidiDeleteBtn->setEnabled(!selected.empty());
    bool uploadable = false;
    if (accountComplete()) {
        for (const QTreeWidgetItem* item : selected) {
            if (item->text(2) != qtText(noPlayTimeText)) {
                uploadable = true;
                break;
            }
        }
    }
    midiUploadBtn->setEnabled(uploadable);
}

// The audio pane has no upload, so only play and delete follow the selection.
void TmainForm::updateLocalAudioButtons() {
    const bool anySelected = !localAudioListView->selectedItems().isEmpty();
    localAudioPlayBtn->setEnabled(anySelected);
    localAudioDeleteBtn->setEnabled(anySelected);
}

// A different folder is refilled without keeping the selection, since its files are new; the
// refill only runs when the folder actually changes.
void TmainForm::selectMidiFolder() {
    chooseFolder(this, "Select local MIDI folder", midiFolder, [this] { refreshLocalMidiList(false); });
}

void TmainForm::selectAudioFolder() {
    chooseFolder(this, "Select local audio folder", audioFolder, [this] { refreshLocalAudioList(false); });
}

// Static wrappers handing each pair of rows and the sort state to the shared comparison, with the
// view's sort access.
int TmainForm::compareMidiListItems(const QTreeWidgetItem& item1, const QTreeWidgetItem& item2,
                                    int sortState) {
    return ::compareMidiListItems(item1, item2, sortState, TListViewXPSafe::sortAccess());
}

int TmainForm::compareListItems(const QTreeWidgetItem& item1, const QTreeWidgetItem& item2, int sortState) {
    return ::compareListItems(item1, item2, sortState, TListViewXPSafe::sortAccess());
}

// A click on the same column again reverses the order; a click on another column sorts that column
// ascending.
void TmainForm::localMidiListViewColumnClick(int column) {
    clickColumn(localMidiListView, column);
}

void TmainForm::localAudioListViewColumnClick(int column) {
    clickColumn(localAudioListView, column);
}

// Runs just before the menu shows, so its entries mirror the current state of the buttons. Copy
// follows the delete button, since both need a selection; refresh and folder are always available.
void TmainForm::localMidiListPopupMenuPopup() {
    popupEntry(localMidiListPopupMenu, "localMidiPlayItem")->setEnabled(localMidiPlayBtn->isEnabled());
    popupEntry(localMidiListPopupMenu, "localMidiUploadItem")->setEnabled(midiUploadBtn->isEnabled());
    popupEntry(localMidiListPopupMenu, "localMidiDeleteItem")->setEnabled(localMidiDeleteBtn->isEnabled());
    popupEntry(localMidiListPopupMenu, "localMidiCopyItem")->setEnabled(localMidiDeleteBtn->isEnabled());
    popupEntry(localMidiListPopupMenu, "localMidiRefreshItem")->setEnabled(true);
    popupEntry(localMidiListPopupMenu, "localMidiFolderItem")->setEnabled(true);
}

// The audio popup mirrors its pane's buttons in the same way; it has no upload entry.
void TmainForm::localAudioListPopupMenuPopup() {
    popupEntry(localAudioListPopupMenu, "localAudioPlayItem")->setEnabled(localAudioPlayBtn->isEnabled());
    popupEntry(localAudioListPopupMenu, "localAudioDeleteItem")->setEnabled(localAudioDeleteBtn->isEnabled());
    popupEntry(localAudioListPopupMenu, "localAudioCopyItem")->setEnabled(localAudioDeleteBtn->isEnabled());
    popupEntry(localAudioListPopupMenu, "localAudioRefreshItem")->setEnabled(true);
    popupEntry(localAudioListPopupMenu, "localAudioFolderItem")->setEnabled(true);
}
