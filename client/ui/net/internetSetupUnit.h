#pragma once
// The network setup dialog: proxy server, port and bypass list, time-out and connect
// attempts; a test fetch with the values as they stand; OK writes them into the session.
//
//   TinternetSetupForm dialog(parent, net, testURL, helpContext, helpSystem);
//   if (dialog.exec() == QDialog::Accepted) ... save the network settings ...

#include <QDialog>
#include <string>

#include "net/netUnit.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class THookHelpSystem;

class TinternetSetupForm : public QDialog {
    Q_OBJECT
public:
    TinternetSetupForm(QWidget* parent, TNet& editedNet, const std::string& testURL, int helpContext,
                       THookHelpSystem* helpSystem = nullptr);
    ~TinternetSetupForm() override;

    // Shows the dialog modally; true when it was closed with OK.
    bool execute();
    // Copies the dialog's values into `target`.
    void readParams(TNet& target) const;

    bool accepted = false;
    bool testing = false;
    std::string testURL;
    TNet* editedNet = nullptr;
    TNet testNet;

    void testBtnClick();
    void okBtnClick();
    void helpBtnClick();

public slots:
    void reject() override;

private:
    void buildControls();
    void fillFrom(const TNet& net);
    void updateTestButton();

    int helpContext = 0;
    THookHelpSystem* helpSystem = nullptr;

    QGroupBox* proxyGroupBox = nullptr;
    QLineEdit* serverEdit = nullptr;
    QLineEdit* portEdit = nullptr;
    QPlainTextEdit* bypassMemo = nullptr;
    QGroupBox* patienceGroupBox = nullptr;
    QSpinBox* timeOutUpDown = nullptr;
    QSpinBox* attemptsUpDown = nullptr;
    QPushButton* helpBtn = nullptr;
    QPushButton* testBtn = nullptr;
    QPushButton* okBtn = nullptr;
};
