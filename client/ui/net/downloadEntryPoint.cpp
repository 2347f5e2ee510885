// Entry point of the audio download from the online audio pane.
#include <QPushButton>

#include "app/mainUnit.h"
#include "net/downloadUnit.h"
#include "service/audioDownloadRules.h"

void TmainForm::audioDownload() {
    std::vector<std::string> fileNames;
    // "name.TYPE" as the service listed it, byte for byte.
    for (const QTreeWidgetItem* item : onlineAudioPane->selectedRows())
        fileNames.push_back(item->data(0, itemFileNameRole).toByteArray().toStdString());
    if (fileNames.empty()) {
        onlineAudioPane->actionBtn->setEnabled(false);
        return;
    }
    TdownloadForm dialog(this, shared.net);
    dialog.fileNames = std::move(fileNames);
    dialog.targetFolder = shared.audioFolder;
    dialog.requestUrl = audioRequestPrefix(shared.serviceHost, shared.userID, shared.password);
    const QRect area = frameGeometry();
    dialog.move(area.left() + (area.width() - dialog.width()) / 2,
                area.top() + (area.height() - dialog.height()) / 2);
    if (dialog.execute()) {
        refreshLocalAudioList(true);
        refreshBalance();
    }
}
