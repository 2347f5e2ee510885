#pragma once
// The confirmation dialog: the password mailed to the user. Pressing the button hands the
// password to OnSubmit and closes the dialog when that succeeded.

#include <QDialog>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class TconfirmForm : public QDialog {
    Q_OBJECT
public:
    explicit TconfirmForm(QWidget* owner);

    // The confirmation request for the trimmed password; true when the account is confirmed.
    std::function<bool(const std::string& password)> OnSubmit;

    void passwordEditChange();
    void submitBitBtnClick();

    QLabel* passwordStaticText = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QLabel* explanationStaticText = nullptr;
    QPushButton* submitBitBtn = nullptr;

private:
    bool submitting = false;
};
