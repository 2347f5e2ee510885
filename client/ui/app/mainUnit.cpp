/*
 * Builds the main window: a vertical splitter holding the online row above the local row, each row
 * a horizontal splitter with two file panes, plus the Setup, Funds and Help menus with their
 * window-wide keys. The constructor fills the shared state, builds panes, menus and status bar,
 * hands each pane its handlers, and only then loads the settings and brings the menus into line
 * with the account. The startup work (first listings, opened files, splash, account dialogs) runs
 * once, from FormActivate, which the first activation, restore or show queues; startupDone and
 * startupRunning keep it from running twice or inside itself. Closing saves the settings and
 * closes the help.
 */
#include "app/mainUnit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ListViewXPSafe.h"
#include "app/aboutUnit.h"
#include "app/dirsUnit.h"
#include "app/transferWaitEvents.h"
#include "platform/shell.h"
#include "storage/portableIniFiles.h"

// Kept outside any namespace, as Q_INIT_RESOURCE requires; it registers the bundled resources so
// that paths such as ":/quarvel/quarvel.svg" resolve.
static void initialiseResources() {
    Q_INIT_RESOURCE(quarvel);
}

namespace {

// The sunken frame that holds one row; rowSplitter then lays its splitter inside it.
QFrame* rowPanel(QWidget* parent, const QString& name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameShape(QFrame::Panel);
    frame->setFrameShadow(QFrame::Sunken);
    return frame;
}

// The splitter between the two panes of a row; the first pane keeps its width on resizing.
QSplitter* rowSplitter(QFrame* row, const QString& name) {
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(1, 1, 1, 1);
    auto* splitter = new QSplitter(Qt::Horizontal, row);
    splitter->setObjectName(name);
    splitter->setHandleWidth(3);
    // With collapsing off, dragging the handle can shrink a pane only to its minimum size, never
    // to nothing.
    splitter->setChildrenCollapsible(false);
    rowLayout->addWidget(splitter);
    return splitter;
}

void addPanes(QSplitter* splitter, QWidget* first, QWidget* second) {
    splitter->addWidget(first);
    splitter->addWidget(second);
    // The indexes 0 and 1 name the two panes only because the splitter is empty before this call;
    // a splitter that already held widgets would give them other indexes.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
}

QMenu* mainMenuEntry(QMenuBar* mainMenu, const QString& name, const QString& caption) {
    QMenu* menu = mainMenu->addMenu(caption);
    menu->setObjectName(name);
    return menu;
}

QAction* menuEntry(QMenu* menu, const QString& name, const QString& caption) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(name);
    return action;
}

// Short name for the right-aligned Size columns in the column lists below.
constexpr Qt::Alignment right = Qt::AlignRight;

// The pop-up entries every pane starts with.
const TPopupEntry refreshEntry{TPaneCommand::refresh, "RefreshItem", "&Refresh"};
const TPopupEntry deleteEntry{TPaneCommand::remove, "DeleteItem", "&Delete"};

} // namespace

TmainForm::TmainForm(const TMainEnvironment& environment, QWidget* parent)
    : QMainWindow(parent), splashMilliseconds(environment.splashMilliseconds),
      openedFiles(environment.openedFiles) {
    // Must come before setWindowIcon, which reads the icon from the resources.
    initialiseResources();
    setObjectName("mainForm");
    setWindowTitle("Quarvel");
    setWindowIcon(QIcon(":/quarvel/quarvel.svg"));
    resize(561, 375);
    move(0, 0);

    // False until FormActivate has run; changeEvent and showEvent keep queueing FormActivate until
    // then.
    startupDone = false;
    shared.programFolder = withTrailingBackslash(environment.programFolder);
    shared.settingsPath = environment.settingsPath;
    shared.serviceHost = environment.serviceHost;
    helpHook = std::make_unique<THookHelpSystem>(shared.programFolder + "quarvel-help/");
    // Nothing the main window's own requests report is shown anywhere.
    shared.net.onStatus = [](TNet&) {};
    shared.net.onProgress = [](double) {};
    // The wait object is a Qt child of the window, so the window deletes it; the processMessages
    // hook captures only its pointer and so is good only while the window lives.
    transferWait = new TTransferWaitEvents(shared.net, this);
    shared.net.processMessages = [waitEvents = transferWait] { waitEvents->processMessages(); };

    // The panes must exist before connectLocalPanes and connectOnlinePanes hand them their
    // handlers, and the menu entries before the account menus are connected.
    buildPanes();
    buildMenus();
    buildStatusBar();
    connectLocalPanes();
    connectOnlinePanes();
    connectAccountAndFundsMenus();
    connectFileDrops();

    // Defaults first, so that loadSettings can override each of them; an ID and password left
    // empty by the settings mean no account.
    shared.midiFolder = shared.defaultMidiFolder();
    shared.audioFolder = shared.defaultAudioFolder();
    shared.tempFolder = shared.programFolder + "Temp/";
    shared.userID.clear();
    shared.password.clear();
    loadSettings();
    // Runs after loadSettings so that the menus and status match the loaded account before
    // anything is shown.
    accountChanged();
    showFolders();
}

TmainForm::~TmainForm() {
    try {
        helpHook.reset();
    } catch (...) {
        // Nothing may stop the window from going away.
    }
}

void TmainForm::buildPanes() {
    basePanel = new QWidget(this);
    basePanel->setObjectName("basePanel");
    setCentralWidget(basePanel);
    auto* baseLayout = new QVBoxLayout(basePanel);
    baseLayout->setContentsMargins(0, 0, 0, 0);

    // The vertical splitter takes both rows; buildOnlineRow and buildLocalRow create topPanel and
    // bottomPanel with it as their parent, and the addWidget calls below put them in order.
    basePanelSplitter = new QSplitter(Qt::Vertical, basePanel);
    basePanelSplitter->setObjectName("basePanelSplitter");
    basePanelSplitter->setHandleWidth(3);
    basePanelSplitter->setChildrenCollapsible(false);
    baseLayout->addWidget(basePanelSplitter);

    buildOnlineRow();
    buildLocalRow();
    basePanelSplitter->addWidget(topPanel);
    basePanelSplitter->addWidget(bottomPanel);
    // Resizing the window changes the local row; the online row keeps its height.
    basePanelSplitter->setStretchFactor(0, 0);
    basePanelSplitter->setStretchFactor(1, 1);
    // Sizes applied here, before the window has been shown, are applied again at the first show.
    applyPaneSizes();
}

void TmainForm::buildOnlineRow() {
    topPanel = rowPanel(basePanelSplitter, "topPanel");
    onlineMidiAudioSplitter = rowSplitter(topPanel, "onlineMidiAudioSplitter");
    // No play hint, so this pane has no play button; its info panel starts at "No data".
    onlineMidiPane =
        new TFilePane(onlineMidiAudioSplitter, {.prefix = "onlineMidi",
                                                .labelText = "MIDI files online",
                                                .columns = {{"Name", 222}, {"Type", 50}},
                                                .buttonRow = TPaneEdge::top,
                                                .refreshHint = "Refresh list of MIDI files on server",
                                                .deleteHint = "Delete selected MIDI files from server",
                                                .infoPanel = true,
                                                .popup = {refreshEntry, popupSeparator, deleteEntry}});
    // The only online pane with a wide button; it sits at the bottom edge, below the list, and its
    // pop-up Download entry runs the same action command.
    onlineAudioPane =
        new TFilePane(onlineMidiAudioSplitter, {.prefix = "onlineAudio",
                                                .labelText = "Audio files online",
                                                .columns = {{"Name", 150}, {"Type", 50}, {"Size", 72, right}},
                                                .buttonRow = TPaneEdge::top,
                                                .refreshHint = "Refresh list of audio files on server",
                                                .deleteHint = "Delete selected audio files from server",
                                                .infoPanel = true,
                                                .actionName = "audioDownloadBtn",
                                                .actionCaption = "Download audio",
                                                .actionPicture = "download",
                                                .actionEdge = TPaneEdge::bottom,
                                                .popup = {refreshEntry,
                                                          popupSeparator,
                                                          {TPaneCommand::action, "DownloadItem", "D&ownload"},
                                                          popupSeparator,
                                                          deleteEntry}});
    addPanes(onlineMidiAudioSplitter, onlineMidiPane->panel, onlineAudioPane->panel);
}

void TmainForm::buildLocalRow() {
    bottomPanel = rowPanel(basePanelSplitter, "bottomPanel");
    localMidiAudioSplitter = rowSplitter(bottomPanel, "localMidiAudioSplitter");
    // Entries shared by the two local panes; the online panes offer neither play, copy nor a
    // folder choice.
    const TPopupEntry playEntry{TPaneCommand::play, "PlayItem", "&Play"};
    const TPopupEntry copyEntry{TPaneCommand::copy, "CopyItem", "&Copy"};
    const TPopupEntry folderEntry{TPaneCommand::folder, "FolderItem", "&Folder"};
    // Names are editable, so a rename in place ends in localMidiListViewEdited; the upload button
    // takes the default top edge and the button row the default bottom edge.
    localMidiPane =
        new TFilePane(localMidiAudioSplitter,
                      {.prefix = "localMidi",
                       .labelText = "Local MIDI files",
                       .columns = {{"Name", 100}, {"Type", 50}, {"Playtime", 60}, {"Size", 62, right}},
                       .namesEditable = true,
                       .refreshHint = "Refresh list of files in local MIDI folder",
                       .playHint = "Play selected file in local MIDI folder",
                       .deleteHint = "Delete selected files from local MIDI folder",
                       .actionName = "midiUploadBtn",
                       .actionCaption = "Upload MIDI",
                       .actionPicture = "upload",
                       .popup = {refreshEntry,
                                 popupSeparator,
                                 playEntry,
                                 {TPaneCommand::action, "UploadItem", "&Upload"},
                                 popupSeparator,
                                 copyEntry,
                                 deleteEntry,
                                 popupSeparator,
                                 folderEntry}});
    localAudioPane = new TFilePane(localMidiAudioSplitter,
                                   {.prefix = "localAudio",
                                    .labelText = "Local audio files",
                                    .columns = {{"Name", 150}, {"Type", 50}, {"Size", 72, right}},
                                    .namesEditable = true,
                                    .refreshHint = "Refresh list of files in local audio folder",
                                    .playHint = "Play selected file in local audio folder",
                                    .deleteHint = "Delete selected files from local audio folder",
                                    .popup = {refreshEntry, popupSeparator, playEntry, popupSeparator,
                                              copyEntry, deleteEntry, popupSeparator, folderEntry}});
    addPanes(localMidiAudioSplitter, localMidiPane->panel, localAudioPane->panel);
}

void TmainForm::buildMenus() {
    QMenuBar* mainMenu = menuBar();
    mainMenu->setObjectName("mainMenu");

    menuSetup = mainMenuEntry(mainMenu, "menuSetup", "&Setup");
    menuSetupSignup = menuEntry(menuSetup, "menuSetupSignup", "&Sign up");
    menuSetupConfirm = menuEntry(menuSetup, "menuSetupConfirm", "&Confirm account");
    menuSetup->addSeparator();
    menuSetupRequestPassword = menuEntry(menuSetup, "menuSetupRequestPassword", "&Request new password");
    menuSetupEnterPassword = menuEntry(menuSetup, "menuSetupEnterPassword", "&Enter new password");
    menuSetup->addSeparator();
    menuSetupNetwork = menuEntry(menuSetup, "menuSetupNetwork", "&Network");
    menuSetup->addSeparator();
    menuSetupMidiFolder = menuEntry(menuSetup, "menuSetupMidiFolder", "&MIDI folder");
    menuSetupAudioFolder = menuEntry(menuSetup, "menuSetupAudioFolder", "&Audio folder");
    menuSetup->addSeparator();
    menuSetupAutoDownload =
        menuEntry(menuSetup, "menuSetupAutoDownload", "&Download finished files automatically");
    menuSetupAutoDownload->setCheckable(true);
    menuSetup->addSeparator();
    menuSetupQuit = menuEntry(menuSetup, "menuSetupQuit", "&Quit");
    // Enabling is worked out each time the menu is about to open, from the account state at that
    // moment.
    connect(menuSetup, &QMenu::aboutToShow, this, &TmainForm::menuSetupClick);
    // toggled, unlike triggered, also fires when the check is set from code, so setting it while
    // loading settings reaches the handler too.
    connect(menuSetupAutoDownload, &QAction::toggled, this, &TmainForm::menuSetupAutoDownloadClick);
    // Quit goes through close, so closeEvent still saves the settings.
    connect(menuSetupQuit, &QAction::triggered, this, &QWidget::close);
    connect(menuSetupNetwork, &QAction::triggered, this, &TmainForm::menuSetupNetworkClick);
    connect(menuSetupMidiFolder, &QAction::triggered, this, &TmainForm::selectMidiFolder);
    connect(menuSetupAudioFolder, &QAction::triggered, this, &TmainForm::selectAudioFolder);

    menuFunds = mainMenuEntry(mainMenu, "menuFunds", "&Funds");
    menuFundsAdd = menuEntry(menuFunds, "menuFundsAdd", "&Add");
    menuFundsView = menuEntry(menuFunds, "menuFundsView", "&View");
    menuFunds->addSeparator();
    menuFundsFees = menuEntry(menuFunds, "menuFundsFees", "&Fees");
    connect(menuFunds, &QMenu::aboutToShow, this, &TmainForm::menuFundsClick);

    menuHelp = mainMenuEntry(mainMenu, "menuHelp", "&Help");
    menuHelpManual = menuEntry(menuHelp, "menuHelpManual", "&Manual");
    menuHelpWebSite = menuEntry(menuHelp, "menuHelpWebSite", "&Web site");
    menuHelp->addSeparator();
    menuHelpAbout = menuEntry(menuHelp, "menuHelpAbout", "&About");
    connect(menuHelpManual, &QAction::triggered, this,
            [this] { helpHook->showContext(mainHelpContext, this); });
    connect(menuHelpWebSite, &QAction::triggered, this,
            [this] { platform::shell().open("http://" + shared.webSiteAddress()); });
    connect(menuHelpAbout, &QAction::triggered, this, [this] { showAboutDialog(0); });
    setMenuShortcuts();
    // Sets the entries' starting state at once, since their keys can be pressed before either menu
    // has ever been opened.
    menuSetupClick();
    menuFundsClick();
}

void TmainForm::setMenuShortcuts() {
    // Ctrl+R and Delete belong to the lists; these keep clear of them.
    const std::pair<QAction*, QKeySequence> shortcuts[] = {
        {menuSetupNetwork, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
        {menuSetupMidiFolder, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M)},
        {menuSetupAudioFolder, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)},
        {menuSetupQuit, QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {menuFundsAdd, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)},
        {menuFundsView, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)},
        {menuFundsFees, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E)},
        {menuHelpManual, QKeySequence(Qt::Key_F1)}};
    for (const auto& [action, keys] : shortcuts) {
        action->setShortcut(keys);
        // The window's keys, also while its menus are closed.
        addAction(action);
    }
}

void TmainForm::accountChanged() {
    // The menus' keys work while the menus are closed: their entries must be right already.
    menuSetupClick();
    menuFundsClick();
    showAccountStatus();
}

// Confirming needs only a user ID; both password entries need a complete account, and the second
// simply copies the first.
void TmainForm::menuSetupClick() {
    menuSetupConfirm->setEnabled(!shared.userID.empty());
    menuSetupRequestPassword->setEnabled(shared.accountComplete());
    menuSetupEnterPassword->setEnabled(menuSetupRequestPassword->isEnabled());
}

void TmainForm::menuFundsClick() {
    for (QAction* entry : {menuFundsAdd, menuFundsView, menuFundsFees}) {
        entry->setEnabled(shared.accountComplete());
    }
}

// Returns the screen position of the client area's top left. Example: frame at (100, 50) sized
// 577×414, window 561×375, menu 20 high: clientHeight 355, x = 100 + 577 − 561 = 116, y = 50 + 414
// − 355 = 109. Before the window is shown, the menu's size hint stands in for its height.
QPoint TmainForm::dialogPosition() const {
    // The client area lies below the menu bar, which is part of this widget but not of it.
    const QWidget* menu = menuWidget();
    int menuHeight = 0;
    if (menu && menu->isVisibleTo(this))
        menuHeight = isVisible() ? menu->height() : menu->sizeHint().height();
    const int clientHeight = height() - menuHeight;
    const QRect frame = frameGeometry();
    return QPoint(frame.x() + frame.width() - width(), frame.y() + frame.height() - clientHeight);
}

// Once startup is done, activations and state changes need nothing more from this handler.
void TmainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (startupDone)
        return;
    // A window that starts minimised begins its first activation when it is restored.
    const bool activated = event->type() == QEvent::ActivationChange && isActiveWindow();
    const bool restored = event->type() == QEvent::WindowStateChange && isVisible() && !isMinimized();
    if (activated || restored)
        QTimer::singleShot(0, this, &TmainForm::FormActivate);
}

void TmainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Applies the pane sizes once, at the first show, now that the window is being shown.
    if (!paneSizesShown) {
        paneSizesShown = true;
        applyPaneSizes();
    }
    // Some window systems never report the first activation; start all the same.
    if (!startupDone && !isMinimized())
        QTimer::singleShot(0, this, &TmainForm::FormActivate);
}

// Any number of queued calls may arrive; only the first one that finds the window neither
// minimised nor already starting does the work.
void TmainForm::FormActivate() {
    // A minimised window is not the active one: the splash and the account dialogs wait
    // until it is restored.
    if (startupDone || startupRunning || isMinimized())
        return;
    // Set before any work, so that a queued call arriving while this one is still running returns
    // at once.
    startupRunning = true;
    refreshLocalMidiList(false);
    refreshLocalAudioList(false);
    if (!openedFiles.empty())
        openMidiFiles(std::exchange(openedFiles, {}));
    showOnlineMidiList(false);
    showOnlineAudioList(false);
    // MIDI files listed from the last run may have become audio files meanwhile.
    watchWhatThePanesShow();
    showAboutDialog(splashMilliseconds);
    menuSetupClick();
    // No user ID asks for sign-up; a user ID without a password asks for confirmation; with both,
    // neither dialog opens.
    if (shared.userID.empty())
        menuSetupSignup->trigger();
    else if (shared.password.empty())
        menuSetupConfirm->trigger();
    // Set only at the end, so changeEvent and showEvent keep queueing attempts until startup has
    // fully run.
    startupDone = true;
    startupRunning = false;
}

void TmainForm::showAboutDialog(int autoCloseMs) {
    // The box is centred on the main window's frame: with the main frame at (0, 0) sized 577×414
    // and a box frame of 300×200, it moves to (138, 107).
    TaboutForm box(this, shared.webSiteAddress());
    const QRect main = frameGeometry();
    const QRect boxFrame = box.frameGeometry();
    box.move(main.x() + (main.width() - boxFrame.width()) / 2,
             main.y() + (main.height() - boxFrame.height()) / 2);
    // The delay is passed on unchanged: splashMilliseconds at startup, 0 from the Help menu.
    box.popup(autoCloseMs);
}

void TmainForm::closeEvent(QCloseEvent* event) {
    // Settings are saved on every close, before the help window goes, and the close is always
    // accepted.
    saveSettings();
    // The help goes with the main window.
    if (helpHook)
        helpHook->closeWindow();
    event->accept();
}
