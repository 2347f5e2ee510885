#pragma once
// The audio download dialog: fetches the chosen online audio files one after the other into
// the audio folder, with the file's number, progress and Abort, and closes itself at the end.
//
//   TdownloadForm dialog(parent, net);
//   dialog.fileNames = ...; dialog.requestUrl = ...; dialog.targetFolder = ...;
//   if (dialog.execute()) ... refresh the local audio pane ...

#include <QDialog>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class TNet;

class TdownloadForm : public QDialog {
    Q_OBJECT
public:
    TdownloadForm(QWidget* parent, TNet& net);
    ~TdownloadForm() override;

    bool started = false;
    bool downloaded = false; // at least one file was downloaded and kept
    TNet& net;
    std::string requestUrl;   // up to and including "FNM="
    std::string targetFolder; // ends in the folder separator
    std::vector<std::string> fileNames;

    // Shows the dialog modally until the downloads have ended; true when a file was kept.
    bool execute();
    void download();
    void abortBtnClick();
    void OnNetProgress(double fraction);

    QLabel* downloadingFileStaticText = nullptr;
    QLabel* fileNameStaticText = nullptr;
    QPushButton* abortBtn = nullptr;
    QWidget* progressPanel = nullptr;
    QProgressBar* progressBar = nullptr;
    QTimer* downloadDelayTimer = nullptr;

    // How long the dialog is on screen before the downloads start; tests may shorten it.
    static inline int downloadDelayMilliseconds = 10;

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Fetches one file; true when the loop may go on.
    bool downloadFile(const std::string& fileName);
};
