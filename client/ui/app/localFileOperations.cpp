// Play, delete, copy and rename of the files listed in the local panes, and their keys.
// Every file is addressed by its own name as found in the folder, so a name with dots
// (my.song.mid) or an extension in any letter case is never mistaken for another file.
#include "app/mainUnit.h"

#include <QByteArray>
#include <QSignalBlocker>

#include "app/ListViewXPSafe.h"
#include "app/localFileNames.h"
#include "platform/messageBoxes.h"
#include "platform/shell.h"

namespace {

std::string fileNameOf(const QTreeWidgetItem& item) {
    return item.data(0, TmainForm::itemFileNameRole).toByteArray().toStdString();
}

// Paths of the selected items, in list order.
std::vector<std::string> selectedPaths(const TListViewXPSafe* view, const std::string& folder) {
    std::vector<std::string> paths;
    for (const QTreeWidgetItem* item : view->rows()) {
        if (item->isSelected()) {
            paths.push_back(folder + fileNameOf(*item));
        }
    }
    return paths;
}

void playFirstSelected(const TListViewXPSafe* view, const std::string& folder) {
    const std::vector<std::string> paths = selectedPaths(view, folder);
    if (!paths.empty()) {
        platform::shell().play(paths.front());
    }
}

// Deletes or copies the selected files, then refills the pane whatever the outcome.
void runOnSelection(TmainForm* form, const TListViewXPSafe* view, const std::string& folder, bool copy,
                    const std::function<void()>& refill) {
    const std::vector<std::string> paths = selectedPaths(view, folder);
    if (paths.empty()) {
        return;
    }
    if (copy) {
        platform::shell().copyFiles(paths, form);
    } else {
        platform::shell().deleteFiles(paths, form);
    }
    refill();
}

bool isValidTypedName(const std::string& typedName) {
    return !typedName.empty() && typedName.find_first_of("/\\") == std::string::npos;
}

// Renames the item's file to the typed name with the item's type as its extension. The item
// then shows the new file's name without its extension, so item and file always agree.
void renameItem(TmainForm* form, TListViewXPSafe* view, const std::string& folder, QTreeWidgetItem* item,
                const QString& oldName, const QString& newName) {
    const QByteArray typedBytes = newName.toUtf8();
    const std::string typedName(typedBytes.constData(), std::size_t(typedBytes.size()));
    if (!isValidTypedName(typedName)) {
        platform::showError("can't rename file \n\n" + fileNameForDisplay(folder + fileNameOf(*item)) +
                                "\n\n" + "\"" + typedName + "\" is not a valid file name!",
                            platform::MessageButtons::Ok, form);
        view->revertRename(item, oldName);
        return;
    }
    const std::string newFileName = renamedFileName(typedName, item->text(1).toStdString());
    if (!platform::shell().renameFile(folder + fileNameOf(*item), folder + newFileName, form)) {
        view->revertRename(item, oldName);
        return;
    }
    {
        // The list would take the new file name for another edit of the still typed text.
        const QSignalBlocker noEditEvents(view);
        item->setData(0, TmainForm::itemFileNameRole, QByteArray::fromStdString(newFileName));
    }
    const std::string shownName = splitListedName(newFileName).name;
    view->acceptRename(item, QString::fromUtf8(shownName.data(), qsizetype(shownName.size())));
}

} // namespace

void TmainForm::playLocalMidiFile() {
    playFirstSelected(localMidiPane->listView, shared.midiFolder);
}

void TmainForm::playLocalAudioFile() {
    playFirstSelected(localAudioPane->listView, shared.audioFolder);
}

void TmainForm::deleteLocalMidiFiles() {
    runOnSelection(this, localMidiPane->listView, shared.midiFolder, false,
                   [this] { refreshLocalMidiList(true); });
}

void TmainForm::deleteLocalAudioFiles() {
    runOnSelection(this, localAudioPane->listView, shared.audioFolder, false,
                   [this] { refreshLocalAudioList(true); });
}

void TmainForm::copyLocalMidiFiles() {
    runOnSelection(this, localMidiPane->listView, shared.midiFolder, true,
                   [this] { refreshLocalMidiList(true); });
}

void TmainForm::copyLocalAudioFiles() {
    runOnSelection(this, localAudioPane->listView, shared.audioFolder, true,
                   [this] { refreshLocalAudioList(true); });
}

void TmainForm::localMidiListViewEdited(QTreeWidgetItem* item, const QString& oldName,
                                        const QString& newName) {
    renameItem(this, localMidiPane->listView, shared.midiFolder, item, oldName, newName);
}

void TmainForm::localAudioListViewEdited(QTreeWidgetItem* item, const QString& oldName,
                                         const QString& newName) {
    renameItem(this, localAudioPane->listView, shared.audioFolder, item, oldName, newName);
}

bool TmainForm::localMidiListViewKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    return localMidiPane->handleKey(key, modifiers);
}

bool TmainForm::localAudioListViewKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    return localAudioPane->handleKey(key, modifiers);
}
