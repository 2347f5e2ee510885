// The local MIDI and audio panes: listing, sorting, enabling and the folder choice.
#include "app/mainUnit.h"

#include <QByteArray>
#include <QHash>
#include <QPushButton>
#include <filesystem>
#include <functional>
#include <system_error>
#include <unordered_map>

#include "app/ListViewXPSafe.h"
#include "app/dirsUnit.h"
#include "app/listFormats.h"
#include "app/localFileNames.h"
#include "midi/playTimeAnalysis.h"
#include "platform/messageBoxes.h"
#include "platform/shell.h"

namespace {

namespace fs = std::filesystem;

QString qtText(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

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
    fs::directory_iterator entries(folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        std::error_code entryError;
        if (!entry.is_regular_file(entryError)) {
            continue;
        }
        std::string fileName = entry.path().filename().string();
        if (!isListedFileName(fileName, kind)) {
            continue;
        }
        const std::uintmax_t size = entry.file_size(entryError);
        files.push_back({std::move(fileName), entryError ? 0 : int64_t(size)});
    }
    return files;
}

std::string fileNameOf(const QTreeWidgetItem& item) {
    return item.data(0, TmainForm::itemFileNameRole).toByteArray().toStdString();
}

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

std::vector<TNotedItem> noteSelection(const TListViewXPSafe* view) {
    std::vector<TNotedItem> noted;
    for (const QTreeWidgetItem* item : selectedRows(view)) {
        noted.push_back({fileNameOf(*item), item->text(0), item->text(1)});
    }
    return noted;
}

QString nameAndTypeKey(const QString& name, const QString& type) {
    return name.toCaseFolded() + QLatin1Char('\n') + type;
}

// Selects the items noted before a refill again: each noted item selects the item of the same
// name, without regard to letter case, and the same type, so that a file renamed in case alone
// stays selected. Where the folder tells names apart by case, the very same file goes first.
void selectNoted(TListViewXPSafe* view, const std::vector<TNotedItem>& noted) {
    if (noted.empty()) {
        return;
    }
    std::unordered_map<std::string, QTreeWidgetItem*> byFileName;
    QHash<QString, std::vector<QTreeWidgetItem*>> byNameAndType; // each in list order
    for (QTreeWidgetItem* item : view->rows()) {
        byFileName.emplace(fileNameOf(*item), item);
        byNameAndType[nameAndTypeKey(item->text(0), item->text(1))].push_back(item);
    }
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
        for (QTreeWidgetItem* item : byNameAndType.value(nameAndTypeKey(entry->name, entry->type))) {
            if (!item->isSelected()) {
                item->setSelected(true);
                break;
            }
        }
    }
}

// Runs an action when the scope ends, also when it ends by an exception.
class TAtScopeExit {
public:
    explicit TAtScopeExit(std::function<void()> action) : action_(std::move(action)) {}
    ~TAtScopeExit() { action_(); }
    TAtScopeExit(const TAtScopeExit&) = delete;
    TAtScopeExit& operator=(const TAtScopeExit&) = delete;

private:
    std::function<void()> action_;
};

// From this many MIDI files on, the pane shows their names, types and sizes before their play
// times are worked out; with fewer, the times take less than a glance and come in the same paint.
constexpr std::size_t filesShownBeforeTheirPlayTimes = 200;

// Refills a pane from its folder; the MIDI pane also shows the files' play times.
void refillList(TListViewXPSafe* view, const std::string& folder, TLocalPaneKind kind, bool keepSelection) {
    const std::vector<TNotedItem> noted = keepSelection ? noteSelection(view) : std::vector<TNotedItem>();
    // The view is painted when it is full, sorted and selected again (and, for a large MIDI
    // folder, once before the play times).
    view->setUpdatesEnabled(false);
    const TAtScopeExit updateAgain([view] { view->setUpdatesEnabled(true); });
    view->clear();
    const std::vector<TListedFile> files = listedFiles(folder, kind);
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(files.size()));
    for (const TListedFile& file : files) {
        const TListedName split = splitListedName(file.fileName);
        // The file itself is kept by its bytes; the text only shows them.
        QStringList texts = {qtText(fileNameForDisplay(split.name)), qtText(split.type)};
        if (kind == TLocalPaneKind::midi) {
            texts << QString(); // the play time, below
        }
        texts << qtText(sizeText(file.size));
        QTreeWidgetItem* item = view->makeRow(texts);
        item->setData(0, TmainForm::itemNumberRole, qint64(file.size));
        item->setData(0, TmainForm::itemFileNameRole, QByteArray::fromStdString(file.fileName));
        items.append(item);
    }
    view->addRows(items);
    if (kind == TLocalPaneKind::midi && !files.empty()) {
        if (files.size() >= filesShownBeforeTheirPlayTimes) {
            view->sortByState();
            view->setUpdatesEnabled(true);
            view->viewport()->repaint();
            view->setUpdatesEnabled(false);
        }
        std::vector<std::string> paths;
        paths.reserve(files.size());
        for (const TListedFile& file : files) {
            paths.push_back(folder + file.fileName);
        }
        const std::vector<std::string> playTimes = playTimeTexts(midiFilePlayTimes(paths));
        for (qsizetype index = 0; index < items.size(); ++index) {
            items[index]->setText(2, qtText(playTimes[std::size_t(index)]));
        }
    }
    view->sortByState();
    selectNoted(view, noted);
}

void chooseFolder(TmainForm* form, const std::string& caption, std::string& folder,
                  const std::function<void()>& refill) {
    const std::string chosen = platform::shell().chooseFolder(caption, "", form);
    if (chosen.empty()) {
        return;
    }
    // The settings file keeps one value a line: a line break in the folder would cut it, and
    // the next start would lose the folder.
    if (chosen.find_first_of("\r\n") != std::string::npos) {
        platform::showError("can't use folder \n\n" + fileNameForDisplay(chosen) + "\n\n" +
                                "its name contains a line break!",
                            platform::MessageButtons::Ok, form);
        return;
    }
    const std::string withSeparator = withTrailingBackslash(chosen);
    if (withSeparator != folder) {
        folder = withSeparator;
        refill();
    }
}

// The main window's handlers of one local pane.
struct TLocalPaneMethods {
    void (TmainForm::*refresh)(bool);
    void (TmainForm::*play)();
    void (TmainForm::*copy)();
    void (TmainForm::*remove)();
    void (TmainForm::*folder)();
    void (TmainForm::*columnClick)(int);
    void (TmainForm::*popup)();
    bool (TmainForm::*keyDown)(int, Qt::KeyboardModifiers);
    void (TmainForm::*change)();
    void (TmainForm::*edited)(QTreeWidgetItem*, const QString&, const QString&);
    void (TmainForm::*action)() = nullptr;
};

TFilePaneHandlers paneHandlers(TmainForm* form, const TLocalPaneMethods& methods) {
    TFilePaneHandlers handlers{.refresh = [form, refresh = methods.refresh] { (form->*refresh)(true); },
                               .play = std::bind_front(methods.play, form),
                               .copy = std::bind_front(methods.copy, form),
                               .remove = std::bind_front(methods.remove, form),
                               .folder = std::bind_front(methods.folder, form),
                               .columnClick = std::bind_front(methods.columnClick, form),
                               .popup = std::bind_front(methods.popup, form),
                               .keyDown = std::bind_front(methods.keyDown, form),
                               .change = std::bind_front(methods.change, form),
                               .edited = std::bind_front(methods.edited, form)};
    if (methods.action) {
        handlers.action = std::bind_front(methods.action, form);
    }
    return handlers;
}

} // namespace

void TmainForm::connectLocalPanes() {
    localMidiPane->listView->setCompareFunction(&TmainForm::compareMidiListItems);
    localAudioPane->listView->setCompareFunction(&TmainForm::compareListItems);
    localMidiPane->setHandlers(paneHandlers(
        this, {&TmainForm::refreshLocalMidiList, &TmainForm::playLocalMidiFile,
               &TmainForm::copyLocalMidiFiles, &TmainForm::deleteLocalMidiFiles, &TmainForm::selectMidiFolder,
               &TmainForm::localMidiListViewColumnClick, &TmainForm::localMidiListPopupMenuPopup,
               &TmainForm::localMidiListViewKeyDown, &TmainForm::updateLocalMidiButtons,
               &TmainForm::localMidiListViewEdited, &TmainForm::midiUpload}));
    localAudioPane->setHandlers(
        paneHandlers(this, {&TmainForm::refreshLocalAudioList, &TmainForm::playLocalAudioFile,
                            &TmainForm::copyLocalAudioFiles, &TmainForm::deleteLocalAudioFiles,
                            &TmainForm::selectAudioFolder, &TmainForm::localAudioListViewColumnClick,
                            &TmainForm::localAudioListPopupMenuPopup, &TmainForm::localAudioListViewKeyDown,
                            &TmainForm::updateLocalAudioButtons, &TmainForm::localAudioListViewEdited}));
}

void TmainForm::refreshLocalMidiList(bool keepSelection) {
    localMidiPane->runBusy(
        [&] { refillList(localMidiPane->listView, shared.midiFolder, TLocalPaneKind::midi, keepSelection); },
        [this] { updateLocalMidiButtons(); });
}

void TmainForm::refreshLocalAudioList(bool keepSelection) {
    localAudioPane->runBusy(
        [&] {
            refillList(localAudioPane->listView, shared.audioFolder, TLocalPaneKind::audio, keepSelection);
        },
        [this] { updateLocalAudioButtons(); });
}

void TmainForm::updateLocalMidiButtons() {
    localMidiPane->enableForSelection();
    bool uploadable = false;
    if (shared.accountComplete()) {
        for (const QTreeWidgetItem* item : localMidiPane->selectedRows()) {
            if (item->text(2) != qtText(noPlayTimeText)) {
                uploadable = true;
                break;
            }
        }
    }
    localMidiPane->actionBtn->setEnabled(uploadable);
}

void TmainForm::updateLocalAudioButtons() {
    localAudioPane->enableForSelection();
}

void TmainForm::selectMidiFolder() {
    chooseFolder(this, "Select local MIDI folder", shared.midiFolder, [this] {
        showFolders();
        refreshLocalMidiList(false);
    });
}

void TmainForm::selectAudioFolder() {
    chooseFolder(this, "Select local audio folder", shared.audioFolder, [this] {
        showFolders();
        refreshLocalAudioList(false);
    });
}

int TmainForm::compareMidiListItems(const QTreeWidgetItem& item1, const QTreeWidgetItem& item2,
                                    int sortState) {
    return ::compareMidiListItems(item1, item2, sortState, TListViewXPSafe::sortAccess());
}

int TmainForm::compareListItems(const QTreeWidgetItem& item1, const QTreeWidgetItem& item2, int sortState) {
    return ::compareListItems(item1, item2, sortState, TListViewXPSafe::sortAccess());
}

void TmainForm::localMidiListViewColumnClick(int column) {
    localMidiPane->sortByColumn(column);
}

void TmainForm::localAudioListViewColumnClick(int column) {
    localAudioPane->sortByColumn(column);
}

void TmainForm::localMidiListPopupMenuPopup() {
    localMidiPane->enablePopupEntries();
}

void TmainForm::localAudioListPopupMenuPopup() {
    localAudioPane->enablePopupEntries();
}
