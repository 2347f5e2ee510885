// Entry point of a conversion order: the selected local MIDI files go to the upload dialog.
#include <QPushButton>

#include "app/mainUnit.h"
#include "order/uploadUnit.h"
#include "platform/hourglassCursor.h"
#include "protocol/protocolNames.h"
#include "service/fundsReaders.h"
#include "service/serverSupportUnit.h"
#include "service/serviceExchange.h"

namespace {

// The service's fees, for the fee the dialog shows. Asked quietly: without them the dialog
// shows no fee, and a service that cannot be reached is reported by the upload itself.
std::optional<TFees> announcedFees(TSharedState& shared) {
    const platform::HourglassCursor hourglass;
    const TServiceReply reply =
        runServiceRequest(shared.net, serviceCommandUrl(shared, protocol::command::viewFees));
    TFees fees;
    if (reply.outcome != TServiceReply::success || !readFees(reply.text, fees))
        return std::nullopt;
    return fees;
}

} // namespace

void TmainForm::midiUpload() {
    std::vector<TSelectedMidiFile> selected;
    for (const QTreeWidgetItem* item : localMidiPane->selectedRows())
        selected.push_back({item->data(0, itemFileNameRole).toByteArray().toStdString(),
                            item->text(0).toUtf8().toStdString(), item->text(1).toUtf8().toStdString(),
                            item->text(2).toUtf8().toStdString()});
    TUploadSelection selection = uploadSelection(shared.midiFolder, selected);
    if (selection.files.empty()) {
        localMidiPane->actionBtn->setEnabled(false);
        return;
    }
    TuploadForm dialog(this, shared, [this] { refreshOnlineMidiList(true); });
    dialog.fileList = std::move(selection.files);
    dialog.playSeconds = selection.playSeconds;
    dialog.fieldList = uploadFormFields(shared.userID, shared.password);
    dialog.announcedFees = announcedFees(shared);
    dialog.execute();
    if (dialog.acceptedFiles > 0) {
        onlineFilesUploaded(dialog.acceptedFiles);
        refreshBalance();
    }
}
