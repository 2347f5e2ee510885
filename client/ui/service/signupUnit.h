#pragma once
// The sign-up dialog: the user's e-mail address, which becomes the user ID. The button is
// enabled only for an address that passes isValidEmail; pressing it hands the address to
// OnSubmit and closes the dialog when that succeeded.

#include <QDialog>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class TsignupForm : public QDialog {
    Q_OBJECT
public:
    explicit TsignupForm(QWidget* owner);

    // The sign-up request for the trimmed address; true when the account was created.
    std::function<bool(const std::string& address)> OnSubmit;
    bool accountCreated = false;

    void emailEditChange();
    void submitBitBtnClick();

    QLabel* emailStaticText = nullptr;
    QLineEdit* emailEdit = nullptr;
    QLabel* explanationStaticText1 = nullptr;
    QLabel* explanationStaticText2 = nullptr;
    QPushButton* submitBitBtn = nullptr;

private:
    bool submitting = false;
};
