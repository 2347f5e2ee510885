// MIDI files from outside the program: dropped on the local or the online MIDI pane, or named
// on the command line. They are copied into the MIDI folder first, so the pane lists them and
// an upload finds them where every other upload finds its files.
#include <QTreeWidgetItem>
#include <set>

#include "app/fileDropTarget.h"
#include "app/mainUnit.h"
#include "app/midiImport.h"
#include "platform/messageBoxes.h"

namespace {

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

} // namespace

void TmainForm::connectFileDrops() {
    new TFileDropTarget(
        localMidiPane->listView, [] { return true; },
        [this](const std::vector<std::string>& paths) { openMidiFiles(paths); });
    // Uploading needs an account, as the pane's other commands do.
    new TFileDropTarget(
        onlineMidiPane->listView, [this] { return shared.accountComplete(); },
        [this](const std::vector<std::string>& paths) { uploadMidiFiles(paths); });
}

bool TmainForm::openMidiFiles(const std::vector<std::string>& paths) {
    const TMidiImport imported = importMidiFiles(paths, shared.midiFolder);
    if (!imported.failures.empty())
        platform::showError(joinedLines(imported.failures), platform::MessageButtons::Ok, this);
    if (imported.fileNames.empty())
        return false;
    refreshLocalMidiList(false);
    selectLocalMidiFiles(imported.fileNames);
    return true;
}

void TmainForm::uploadMidiFiles(const std::vector<std::string>& paths) {
    if (openMidiFiles(paths))
        midiUpload();
}

void TmainForm::selectLocalMidiFiles(const std::vector<std::string>& fileNames) {
    const std::set<std::string> wanted(fileNames.begin(), fileNames.end());
    TListViewXPSafe* view = localMidiPane->listView;
    view->clearSelection();
    QTreeWidgetItem* first = nullptr;
    for (QTreeWidgetItem* item : view->rows()) {
        if (!wanted.contains(item->data(0, itemFileNameRole).toByteArray().toStdString()))
            continue;
        item->setSelected(true);
        if (!first)
            first = item;
    }
    if (first)
        view->scrollToItem(first);
}
