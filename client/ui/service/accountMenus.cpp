// The account entries of the Setup menu: sign-up, confirmation, request and entry of a new
// password. The user ID is stored once the service accepted the sign-up, the password the
// moment it is submitted.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "app/mainUnit.h"
#include "platform/hourglassCursor.h"
#include "platform/messageBoxes.h"
#include "protocol/protocolNames.h"
#include "service/accountRules.h"
#include "service/confirmUnit.h"
#include "service/enterPwdUnit.h"
#include "service/onlineListPane.h"
#include "service/serviceExchange.h"
#include "service/signupUnit.h"

namespace {

const QMenu* menuHolding(const QAction* action) {
    for (QObject* holder : action->associatedObjects()) {
        if (auto* menu = qobject_cast<const QMenu*>(holder))
            return menu;
    }
    return nullptr;
}

// "Setup > Confirm account": the captions of the menus below the menu bar down to the entry.
std::string menuItemPath(const QAction* entry) {
    std::vector<std::string> captions{entry->text().toStdString()};
    for (const QMenu* menu = menuHolding(entry); menu; menu = menuHolding(menu->menuAction()))
        captions.insert(captions.begin(), menu->title().toStdString());
    return ::menuItemPath(captions);
}

QString qtText(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

void TmainForm::connectAccountAndFundsMenus() {
    connect(menuSetupSignup, &QAction::triggered, this, &TmainForm::menuSetupSignupClick);
    connect(menuSetupConfirm, &QAction::triggered, this, &TmainForm::menuSetupConfirmClick);
    connect(menuSetupRequestPassword, &QAction::triggered, this, &TmainForm::menuSetupRequestPasswordClick);
    connect(menuSetupEnterPassword, &QAction::triggered, this, &TmainForm::menuSetupEnterPasswordClick);
    connect(menuFundsAdd, &QAction::triggered, this, &TmainForm::menuFundsAddClick);
    connect(menuFundsView, &QAction::triggered, this, &TmainForm::menuFundsViewClick);
    connect(menuFundsFees, &QAction::triggered, this, &TmainForm::menuFundsFeesClick);
}

void TmainForm::menuSetupSignupClick() {
    TsignupForm dialog(this);
    dialog.move(dialogPosition());
    dialog.emailEdit->setText(qtText(shared.userID));
    dialog.OnSubmit = [this](const std::string& address) { return OnSignup(address); };
    dialog.exec();
    if (dialog.accountCreated)
        menuSetupConfirmClick();
}

bool TmainForm::OnSignup(const std::string& address) {
    const platform::HourglassCursor hourglass;
    // The address is kept only once the service has made the account: a failed sign-up must
    // not leave the next start asking to confirm an account that does not exist.
    const std::string previousUserID = shared.userID;
    shared.userID = address;
    if (!runServiceCommand(shared, protocol::command::signup, false, std::nullopt, this)) {
        shared.userID = previousUserID;
        return false;
    }
    storeAccount();
    platform::showInformation(accountCreatedMessage(shared.userID, menuItemPath(menuSetupConfirm)), this);
    return true;
}

void TmainForm::menuSetupConfirmClick() {
    TconfirmForm dialog(this);
    dialog.move(dialogPosition());
    dialog.passwordEdit->setText(qtText(shared.password));
    dialog.submitBitBtn->setText(qtText(confirmButtonCaption(shared.userID)));
    dialog.OnSubmit = [this](const std::string& password) { return OnConfirm(password); };
    dialog.exec();
}

bool TmainForm::OnConfirm(const std::string& password) {
    const platform::HourglassCursor hourglass;
    shared.password = password;
    storeAccount();
    if (!runServiceCommand(shared, protocol::command::confirm, true, std::nullopt, this))
        return false;
    updateLocalMidiButtons();
    updateOnlineMidiButtons();
    updateOnlineAudioButtons();
    platform::showInformation(accountReadyMessage, this);
    // The account's files at once, without a box should the lists not come.
    onlineMidiList->refreshQuietly(false);
    onlineAudioList->refreshQuietly(false);
    watchWhatThePanesShow();
    refreshBalance();
    return true;
}

void TmainForm::menuSetupRequestPasswordClick() {
    if (!platform::confirm(newPasswordQuestion(shared.userID), this))
        return;
    // Until the enter-password dialog has closed.
    const platform::HourglassCursor hourglass;
    if (!runServiceCommand(shared, protocol::command::newPassword, true, std::nullopt, this))
        return;
    platform::showInformation(newPasswordMailedMessage(shared.userID, menuItemPath(menuSetupEnterPassword)),
                              this);
    menuSetupEnterPasswordClick();
}

void TmainForm::menuSetupEnterPasswordClick() {
    TenterPwdForm dialog(this);
    dialog.move(dialogPosition());
    dialog.passwordEdit->setText(qtText(shared.password));
    dialog.exec();
    if (!dialog.passwordSaved)
        return;
    shared.password = dialog.password();
    storeAccount();
}
