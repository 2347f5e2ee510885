#pragma once
// The main window: four file panes (MIDI and audio online, MIDI and audio local), the menus
// from which every dialog opens, and the state the whole program shares (TSharedState).

#include <QMainWindow>
#include <QPoint>
#include <memory>
#include <string>
#include <vector>

#include "app/ListViewXPSafe.h"
#include "app/filePane.h"
#include "app/sharedState.h"
#include "platform/helpSystem.h"
#include "service/onlineWatch.h"

class QAction;
class QMenu;
class QSplitter;
class QTreeWidgetItem;
class QFrame;
class QLabel;
class QTimer;
class TTransferWaitEvents;
class TPortableIniFile;
class TOnlineListPane;

// Where the program lives, where the service is and how long the splash stays; app/main.cpp
// builds the real one, tests build one over a temporary folder.
struct TMainEnvironment {
    std::string programFolder; // ends in the folder separator
    std::string settingsPath;
    int splashMilliseconds = 5000;
    std::string serviceHost; // "host" or "host:port"
    // Files named on the command line ("Open with Quarvel"): taken into the MIDI folder at start.
    std::vector<std::string> openedFiles;
};

class TmainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TmainForm(const TMainEnvironment& environment, QWidget* parent = nullptr);
    ~TmainForm() override;

    // What the panes and dialogs borrow.
    TSharedState shared;
    std::unique_ptr<THookHelpSystem> helpHook;
    bool startupDone = false;
    int splashMilliseconds = 5000;

    static constexpr int mainHelpContext = 1100;
    static constexpr int networkHelpContext = 1200;

    // The first activation: fill the panes, show the splash, then ask for an account when
    // none is stored. Runs once per run and never re-enters.
    void FormActivate();
    void showAboutDialog(int autoCloseMs);

    // Settings of the window, the folders, the account and the network.
    void loadSettings();
    void saveSettings();
    void loadAccount(const TPortableIniFile& ini);
    void saveAccount(TPortableIniFile& ini);
    void loadNetworkSettings(const TPortableIniFile& ini);
    void saveNetworkSettings(TPortableIniFile& ini);
    // Opens the settings file, saves the account and writes the file.
    void storeAccount();

    // The account was loaded or changed: the menu entries and the status bar follow it.
    void accountChanged();

    // ---- Status bar (service/statusBar.cpp) ----
    void showAccountStatus();
    void showBalance(double balance);
    // Asks the service for the balance without a box on failure; the status bar shows it.
    void refreshBalance();
    // The local panes' labels name their folders.
    void showFolders();
    // ---- end of status bar ----

    // ---- Online panes looking by themselves (service/onlineWatchPanes.cpp) ----
    // Files were accepted: the online panes look again until their audio files are listed.
    void onlineFilesUploaded(int fileCount);
    // The panes' files are known; the looks begin when MIDI files wait among them.
    void watchWhatThePanesShow();
    // Schedules the next look when something waits; none while nothing does.
    void scheduleOnlineLook();
    // One look: both lists fetched quietly, a notification for each new audio file, and with
    // the option on, the new files downloaded. Put off while a transfer or a dialog is open.
    void lookAtOnlineLists();
    // The option of Setup: download finished files by themselves.
    void menuSetupAutoDownloadClick(bool checked);
    bool autoDownload = false;
    TOnlineWatch onlineWatch;
    QTimer* onlineLookTimer = nullptr;
    // ---- end of online panes looking by themselves ----

    // Top-left corner of the account and network dialogs.
    QPoint dialogPosition() const;

    // Menu enabling, recomputed each time the menu opens.
    void menuSetupClick();
    void menuFundsClick();
    // Setup > Network: the network setup dialog; confirmed settings are saved at once.
    void menuSetupNetworkClick();

    // ---- Local panes and their file operations (app/localPanes.cpp, app/localFileOperations.cpp) ----
    void refreshLocalMidiList(bool keepSelection);
    void refreshLocalAudioList(bool keepSelection);
    void updateLocalMidiButtons();
    void updateLocalAudioButtons();
    void selectMidiFolder();
    void selectAudioFolder();
    // Kept with every list item in column 0: the number the lists sort by (qint64; the size
    // of a local file) and, for a local file, its name as found in the folder (QByteArray).
    static constexpr int itemNumberRole = TListViewXPSafe::numberRole;
    static constexpr int itemFileNameRole = Qt::UserRole + 2;
    // The comparisons of the lists: compareMidiListItems for the local MIDI pane,
    // compareListItems for the local audio pane and both online panes.
    static int compareMidiListItems(const QTreeWidgetItem& item1, const QTreeWidgetItem& item2,
                                    int sortState);
    static int compareListItems(const QTreeWidgetItem& item1, const QTreeWidgetItem& item2, int sortState);
    // `column` counts from 0 as Qt does.
    void localMidiListViewColumnClick(int column);
    void localAudioListViewColumnClick(int column);
    void localMidiListPopupMenuPopup();
    void localAudioListPopupMenuPopup();
    void playLocalMidiFile();
    void playLocalAudioFile();
    void deleteLocalMidiFiles();
    void deleteLocalAudioFiles();
    void copyLocalMidiFiles();
    void copyLocalAudioFiles();
    void localMidiListViewEdited(QTreeWidgetItem* item, const QString& oldName, const QString& newName);
    void localAudioListViewEdited(QTreeWidgetItem* item, const QString& oldName, const QString& newName);
    // True when the key was handled.
    bool localMidiListViewKeyDown(int key, Qt::KeyboardModifiers modifiers);
    bool localAudioListViewKeyDown(int key, Qt::KeyboardModifiers modifiers);
    // ---- end of local panes ----

    // ---- Online panes (app/onlinePanes.cpp; the work is done by service/onlineListPane.h) ----
    // Fill a pane from its cache file in the Temp folder, without asking the service.
    void showOnlineMidiList(bool keepSelection);
    void showOnlineAudioList(bool keepSelection);
    // Fetch a list from the service into its cache file, then show it; a failure is reported
    // and changes nothing. An accepted upload calls refreshOnlineMidiList(true).
    void refreshOnlineMidiList(bool keepSelection);
    void refreshOnlineAudioList(bool keepSelection);
    // Delete the selected items on the service, then refresh.
    void deleteOnlineMidiFiles();
    void deleteOnlineAudioFiles();
    void updateOnlineMidiButtons();
    void updateOnlineAudioButtons();
    // Owned by their panes. onlineAudioList->selectedItems() names the files to download.
    TOnlineListPane* onlineMidiList = nullptr;
    TOnlineListPane* onlineAudioList = nullptr;
    // ---- end of online panes ----

    // ---- Account and funds (app/accountMenus.cpp, app/fundsMenu.cpp) ----
    // Setup > Sign up: the sign-up dialog; after an account was created, the confirmation dialog.
    void menuSetupSignupClick();
    // The sign-up request for `address`; the user ID is stored once the service accepted it.
    bool OnSignup(const std::string& address);
    // Setup > Confirm account: the confirmation dialog.
    void menuSetupConfirmClick();
    // The confirmation request with `password`; the password is stored before it is sent.
    bool OnConfirm(const std::string& password);
    void menuSetupRequestPasswordClick();
    // Setup > Enter new password: stores a mailed password without asking the service.
    void menuSetupEnterPasswordClick();
    void menuFundsAddClick();
    void menuFundsViewClick();
    void menuFundsFeesClick();
    // ---- end of account and funds ----

    // ---- MIDI files from outside (app/openedMidiFiles.cpp) ----
    // Copies the files into the MIDI folder (a taken name gets the copy's name), refills the
    // local MIDI pane and selects them; failures are shown. True when any file was taken.
    bool openMidiFiles(const std::vector<std::string>& paths);
    // openMidiFiles, then the upload dialog for them: files dropped on the online MIDI pane.
    void uploadMidiFiles(const std::vector<std::string>& paths);
    void selectLocalMidiFiles(const std::vector<std::string>& fileNames);
    // ---- end of MIDI files from outside ----

    // Orders and downloads.
    void midiUpload();
    void audioDownload();

    // Components, by the names the rest of the program and the tests use. Each pane holds its
    // list view, buttons, label, info panel and pop-up menu: onlineMidiPane->listView is
    // onlineMidiListView, localMidiPane->actionBtn is midiUploadBtn, onlineAudioPane->actionBtn
    // is audioDownloadBtn.
    QWidget* basePanel = nullptr;
    QSplitter* basePanelSplitter = nullptr;
    QFrame* topPanel = nullptr;
    QSplitter* onlineMidiAudioSplitter = nullptr;
    TFilePane* onlineMidiPane = nullptr;
    TFilePane* onlineAudioPane = nullptr;
    QFrame* bottomPanel = nullptr;
    QSplitter* localMidiAudioSplitter = nullptr;
    TFilePane* localMidiPane = nullptr;
    TFilePane* localAudioPane = nullptr;

    QMenu* menuSetup = nullptr;
    QMenu* menuFunds = nullptr;
    QMenu* menuHelp = nullptr;
    QAction* menuSetupSignup = nullptr;
    QAction* menuSetupConfirm = nullptr;
    QAction* menuSetupRequestPassword = nullptr;
    QAction* menuSetupEnterPassword = nullptr;
    QAction* menuSetupNetwork = nullptr;
    QAction* menuSetupMidiFolder = nullptr;
    QAction* menuSetupAudioFolder = nullptr;
    QAction* menuSetupAutoDownload = nullptr;
    QAction* menuSetupQuit = nullptr;
    QAction* menuFundsAdd = nullptr;
    QAction* menuFundsView = nullptr;
    QAction* menuFundsFees = nullptr;
    QAction* menuHelpManual = nullptr;
    QAction* menuHelpWebSite = nullptr;
    QAction* menuHelpAbout = nullptr;
    QLabel* accountStatusLabel = nullptr;
    QLabel* balanceStatusLabel = nullptr;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildPanes();
    void buildOnlineRow();
    void buildLocalRow();
    void buildMenus();
    void buildStatusBar();
    void setMenuShortcuts();
    void applyPaneSizes();
    int currentWindowState() const;

    // The panes' handlers are set here (app/localPanes.cpp, app/onlinePanes.cpp).
    void connectLocalPanes();
    void connectOnlinePanes();
    void connectAccountAndFundsMenus();
    void connectFileDrops();

    std::vector<std::string> openedFiles;
    TTransferWaitEvents* transferWait = nullptr;
    bool startupRunning = false;
    bool paneSizesShown = false;
    int wantedTopPanelHeight = 145;
    int wantedOnlineMidiPanelWidth = 274;
    int wantedLocalMidiPanelWidth = 274;
};
