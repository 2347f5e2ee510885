/*
 * Builds the sign-up dialog and keeps its button in step with the address typed. Each text change
 * recomputes the caption and enables the button only for a valid address while no request is
 * running. A click sends the trimmed address through OnSubmit, keeps the button off while that
 * call runs, and accepts the dialog when it returns true.
 */
#include "service/signupUnit.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "service/accountDialogParts.h"
#include "service/accountRules.h"

TsignupForm::TsignupForm(QWidget* owner) : QDialog(owner) {
    QBoxLayout* rows = setUpAccountDialog(this, "signupForm", "Sign up", 529, 109);
    emailEdit =
        addLabelledEdit(this, rows, "emailStaticText", "My e-mail address:", "emailEdit", &emailStaticText);
    explanationStaticText1 =
        addExplanation(this, rows, "explanationStaticText1",
                       "The e-mail address specified here becomes your user ID. All messages "
                       "about the service (including job result");
    explanationStaticText2 =
        addExplanation(this, rows, "explanationStaticText2",
                       "notifications and your PASSWORD) will be sent there, so use a real "
                       "address and double-check your spelling!");
    submitBitBtn = addWideButton(this, rows, "submitBitBtn", "Create account");
    // accountCreated stays false until a submission succeeds, so a dialog closed any other way
    // reports no account.
    accountCreated = false;
    connect(emailEdit, &QLineEdit::textChanged, this, &TsignupForm::emailEditChange);
    connect(submitBitBtn, &QPushButton::clicked, this, &TsignupForm::submitBitBtnClick);
}

void TsignupForm::emailEditChange() {
    const std::string address = trimmedFieldText(emailEdit);
    submitBitBtn->setText(QString::fromStdString(signupButtonCaption(address)));
    submitBitBtn->setEnabled(!submitting && isValidEmail(address));
}

void TsignupForm::submitBitBtnClick() {
    // With no OnSubmit set, a click does nothing.
    if (!OnSubmit || submitting)
        return;
    // The request waits with the window alive: a second press must not send a second one.
    submitting = true;
    submitBitBtn->setEnabled(false);
    accountCreated = OnSubmit(trimmedFieldText(emailEdit));
    submitting = false;
    // Restores the caption and the enabling now that submitting is false, so after a failed
    // request the user can press again with the same address.
    emailEditChange();
    if (accountCreated)
        accept();
}
