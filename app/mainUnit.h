#pragma once
// The main window: four file panes (MIDI and audio online, MIDI and audio local), the menus
// from which every dialog opens, and the state the whole program shares.

#include <QMainWindow>
#include <QPoint>
#include <memory>
#include <string>

#include "app/ListViewXPSafe.h"
#include "net/netUnit.h"
#include "platform/helpSystem.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QToolButton;
class QTreeWidgetItem;
class QFrame;
class TPortableIniFile;

// Where the program lives and how long the splash stays; app/main.cpp builds the real one,
// tests build one over a temporary folder.
struct TMainEnvironment {
    std::string programFolder; // ends in the folder separator
    std::string settingsPath;
    int splashMilliseconds = 5000;
};

class TmainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TmainForm(const TMainEnvironment& environment, QWidget* parent = nullptr);
    ~TmainForm() override;

    // Shared state.
    bool startupDone = false;
    std::string programFolder;
    std::string settingsPath;
    std::string midiFolder;
    std::string audioFolder;
    std::string tempFolder;
    std::string userID;
    std::string password;
    std::string testURL;
    TNet net;
    std::unique_ptr<THookHelpSystem> helpHook;
    int splashMilliseconds = 5000;

    static constexpr int mainHelpContext = 1100;
    static constexpr int networkHelpContext = 1200;

    bool accountComplete() const { return !userID.empty() && !password.empty(); }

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

    // Top-left corner of the account and network dialogs.
    QPoint dialogPosition() const;

    // Menu enabling, recomputed each time the menu opens.
    void menuSetupClick();
    void menuFundsClick();
    // Setup > Network: the network setup dialog; confirmed settings are saved at once.
    void menuSetupNetworkClick();

    // Local panes.
    void refreshLocalMidiList(bool keepSelection);
    void refreshLocalAudioList(bool keepSelection);
    void updateLocalMidiButtons();
    void updateLocalAudioButtons();
    void selectMidiFolder();
    void selectAudioFolder();

    // ---- Local panes and their file operations (app/localPanes.cpp, app/localFileOperations.cpp) ----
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

    // Online panes (filled from the cached lists or from the service).
    void showOnlineMidiList(bool fromService);
    void showOnlineAudioList(bool fromService);

    // Orders and downloads.
    void midiUpload();
    void audioDownload();

    // Components, by the names the rest of the program and the tests use.
    QWidget* basePanel = nullptr;
    QSplitter* basePanelSplitter = nullptr;
    QFrame* topPanel = nullptr;
    QSplitter* onlineMidiAudioSplitter = nullptr;
    QWidget* onlineMidiPanel = nullptr;
    QToolButton* onlineMidiRefreshBtn = nullptr;
    QLabel* onlineMidiLabel = nullptr;
    QToolButton* onlineMidiDeleteBtn = nullptr;
    TListViewXPSafe* onlineMidiListView = nullptr;
    QLabel* onlineMidiInfoPanel = nullptr;
    QWidget* onlineAudioPanel = nullptr;
    QToolButton* onlineAudioRefreshBtn = nullptr;
    QLabel* onlineAudioLabel = nullptr;
    QToolButton* onlineAudioDeleteBtn = nullptr;
    TListViewXPSafe* onlineAudioListView = nullptr;
    QLabel* onlineAudioInfoPanel = nullptr;
    QPushButton* audioDownloadBtn = nullptr;
    QFrame* bottomPanel = nullptr;
    QSplitter* localMidiAudioSplitter = nullptr;
    QWidget* localMidiPanel = nullptr;
    QPushButton* midiUploadBtn = nullptr;
    TListViewXPSafe* localMidiListView = nullptr;
    QToolButton* localMidiRefreshBtn = nullptr;
    QToolButton* localMidiPlayBtn = nullptr;
    QLabel* localMidiLabel = nullptr;
    QToolButton* localMidiDeleteBtn = nullptr;
    QWidget* localAudioPanel = nullptr;
    TListViewXPSafe* localAudioListView = nullptr;
    QToolButton* localAudioRefreshBtn = nullptr;
    QToolButton* localAudioPlayBtn = nullptr;
    QLabel* localAudioLabel = nullptr;
    QToolButton* localAudioDeleteBtn = nullptr;

    QMenu* menuSetup = nullptr;
    QMenu* menuFunds = nullptr;
    QMenu* menuHelp = nullptr;
    QAction* menuSignUp = nullptr;
    QAction* menuConfirmAccount = nullptr;
    QAction* menuRequestPassword = nullptr;
    QAction* menuEnterPassword = nullptr;
    QAction* menuNetwork = nullptr;
    QAction* menuMidiFolder = nullptr;
    QAction* menuAudioFolder = nullptr;
    QAction* menuFundsAdd = nullptr;
    QAction* menuFundsView = nullptr;
    QAction* menuFees = nullptr;
    QAction* menuManual = nullptr;
    QAction* menuWebSite = nullptr;
    QAction* menuAbout = nullptr;

    QMenu* localMidiListPopupMenu = nullptr;
    QMenu* localAudioListPopupMenu = nullptr;
    QMenu* onlineAudioListPopupMenu = nullptr;
    QMenu* onlineMidiListPopupMenu = nullptr;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildPanes();
    void buildOnlineRow();
    void buildLocalRow();
    void buildMenus();
    void buildPopupMenus();
    void applyPaneSizes();
    int currentWindowState() const;

    // Local panes: their signals are connected here (app/localPanes.cpp).
    void connectLocalPanes();

    bool startupRunning = false;
    bool paneSizesShown = false;
    int wantedTopPanelHeight = 145;
    int wantedOnlineMidiPanelWidth = 274;
    int wantedLocalMidiPanelWidth = 274;
};
