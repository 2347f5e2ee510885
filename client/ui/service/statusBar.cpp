// The status bar: the account and its balance; the local panes' labels name their folders.
#include <QLabel>
#include <QStatusBar>

#include "app/localFileNames.h"
#include "app/mainUnit.h"
#include "protocol/protocolNames.h"
#include "service/accountStatus.h"
#include "service/fundsReaders.h"
#include "service/serverSupportUnit.h"
#include "service/serviceExchange.h"
#include "service/userTextFormats.h"

namespace {

// Reads the bytes as UTF-8 with their explicit length, so a zero byte inside the text does not cut
// it short.
QString qtText(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

void TmainForm::buildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName("statusBar");
    accountStatusLabel = new QLabel(bar);
    accountStatusLabel->setObjectName("accountStatusLabel");
    balanceStatusLabel = new QLabel(bar);
    balanceStatusLabel->setObjectName("balanceStatusLabel");
    // The account label takes the bar's stretch (factor 1). The balance is a permanent widget,
    // which Qt keeps at the right end.
    bar->addWidget(accountStatusLabel, 1);
    bar->addPermanentWidget(balanceStatusLabel);
}

void TmainForm::showAccountStatus() {
    accountStatusLabel->setText(qtText(accountStatusText(shared.userID, shared.password)));
    // A balance belongs to the account it was read for.
    if (!shared.accountComplete())
        balanceStatusLabel->clear();
}

void TmainForm::showBalance(double balance) {
    balanceStatusLabel->setText(qtText(fundsMessage(balance, userDecimalSeparator())));
}

// Without a complete account there is nothing to ask the service for, and the label keeps what
// showAccountStatus left in it.
void TmainForm::refreshBalance() {
    if (!shared.accountComplete())
        return;
    // Unlike runServiceCommand, this request shows no box and no hourglass. A failed reply or a
    // balance that cannot be read leaves the label as it was.
    const TServiceReply reply =
        runServiceRequest(shared.net, serviceCommandUrl(shared, protocol::command::viewFunds));
    double balance = 0;
    if (reply.outcome == TServiceReply::success && readFundsBalance(reply.text, balance))
        showBalance(balance);
}

void TmainForm::showFolders() {
    localMidiPane->label->setToolTip("MIDI folder: " + qtText(fileNameForDisplay(shared.midiFolder)));
    localAudioPane->label->setToolTip("Audio folder: " + qtText(fileNameForDisplay(shared.audioFolder)));
}
