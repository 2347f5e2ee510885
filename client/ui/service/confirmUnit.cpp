/*
 * Builds the confirmation dialog from the shared account dialog parts and keeps its button from
 * sending twice. The button is enabled only while the trimmed password is not empty and no
 * submission is running. A press hands the trimmed text to OnSubmit; success closes the dialog
 * through accept, and failure leaves it open with the button state worked out again from the
 * field.
 */
#include "service/confirmUnit.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "service/accountDialogParts.h"

TconfirmForm::TconfirmForm(QWidget* owner) : QDialog(owner) {
    QBoxLayout* rows = setUpAccountDialog(this, "confirmForm", "Confirm account", 529, 92);
    passwordEdit = addLabelledEdit(this, rows, "passwordStaticText", "My password:", "passwordEdit",
                                   &passwordStaticText);
    explanationStaticText = addExplanation(
        this, rows, "explanationStaticText",
        "To activate your account, enter the password which was e-mailed to you and click the button.");
    submitBitBtn = addWideButton(this, rows, "submitBitBtn", "Confirm account");
    connect(passwordEdit, &QLineEdit::textChanged, this, &TconfirmForm::passwordEditChange);
    connect(submitBitBtn, &QPushButton::clicked, this, &TconfirmForm::submitBitBtnClick);
}

void TconfirmForm::passwordEditChange() {
    // Runs on every text change and again when a submission ends, so the button always follows
    // both the field and the submitting flag.
    submitBitBtn->setEnabled(!submitting && !trimmedFieldText(passwordEdit).empty());
}

void TconfirmForm::submitBitBtnClick() {
    if (!OnSubmit || submitting)
        return;
    // The request waits with the window alive: a second press must not send a second one.
    submitting = true;
    submitBitBtn->setEnabled(false);
    const bool confirmed = OnSubmit(trimmedFieldText(passwordEdit));
    submitting = false;
    // The button was switched off for the request; after a failure this turns it back on from the
    // field, so the user can correct the password and press again.
    passwordEditChange();
    if (confirmed)
        accept();
}
