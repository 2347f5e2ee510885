// The online panes looking again by themselves while the service still owes audio files, a
// notification for each one that arrives, and with the option on, its download.
#include <QApplication>
#include <QTimer>

#include "app/mainUnit.h"
#include "app/transferWaitEvents.h"
#include "platform/notifications.h"
#include "service/onlineListPane.h"

namespace {

// Not while the user is busy with something that a refill or a box would disturb.
bool userBusy() {
    return QApplication::activeModalWidget() || QApplication::activePopupWidget() ||
           QApplication::overrideCursor();
}

} // namespace

void TmainForm::onlineFilesUploaded(int fileCount) {
    // What the panes show now was there before the upload: only what comes later is news.
    onlineWatch.known(onlineMidiList->listedFileNames(), onlineAudioList->listedFileNames());
    onlineWatch.uploaded(fileCount);
    scheduleOnlineLook();
}

void TmainForm::watchWhatThePanesShow() {
    onlineWatch.known(onlineMidiList->listedFileNames(), onlineAudioList->listedFileNames());
    scheduleOnlineLook();
}

void TmainForm::scheduleOnlineLook() {
    if (!onlineLookTimer) {
        onlineLookTimer = new QTimer(this);
        onlineLookTimer->setObjectName("onlineLookTimer");
        onlineLookTimer->setSingleShot(true);
        connect(onlineLookTimer, &QTimer::timeout, this, &TmainForm::lookAtOnlineLists);
    }
    const std::optional<int> delay = onlineWatch.nextDelayMs();
    if (delay && shared.accountComplete())
        onlineLookTimer->start(*delay);
    else
        onlineLookTimer->stop();
}

void TmainForm::lookAtOnlineLists() {
    if (!shared.accountComplete())
        return;
    if (transferWait->isWaiting() || userBusy()) {
        // Put off, not counted: the next try comes after the same pause.
        onlineLookTimer->start(onlineWatch.nextDelayMs().value_or(onlineWatch.firstDelayMs()));
        return;
    }
    if (!onlineMidiList->refreshQuietly(true) || !onlineAudioList->refreshQuietly(true)) {
        onlineWatch.lookFailed();
        scheduleOnlineLook();
        return;
    }
    const std::vector<std::string> fresh =
        onlineWatch.looked(onlineMidiList->listedFileNames(), onlineAudioList->listedFileNames());
    for (const std::string& fileName : fresh)
        platform::notifier().notify("Quarvel", "Audio file ready: " + fileName);
    if (autoDownload && !fresh.empty()) {
        onlineAudioList->selectFileNames(fresh);
        audioDownload();
    }
    scheduleOnlineLook();
}
