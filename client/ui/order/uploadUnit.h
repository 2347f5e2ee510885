#pragma once
// The upload dialog: the user picks a target format and a quality preset, sees the estimated
// size and submits the MIDI files one after the other as conversion orders.
//
//   TuploadForm dialog(parent, shared, refreshOnlineMidiPane);
//   dialog.fileList = ...; dialog.playSeconds = ...; dialog.announcedFees = ...;
//   dialog.execute(); // settings, modal dialog, settings saved, the online pane refreshed

#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "order/uploadOrder.h"
#include "service/fundsReaders.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidgetItem;
class TListViewXPSafe;
class TNet;
struct TSharedState;

class TuploadForm : public QDialog {
    Q_OBJECT
public:
    // `refreshOnlineMidiPane` runs after the dialog closed when a file was accepted.
    TuploadForm(QWidget* parent, TSharedState& shared, std::function<void()> refreshOnlineMidiPane);
    ~TuploadForm() override;

    long long playSeconds = 0; // total play time of the files, whole seconds
    int fileIndex = 0;         // the file being uploaded
    bool activated = false;
    bool uploaded = false; // at least one file was accepted
    int acceptedFiles = 0;
    TNet& net;
    std::vector<TUploadFile> fileList;
    std::vector<std::string> fieldList; // "name=value" lines of the request
    // The service's fees, for the fee of the order; none when they could not be had.
    std::optional<TFees> announcedFees;

    // Loads the settings, centres the dialog over its parent, shows it modally, saves the
    // settings and refreshes the online MIDI pane when a file was accepted.
    void execute();
    void loadSettings(const std::string& iniPath);
    void saveSettings(const std::string& iniPath);
    void scrollToAndSelectItem(QTreeWidgetItem* item);
    void fileFormatComboBoxChange();
    std::string paramString() const;
    void optionsListViewColumnClick(int column);
    void optionsListViewSelectItem();
    void uploadBtnClick();
    void abortBtnClick();
    void OnNetProgress(double fraction);

    QLabel* fileFormatStaticText = nullptr;
    QComboBox* fileFormatComboBox = nullptr;
    TListViewXPSafe* optionsListView = nullptr;
    QLabel* sizeStaticText = nullptr;
    QLabel* estimateStaticText = nullptr;
    // Beside the estimate: what the service charges for uploading the files.
    QLabel* feeStaticText = nullptr;
    // Under the list while no preset is chosen: why Submit cannot be pressed yet.
    QLabel* presetHintStaticText = nullptr;
    QPushButton* uploadBtn = nullptr;
    QWidget* progressPanel = nullptr;
    QProgressBar* progressBar = nullptr;
    QPushButton* abortBtn = nullptr;

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    // Sends the files until one fails; true while the loop may go on.
    bool uploadCurrentFile();
    void setChoosing(bool enabled);

    TSharedState& shared;
    std::function<void()> refreshOnlineMidiPane;
    bool submitting = false;
};
