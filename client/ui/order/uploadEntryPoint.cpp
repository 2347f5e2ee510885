// Entry point of a conversion order: the selected local MIDI files go to the upload dialog.
#include <QPushButton>

#include "app/mainUnit.h"
#include "order/uploadUnit.h"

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
    dialog.execute();
}
