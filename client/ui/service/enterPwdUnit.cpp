/*
 * Builds the enter-password dialog from the shared account dialog parts. The save button is
 * enabled only while the trimmed field is not empty. Pressing it sets passwordSaved and accepts
 * the dialog, so a caller should read password() after exec only when that flag is set.
 */
#include "service/enterPwdUnit.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "service/accountDialogParts.h"

TenterPwdForm::TenterPwdForm(QWidget* owner) : QDialog(owner) {
    QBoxLayout* rows = setUpAccountDialog(this, "enterPwdForm", "Enter password", 529, 69);
    passwordEdit = addLabelledEdit(this, rows, "passwordStaticText", "My password:", "passwordEdit",
                                   &passwordStaticText);
    saveBitBtn = addWideButton(this, rows, "saveBitBtn", "Save password");
    passwordSaved = false;
    connect(passwordEdit, &QLineEdit::textChanged, this, &TenterPwdForm::passwordEditChange);
    connect(saveBitBtn, &QPushButton::clicked, this, &TenterPwdForm::saveBitBtnClick);
}

std::string TenterPwdForm::password() const {
    return trimmedFieldText(passwordEdit);
}

void TenterPwdForm::passwordEditChange() {
    saveBitBtn->setEnabled(!password().empty());
}

void TenterPwdForm::saveBitBtnClick() {
    // Set before accept, so the flag is already true when exec returns; closing by the close box
    // leaves it false.
    passwordSaved = true;
    accept();
}
