/*
 * A modal dialog that fetches each name in fileNames, in order, into targetFolder, taking
 * requestUrl plus the escaped name as the address. The caller fills fileNames, targetFolder and
 * requestUrl and then calls execute. The first showEvent starts a single-shot timer, whose timeout
 * runs download(). download() sends net progress to OnNetProgress, calls downloadFile once per
 * name and stops at the first one that fails. Abort calls net.abort(). Because reject does
 * nothing, the dialog closes only through done() when download() ends.
 */
#include "net/downloadUnit.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include "app/progressPanel.h"
#include "net/connectionAdvice.h"
#include "net/lentNetEvents.h"
#include "net/netUnit.h"
#include "net/partFileDownload.h"
#include "platform/hourglassCursor.h"
#include "platform/messageBoxes.h"
#include "service/audioDownloadRules.h"
#include "service/serverSupportUnit.h"
#include "service/serviceExchange.h"

namespace {

// The explicit length keeps any zero byte from cutting the text short, and the bytes are read as
// UTF-8.
QString qtText(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

TdownloadForm::TdownloadForm(QWidget* parent, TNet& net) : QDialog(parent), net(net) {
    setObjectName("downloadForm");
    setWindowTitle("Download audio");
    // No close box: the dialog closes itself when the downloads end.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);

    downloadingFileStaticText = new QLabel("Downloading file:", this);
    downloadingFileStaticText->setObjectName("downloadingFileStaticText");
    fileNameStaticText = new QLabel(this);
    fileNameStaticText->setObjectName("fileNameStaticText");
    fileNameStaticText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The Ignored policy lets the label be narrower than its text, so a long file name does not
    // widen the dialog.
    fileNameStaticText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    abortBtn = new QPushButton(style()->standardIcon(QStyle::SP_BrowserStop), "&Abort", this);
    abortBtn->setObjectName("abortBtn");
    // Abort stays disabled until download() runs its loop, and download() disables it again
    // afterwards.
    abortBtn->setEnabled(false);
    abortBtn->setAutoDefault(false);
    progressPanel = makeProgressPanel(this, progressBar);
    downloadDelayTimer = new QTimer(this);
    downloadDelayTimer->setObjectName("downloadDelayTimer");
    // The timer is single-shot, so one start() gives exactly one download() run.
    downloadDelayTimer->setSingleShot(true);
    downloadDelayTimer->setInterval(downloadDelayMilliseconds);

    auto* layout = new QGridLayout(this);
    layout->addWidget(downloadingFileStaticText, 0, 0);
    layout->addWidget(fileNameStaticText, 0, 1);
    layout->addWidget(progressPanel, 1, 0, 1, 2);
    layout->addWidget(abortBtn, 1, 2, Qt::AlignRight | Qt::AlignBottom);
    layout->setColumnStretch(1, 1);
    resize(536, 62);

    connect(abortBtn, &QPushButton::clicked, this, [this] { abortBtnClick(); });
    connect(downloadDelayTimer, &QTimer::timeout, this, [this] {
        // download() runs to the end inside this handler, within the dialog's own exec() loop.
        downloadDelayTimer->stop();
        download();
    });
}

TdownloadForm::~TdownloadForm() = default;

bool TdownloadForm::execute() {
    // Both flags are reset here, so a second execute() on the same dialog starts the downloads
    // again and reports only that run.
    started = false;
    downloaded = false;
    exec();
    return downloaded;
}

void TdownloadForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The dialog may be shown more than once during one exec(), and this guard starts the timer
    // only on the first show.
    if (started)
        return;
    started = true;
    downloadDelayTimer->start();
}

void TdownloadForm::download() {
    {
        // Events, cursor and button live in this block, so they are released before done() closes
        // the dialog.
        const TLentNetEvents events(net, [this](double fraction) { OnNetProgress(fraction); });
        const platform::HourglassCursor hourglass;
        abortBtn->setEnabled(true);
        const int count = static_cast<int>(fileNames.size());
        // number counts from 1 for the caption and is reduced by one to index the vector, so with
        // 3 names the captions read 1 to 3 and the indexes run 0 to 2.
        for (int number = 1; number <= count; ++number) {
            downloadingFileStaticText->setText(qtText(downloadCaption(number, count)));
            // repaint() paints at once instead of waiting for the event loop, which the blocking
            // loop may not reach before the fetch starts.
            downloadingFileStaticText->repaint();
            if (!downloadFile(fileNames[std::size_t(number - 1)]))
                break;
        }
        abortBtn->setEnabled(false);
    }
    // The dialog is always accepted, so execute() answers from downloaded and not from exec()'s
    // result.
    done(QDialog::Accepted);
}

bool TdownloadForm::downloadFile(const std::string& fileName) {
    fileNameStaticText->setText(qtText(fileName));
    OnNetProgress(0);
    std::string message;
    std::string upgradeAddress;
    // The head counts as acceptable when checkServerResponse returns false; a true result means an
    // error report, which fills message and upgradeAddress for the refused case.
    const auto acceptHead = [&](const std::string& head) {
        return !checkServerResponse(head, message, upgradeAddress);
    };
    std::string response;
    // Fetched beside the target, so that a refused or failed file never replaces an earlier one.
    switch (downloadViaPartFile(net, requestUrl + urlEscape(fileName), serviceAgent, serviceBufferSize,
                                targetFolder + fileName, acceptHead, response)) {
    // Only a replaced target marks the run as having kept a file, and the loop may go on to the
    // next name.
    case TPartDownloadResult::replaced:
        downloaded = true;
        return true;
    // For a transfer failure the error text comes from response, and connection advice for the
    // service is added to it.
    case TPartDownloadResult::failed:
        platform::showError(
            withConnectionAdvice(downloadErrorText(fileName, response), net, TConnectionTarget::service),
            platform::MessageButtons::Ok, this);
        return false;
    // For a refused head the message comes from the service's reply, shown together with any
    // upgrade address.
    case TPartDownloadResult::refused:
        showServiceError(downloadErrorText(fileName, message), upgradeAddress, this);
        return false;
    }
    // This is reached only when the result matches none of the three cases.
    return false;
}

void TdownloadForm::abortBtnClick() {
    // The loop sees the abort through the result of downloadFile.
    net.abort();
    abortBtn->setEnabled(false);
}

void TdownloadForm::OnNetProgress(double fraction) {
    progressBar->setValue(downloadProgressPosition(fraction));
}

// With nothing done here, done(Accepted) from download() is the only way the dialog closes.
void TdownloadForm::reject() {
    // Neither Escape nor the window manager closes it: the downloads end it.
}
