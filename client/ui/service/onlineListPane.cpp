/*
 * Fetches, caches and shows the service's online MIDI or audio list in a file pane, and deletes
 * selected entries on the service. A refresh runs a list command, showFetchedList writes the
 * response to the list cache, and show then loads that cache file into the view. The view
 * therefore shows what the cache holds, not the raw response. Each row carries its record number
 * and listed file name as item data, and itemOf rebuilds an item from them for deleting and
 * reselecting. handlers gives the pane callbacks that are all bound to this object.
 */
#include "service/onlineListPane.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>

#include "app/ListViewXPSafe.h"
#include "app/sharedState.h"
#include "net/netUnit.h"
#include "platform/hourglassCursor.h"
#include "platform/messageBoxes.h"
#include "platform/shell.h"
#include "protocol/protocolNames.h"
#include "service/listCache.h"
#include "service/serverSupportUnit.h"
#include "service/serviceExchange.h"
#include "service/userTextFormats.h"

namespace {

QString qtText(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Repaints the list once, when the scope ends, however it ends.
class TPaintsHeldBack {
public:
    explicit TPaintsHeldBack(QWidget* widget) : held(widget) { held->setUpdatesEnabled(false); }
    // Turning updates back on makes Qt repaint the widget, so clearing the list and adding every
    // row cost a single paint.
    ~TPaintsHeldBack() { held->setUpdatesEnabled(true); }
    // Copying is deleted so that only one destructor turns updates back on.
    TPaintsHeldBack(const TPaintsHeldBack&) = delete;
    TPaintsHeldBack& operator=(const TPaintsHeldBack&) = delete;

private:
    QWidget* held;
};

} // namespace

// The file pane is the QObject parent, so this object is deleted together with it; the shared
// state is held by reference and must outlive both.
TOnlineListPane::TOnlineListPane(TSharedState& sharedState, TFilePane* filePane, TOnlineListKind listKind,
                                 QWidget* ownerWindow)
    : QObject(filePane), pane(filePane), kind(listKind), shared(sharedState), window(ownerWindow) {}

// Refresh keeps the selection, and the action is passed through unchanged; every other lambda
// captures this, so the handlers must not outlive this object.
TFilePaneHandlers TOnlineListPane::handlers(std::function<void()> action) {
    return {.refresh = [this] { refresh(true); },
            .action = std::move(action),
            .remove = [this] { deleteSelected(); },
            .keyDown = [this](int key, Qt::KeyboardModifiers modifiers) { return keyDown(key, modifiers); },
            .change = [this] { updateButtons(); }};
}

void TOnlineListPane::show(bool keepSelection) {
    // The selection is taken before fill clears the view, because fill needs the names to select
    // the same files again.
    const std::vector<std::string> remembered =
        keepSelection ? selectedFileNames() : std::vector<std::string>();
    pane->runBusy(
        [&] {
            // The list is read from the cache file in the temp folder, not from the network.
            const TListTextFormats formats = userListTextFormats();
            fill(kind == TOnlineListKind::midi ? loadOnlineMidiList(shared.tempFolder, formats)
                                               : loadOnlineAudioList(shared.tempFolder, formats),
                 remembered);
        },
        [this] { updateButtons(); });
}

void TOnlineListPane::fill(const TOnlineList& list, const std::vector<std::string>& rememberedNames) {
    TListViewXPSafe* view = pane->listView;
    const TPaintsHeldBack paintsHeldBack(view);
    view->clear();
    std::vector<QTreeWidgetItem*> rows;
    rows.reserve(list.items.size());
    for (const TOnlineListItem& item : list.items) {
        QStringList texts = {qtText(item.name), qtText(item.type)};
        // Only the audio list has a size column; itemOf reads that column back.
        if (kind == TOnlineListKind::audio)
            texts << qtText(item.sizeText);
        QTreeWidgetItem* row = view->addRow(texts);
        row->setData(0, TListViewXPSafe::numberRole, qint64(item.number));
        // Stored as raw bytes, so listedFileNames and selectFileNames compare names byte for byte.
        row->setData(0, fileNameRole, QByteArray::fromStdString(listedFileName(item)));
        rows.push_back(row);
    }
    // The list stays in the order of the response; the sort state waits for the next click.
    for (const std::size_t index : itemsToReselect(list.items, rememberedNames))
        rows[index]->setSelected(true);
    pane->infoPanel->setText(qtText(list.infoText));
}

void TOnlineListPane::refresh(bool keepSelection) {
    const bool midi = kind == TOnlineListKind::midi;
    const std::optional<std::string> body =
        runServiceCommand(shared, midi ? protocol::command::listMidi : protocol::command::listAudio, true,
                          std::nullopt, window);
    // When the command yields no body, the shown list and the cache are left as they are.
    if (body)
        showFetchedList(*body, keepSelection);
}

// Calls runServiceRequest directly and shows nothing on failure; returns true only when a list was
// fetched and shown.
bool TOnlineListPane::refreshQuietly(bool keepSelection) {
    const bool midi = kind == TOnlineListKind::midi;
    const TServiceReply reply =
        runServiceRequest(shared.net, serviceCommandUrl(shared, midi ? protocol::command::listMidi
                                                                     : protocol::command::listAudio));
    if (reply.outcome != TServiceReply::success)
        return false;
    showFetchedList(reply.text, keepSelection);
    return true;
}

void TOnlineListPane::showFetchedList(const std::string& body, bool keepSelection) {
    const bool midi = kind == TOnlineListKind::midi;
    // A cache file that cannot be written leaves the old one, which is then shown.
    saveListCache(midi ? midiListCachePath(shared.tempFolder) : audioListCachePath(shared.tempFolder),
                  currentFetchTime(), userDecimalSeparator(), body);
    show(keepSelection);
}

std::vector<std::string> TOnlineListPane::listedFileNames() const {
    std::vector<std::string> names;
    for (const QTreeWidgetItem* row : pane->listView->rows())
        names.push_back(row->data(0, fileNameRole).toByteArray().toStdString());
    return names;
}

// Each row is selected exactly when its name is in the list, so every other row is deselected.
void TOnlineListPane::selectFileNames(const std::vector<std::string>& fileNames) {
    for (QTreeWidgetItem* row : pane->listView->rows()) {
        const std::string name = row->data(0, fileNameRole).toByteArray().toStdString();
        row->setSelected(std::find(fileNames.begin(), fileNames.end(), name) != fileNames.end());
    }
}

void TOnlineListPane::deleteSelected() {
    // Taken now: the list may be refilled while a request waits.
    const std::vector<TOnlineListItem> items = selectedItems();
    if (items.empty())
        return;
    const platform::HourglassCursor hourglass;
    // deleteItem clears this after a transfer failure, and after a Yes or Abort answer to an
    // upgrade offer.
    bool refreshAfterwards = true;
    for (const TOnlineListItem& item : items) {
        if (!deleteItem(item, refreshAfterwards))
            break;
    }
    if (refreshAfterwards)
        refresh(true);
}

// Returns whether the loop over the selection should go on with the next item.
bool TOnlineListPane::deleteItem(const TOnlineListItem& item, bool& refreshAfterwards) {
    const bool midi = kind == TOnlineListKind::midi;
    // The record number for MIDI; an audio file by its name, escaped so that a name with blanks
    // or other bytes an address cannot carry reaches the service whole.
    const std::string fileName = midi ? std::to_string(item.number) : urlEscape(listedFileName(item));
    const TServiceReply reply = runServiceRequest(
        shared.net,
        serviceCommandUrl(shared, midi ? protocol::command::deleteMidi : protocol::command::deleteAudio, true,
                          fileName));
    if (reply.outcome == TServiceReply::success)
        return true;
    // Ends the loop and skips the final refresh.
    if (reply.outcome == TServiceReply::transferFailed) {
        showTransferFailure(transferFailureReport(reply), window);
        refreshAfterwards = false;
        return false;
    }
    const std::string message = deleteErrorMessage(kind, item, reply.message);
    if (reply.upgradeAddress.empty()) {
        // OK goes on with the next item; Abort ends the loop, which still refreshes.
        return platform::showError(message, platform::MessageButtons::OkAbort, window) !=
               platform::MessageAnswer::Abort;
    }
    // Yes opens the upgrade page and No goes on with the next item; Yes and Abort both stop the
    // loop without a refresh.
    const platform::MessageAnswer answer =
        platform::showError(message, platform::MessageButtons::YesNoAbort, window);
    if (answer == platform::MessageAnswer::No)
        return true;
    if (answer == platform::MessageAnswer::Yes)
        platform::shell().open(upgradeAddressToOpen(reply.upgradeAddress));
    refreshAfterwards = false;
    return false;
}

void TOnlineListPane::updateButtons() {
    const TOnlinePaneButtons buttons =
        onlinePaneButtons(shared.accountComplete(), !pane->listView->selectedItems().isEmpty());
    pane->refreshBtn->setEnabled(buttons.refresh);
    pane->deleteBtn->setEnabled(buttons.remove);
    // Only the audio pane's action button is tied to downloading, and a pane may have no action
    // button at all.
    if (kind == TOnlineListKind::audio && pane->actionBtn)
        pane->actionBtn->setEnabled(buttons.download);
}

// Returns true only when Ctrl+R was handled; without a complete account the key is left to the
// pane.
bool TOnlineListPane::keyDown(int key, Qt::KeyboardModifiers modifiers) {
    if (key != Qt::Key_R || !modifiers.testFlag(Qt::ControlModifier) || !shared.accountComplete())
        return false;
    refresh(true);
    return true;
}

TOnlineListItem TOnlineListPane::itemOf(const QTreeWidgetItem& row) const {
    TOnlineListItem item;
    const std::string fileName = row.data(0, fileNameRole).toByteArray().toStdString();
    // Listed names hold no dot: the first one ends the name.
    const std::size_t dot = fileName.find('.');
    // A stored name "song.mid" gives the name "song" and the type "mid"; a name without a dot
    // gives an empty type.
    item.name = fileName.substr(0, dot);
    item.type = dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
    item.number = row.data(0, TListViewXPSafe::numberRole).toLongLong();
    if (kind == TOnlineListKind::audio)
        item.sizeText = row.text(2).toStdString();
    return item;
}

// Items are rebuilt from the rows' data, so they stay valid after the view is refilled.
std::vector<TOnlineListItem> TOnlineListPane::selectedItems() const {
    std::vector<TOnlineListItem> items;
    for (const QTreeWidgetItem* row : pane->selectedRows())
        items.push_back(itemOf(*row));
    return items;
}

std::vector<std::string> TOnlineListPane::selectedFileNames() const {
    std::vector<std::string> names;
    for (const TOnlineListItem& item : selectedItems())
        names.push_back(listedFileName(item));
    return names;
}
