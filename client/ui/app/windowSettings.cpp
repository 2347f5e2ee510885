// What the main window keeps in the settings file: placement, folders, pane sizes, column
// widths, and (written when they change) the account and the network settings.
#include <QAction>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QSplitter>

#include "app/ListViewXPSafe.h"
#include "app/accountSettings.h"
#include "app/mainUnit.h"
#include "app/portableFolders.h"
#include "platform/messageBoxes.h"
#include "storage/portableIniFiles.h"

namespace {

struct ColumnKeys {
    const char* section;
    std::vector<const char*> keys;
};

void loadColumnWidths(const TPortableIniFile& ini, TListViewXPSafe* view, const ColumnKeys& columns) {
    for (size_t i = 0; i < columns.keys.size(); ++i) {
        const int column = static_cast<int>(i);
        const int width =
            ini.ReadInteger(columns.section, columns.keys[i], view->header()->sectionSize(column));
        view->header()->resizeSection(column, width);
    }
}

void saveColumnWidths(TPortableIniFile& ini, const TListViewXPSafe* view, const ColumnKeys& columns) {
    for (size_t i = 0; i < columns.keys.size(); ++i)
        ini.WriteInteger(columns.section, columns.keys[i], view->header()->sectionSize(static_cast<int>(i)));
}

// Beside the described sections: whether finished audio files are downloaded by themselves.
const char* const autoDownloadSection = "Online";
const char* const autoDownloadKey = "AutoDownload";

const ColumnKeys onlineMidiColumns{"OnlineMidiListView", {"NameWidth", "TypeWidth"}};
const ColumnKeys localMidiColumns{"LocalMidiListView",
                                  {"NameWidth", "TypeWidth", "PlayTimeWidth", "SizeWidth"}};
const ColumnKeys onlineAudioColumns{"OnlineAudioListView", {"NameWidth", "TypeWidth", "SizeWidth"}};
const ColumnKeys localAudioColumns{"LocalAudioListView", {"NameWidth", "TypeWidth", "SizeWidth"}};

Qt::WindowStates windowStatesOf(int stored) {
    switch (stored) {
    case 1:
        return Qt::WindowMinimized;
    case 2:
        return Qt::WindowMaximized;
    default:
        // Anything unknown opens a normal window.
        return Qt::WindowNoState;
    }
}

} // namespace

int TmainForm::currentWindowState() const {
    if (windowState() & Qt::WindowMinimized)
        return 1;
    if (windowState() & Qt::WindowMaximized)
        return 2;
    return 0;
}

void TmainForm::loadSettings() {
    TPortableIniFile ini(shared.settingsPath);
    // The file is left alone for the whole run (nothing writes over it); the settings live on
    // in memory.
    if (ini.LoadFailed)
        platform::showWarning(
            "The settings file can't be read:\n\n" + shared.settingsPath +
                "\n\nQuarvel starts with its default settings and leaves the file as it is; "
                "changes made now are not saved.",
            this);
    const int state = ini.ReadInteger("MainWindow", "WindowState", currentWindowState());
    // Paths are built as folder + name, so a hand-edited folder without its final separator
    // gets one here. A folder stored relative to the program's folder follows it when moved.
    shared.midiFolder = folderFromStoredValue(ini.ReadString("Directories", "Midi", ""), shared.programFolder,
                                              shared.defaultMidiFolder());
    shared.audioFolder = folderFromStoredValue(ini.ReadString("Directories", "Audio", ""),
                                               shared.programFolder, shared.defaultAudioFolder());
    const int left = ini.ReadInteger("MainWindow", "Left", 0);
    const int top = ini.ReadInteger("MainWindow", "Top", 0);
    const int width = ini.ReadInteger("MainWindow", "Width", this->width());
    const int height = ini.ReadInteger("MainWindow", "Height", this->height());
    // The normal bounds first, so a maximised window restores to them.
    move(left, top);
    resize(width, height);
    setWindowState(windowStatesOf(state));

    wantedTopPanelHeight = ini.ReadInteger("MainWindow", "TopPanelHeight", wantedTopPanelHeight);
    wantedOnlineMidiPanelWidth =
        ini.ReadInteger("MainWindow", "OnlineMidiPanelWidth", wantedOnlineMidiPanelWidth);
    wantedLocalMidiPanelWidth =
        ini.ReadInteger("MainWindow", "LocalMidiPanelWidth", wantedLocalMidiPanelWidth);
    applyPaneSizes();

    loadColumnWidths(ini, onlineMidiPane->listView, onlineMidiColumns);
    loadColumnWidths(ini, localMidiPane->listView, localMidiColumns);
    loadColumnWidths(ini, onlineAudioPane->listView, onlineAudioColumns);
    loadColumnWidths(ini, localAudioPane->listView, localAudioColumns);

    loadAccount(ini);
    loadNetworkSettings(ini);
    autoDownload = ini.ReadBool(autoDownloadSection, autoDownloadKey, false);
    const QSignalBlocker quiet(menuSetupAutoDownload);
    menuSetupAutoDownload->setChecked(autoDownload);
}

void TmainForm::saveSettings() {
    TPortableIniFile ini(shared.settingsPath);
    // The portable folder may be moved: folders inside it are kept relative to it.
    ini.WriteString("Directories", "Midi",
                    storedFolderValue(shared.midiFolder, shared.programFolder, shared.defaultMidiFolder()));
    ini.WriteString("Directories", "Audio",
                    storedFolderValue(shared.audioFolder, shared.programFolder, shared.defaultAudioFolder()));
    const int state = currentWindowState();
    ini.WriteInteger("MainWindow", "WindowState", state);
    if (state == 0) {
        ini.WriteInteger("MainWindow", "Left", x());
        ini.WriteInteger("MainWindow", "Top", y());
        ini.WriteInteger("MainWindow", "Width", width());
        ini.WriteInteger("MainWindow", "Height", height());
    }
    if (paneSizesShown) {
        wantedTopPanelHeight = basePanelSplitter->sizes().value(0);
        wantedOnlineMidiPanelWidth = onlineMidiAudioSplitter->sizes().value(0);
        wantedLocalMidiPanelWidth = localMidiAudioSplitter->sizes().value(0);
    }
    ini.WriteInteger("MainWindow", "TopPanelHeight", wantedTopPanelHeight);
    ini.WriteInteger("MainWindow", "OnlineMidiPanelWidth", wantedOnlineMidiPanelWidth);
    ini.WriteInteger("MainWindow", "LocalMidiPanelWidth", wantedLocalMidiPanelWidth);
    saveColumnWidths(ini, onlineMidiPane->listView, onlineMidiColumns);
    saveColumnWidths(ini, localMidiPane->listView, localMidiColumns);
    saveColumnWidths(ini, onlineAudioPane->listView, onlineAudioColumns);
    saveColumnWidths(ini, localAudioPane->listView, localAudioColumns);
}

void TmainForm::applyPaneSizes() {
    // A splitter divides what it has: the first pane gets its stored size, the other the rest.
    const auto divide = [](QSplitter* splitter, int first, bool vertical) {
        const int total = vertical ? splitter->height() : splitter->width();
        const int available = total - splitter->handleWidth();
        splitter->setSizes({first, available > first ? available - first : 1});
    };
    divide(basePanelSplitter, wantedTopPanelHeight, true);
    divide(onlineMidiAudioSplitter, wantedOnlineMidiPanelWidth, false);
    divide(localMidiAudioSplitter, wantedLocalMidiPanelWidth, false);
}

void TmainForm::loadAccount(const TPortableIniFile& ini) {
    TAccountValues account;
    loadAccountValues(ini, account);
    shared.userID = account.userID;
    shared.password = account.password;
}

void TmainForm::saveAccount(TPortableIniFile& ini) {
    saveAccountValues(ini, TAccountValues{shared.userID, shared.password});
}

void TmainForm::storeAccount() {
    {
        TPortableIniFile ini(shared.settingsPath);
        saveAccount(ini);
    }
    accountChanged();
}

void TmainForm::menuSetupAutoDownloadClick(bool checked) {
    autoDownload = checked;
    // Saved at once, as the account and the network settings are.
    TPortableIniFile ini(shared.settingsPath);
    ini.WriteBool(autoDownloadSection, autoDownloadKey, checked);
}

void TmainForm::loadNetworkSettings(const TPortableIniFile& ini) {
    loadNetworkValues(ini, shared.net, shared.testURL);
}

void TmainForm::saveNetworkSettings(TPortableIniFile& ini) {
    saveNetworkValues(ini, shared.net);
}
