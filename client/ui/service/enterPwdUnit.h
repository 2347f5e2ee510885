#pragma once
// The dialog that takes a new password mailed by the service; nothing is sent.

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class TenterPwdForm : public QDialog {
    Q_OBJECT
public:
    explicit TenterPwdForm(QWidget* owner);

    // Set when the dialog closed by the save button.
    bool passwordSaved = false;
    // The field's text without blanks and control characters at its ends.
    std::string password() const;

    void passwordEditChange();
    void saveBitBtnClick();

    QLabel* passwordStaticText = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QPushButton* saveBitBtn = nullptr;
};
