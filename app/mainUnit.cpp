/*
 * Builds and runs the main window. The constructor creates the two splitter rows of panes, the
 * menu bar, the list popups and the local pane connections in that order, since each step uses
 * widgets the earlier ones made; it then sets the default folders and loads the settings. The
 * startup work (filling the lists, the splash and the account prompts) runs once, deferred from
 * the first activation, restoring or showing, and guarded by startupDone and startupRunning.
 * Closing saves the settings and closes the help window.
 */
#include "app/mainUnit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ListViewXPSafe.h"
#include "app/aboutUnit.h"
#include "app/dirsUnit.h"
#include "net/internetSetupUnit.h"
#include "platform/shell.h"
#include "storage/portableIniFiles.h"

// Kept at file scope, since the resource macro cannot be used inside a namespace; it makes the
// compiled-in pictures used by glyph available.
static void initialiseResources() {
    Q_INIT_RESOURCE(quarvel);
}

namespace {

// The second file serves as the picture whenever the button is disabled, so a disabled button
// shows its own greyed picture.
QIcon glyph(const QString& name) {
    QIcon icon;
    icon.addFile(":/quarvel/" + name + ".svg", QSize(), QIcon::Normal);
    icon.addFile(":/quarvel/" + name + "-disabled.svg", QSize(), QIcon::Disabled);
    return icon;
}

// A flat tool button of fixed size, raised only under the mouse, with a 16 by 16 picture and a
// tooltip.
QToolButton* speedButton(QWidget* parent, const QString& name, const QString& picture, const QString& hint,
                         bool enabled) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setFixedSize(23, 22);
    button->setIcon(glyph(picture));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(hint);
    button->setEnabled(enabled);
    return button;
}

// A push button with caption and picture; its starting enabled state comes from the caller.
QPushButton* pictureButton(QWidget* parent, const QString& name, const QString& caption,
                           const QString& picture, bool enabled) {
    auto* button = new QPushButton(caption, parent);
    button->setEnabled(enabled);
    button->setObjectName(name);
    button->setIcon(glyph(picture));
    button->setIconSize(QSize(16, 16));
    // The picture stands to the right of the caption.
    button->setLayoutDirection(Qt::RightToLeft);
    button->setMinimumHeight(22);
    return button;
}

QLabel* centredLabel(QWidget* parent, const QString& name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Shows "No data" until something sets its text; the fixed height keeps it to one line.
QLabel* infoPanel(QWidget* parent, const QString& name) {
    auto* panel = new QLabel("No data", parent);
    panel->setObjectName(name);
    panel->setFixedHeight(22);
    panel->setContentsMargins(4, 0, 4, 0);
    panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return panel;
}

// The minimum size keeps a pane usable, because the splitters do not let panes collapse.
QWidget* pane(QWidget* parent, const QString& name) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    widget->setMinimumSize(180, 100);
    return widget;
}

QFrame* rowPanel(QWidget* parent, const QString& name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameShape(QFrame::Panel);
    frame->setFrameShadow(QFrame::Sunken);
    return frame;
}

// A row of buttons around a label that takes the free space.
void addButtonRow(QVBoxLayout* layout, std::initializer_list<QWidget*> widgets, QLabel* label) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (QWidget* widget : widgets)
        row->addWidget(widget, widget == label ? 1 : 0);
    layout->addLayout(row);
}

// The splitter between the two panes of a row; the first pane keeps its width on resizing.
QSplitter* rowSplitter(QFrame* row, const QString& name) {
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(1, 1, 1, 1);
    auto* splitter = new QSplitter(Qt::Horizontal, row);
    splitter->setObjectName(name);
    splitter->setHandleWidth(3);
    splitter->setChildrenCollapsible(false);
    rowLayout->addWidget(splitter);
    return splitter;
}

// With stretch 0 for the first pane and 1 for the second, all the width gained or lost by resizing
// goes to the second pane.
void addPanes(QSplitter* splitter, QWidget* first, QWidget* second) {
    splitter->addWidget(first);
    splitter->addWidget(second);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
}

QVBoxLayout* paneLayout(QWidget* widget) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// The custom context menu policy makes the view emit customContextMenuRequested, which
// buildPopupMenus connects to each list's popup menu.
TListViewXPSafe* listView(QWidget* parent, const QString& name, const std::vector<TListColumn>& columns,
                          bool namesEditable) {
    auto* view = new TListViewXPSafe(parent);
    view->setObjectName(name);
    view->setColumns(columns);
    view->setNamesEditable(namesEditable);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    return view;
}

// The object name lets findChild find the action again, as the local panes do for the popup
// entries.
QAction* menuEntry(QMenu* menu, const QString& name, const QString& caption) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(name);
    return action;
}

// Right alignment for the size columns, so the grouped digits line up.
constexpr Qt::Alignment right = Qt::AlignRight;

} // namespace

// The program folder gets its trailing separator first, so the default folders below and the help
// folder can be built by appending names.
TmainForm::TmainForm(const TMainEnvironment& environment, QWidget* parent)
    : QMainWindow(parent), programFolder(withTrailingBackslash(environment.programFolder)),
      settingsPath(environment.settingsPath), splashMilliseconds(environment.splashMilliseconds) {
    initialiseResources();
    setObjectName("mainForm");
    setWindowTitle("Quarvel");
    setWindowIcon(QIcon(":/quarvel/quarvel.svg"));
    resize(561, 375);
    move(0, 0);

    // FormActivate has not run yet; showEvent and changeEvent start it once the window is shown or
    // activated.
    startupDone = false;
    helpHook = std::make_unique<THookHelpSystem>(programFolder + "quarvel-help/");
    // Nothing the main window's own requests report is shown anywhere.
    net.onStatus = [](TNet&) {};
    net.onProgress = [](double) {};
    net.processMessages = [] { QApplication::processEvents(QEventLoop::AllEvents, 5); };

    // The order matters: the menus connect buttons made with the panes, the popups attach to the
    // list views, and connecting the local panes looks up the popup actions.
    buildPanes();
    buildMenus();
    buildPopupMenus();
    connectLocalPanes();

    // The defaults are set before loadSettings runs, so any value it sets wins over them; the user
    // ID and password start empty.
    midiFolder = programFolder + "MIDI/";
    audioFolder = programFolder + "Audio/";
    tempFolder = programFolder + "Temp/";
    userID.clear();
    password.clear();
    loadSettings();
}

// The help hook is released inside a try, since a destructor must not let an exception out.
TmainForm::~TmainForm() {
    try {
        helpHook.reset();
    } catch (...) {
        // Nothing may stop the window from going away.
    }
}

// The rows are created with the vertical splitter as parent and then added to it; the pane sizes
// are set here and once more on the first show.
void TmainForm::buildPanes() {
    basePanel = new QWidget(this);
    basePanel->setObjectName("basePanel");
    setCentralWidget(basePanel);
    auto* baseLayout = new QVBoxLayout(basePanel);
    baseLayout->setContentsMargins(0, 0, 0, 0);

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
    applyPaneSizes();

    // The standard help key opens the help at the main context, the same as the manual menu entry.
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, [this] { helpHook->showContext(mainHelpContext, this); });
}

// The online panes are not editable and their delete buttons start disabled; the download button
// sits under the audio list.
void TmainForm::buildOnlineRow() {
    topPanel = rowPanel(basePanelSplitter, "topPanel");
    onlineMidiAudioSplitter = rowSplitter(topPanel, "onlineMidiAudioSplitter");

    onlineMidiPanel = pane(onlineMidiAudioSplitter, "onlineMidiPanel");
    QVBoxLayout* midiLayout = paneLayout(onlineMidiPanel);
    onlineMidiRefreshBtn = speedButton(onlineMidiPanel, "onlineMidiRefreshBtn", "refresh",
                                       "Refresh list of MIDI files on server", true);
    onlineMidiLabel = centredLabel(onlineMidiPanel, "onlineMidiLabel", "MIDI files online");
    onlineMidiDeleteBtn = speedButton(onlineMidiPanel, "onlineMidiDeleteBtn", "delete",
                                      "Delete selected MIDI files from server", false);
    addButtonRow(midiLayout, {onlineMidiRefreshBtn, onlineMidiLabel, onlineMidiDeleteBtn}, onlineMidiLabel);
    onlineMidiListView =
        listView(onlineMidiPanel, "onlineMidiListView", {{"Name", 222}, {"Type", 50}}, false);
    midiLayout->addWidget(onlineMidiListView, 1);
    onlineMidiInfoPanel = infoPanel(onlineMidiPanel, "onlineMidiInfoPanel");
    midiLayout->addWidget(onlineMidiInfoPanel);

    onlineAudioPanel = pane(onlineMidiAudioSplitter, "onlineAudioPanel");
    QVBoxLayout* audioLayout = paneLayout(onlineAudioPanel);
    onlineAudioRefreshBtn = speedButton(onlineAudioPanel, "onlineAudioRefreshBtn", "refresh",
                                        "Refresh list of audio files on server", true);
    onlineAudioLabel = centredLabel(onlineAudioPanel, "onlineAudioLabel", "Audio files online");
    onlineAudioDeleteBtn = speedButton(onlineAudioPanel, "onlineAudioDeleteBtn", "delete",
                                       "Delete selected audio files from server", false);
    addButtonRow(audioLayout, {onlineAudioRefreshBtn, onlineAudioLabel, onlineAudioDeleteBtn},
                 onlineAudioLabel);
    onlineAudioListView = listView(onlineAudioPanel, "onlineAudioListView",
                                   {{"Name", 150}, {"Type", 50}, {"Size", 72, right}}, false);
    audioLayout->addWidget(onlineAudioListView, 1);
    onlineAudioInfoPanel = infoPanel(onlineAudioPanel, "onlineAudioInfoPanel");
    audioLayout->addWidget(onlineAudioInfoPanel);
    audioDownloadBtn =
        pictureButton(onlineAudioPanel, "audioDownloadBtn", "Download audio", "download", false);
    audioLayout->addWidget(audioDownloadBtn);

    addPanes(onlineMidiAudioSplitter, onlineMidiPanel, onlineAudioPanel);
}

// The local list views allow editing names; the play and delete buttons start disabled until a
// selection enables them.
void TmainForm::buildLocalRow() {
    bottomPanel = rowPanel(basePanelSplitter, "bottomPanel");
    localMidiAudioSplitter = rowSplitter(bottomPanel, "localMidiAudioSplitter");

    localMidiPanel = pane(localMidiAudioSplitter, "localMidiPanel");
    QVBoxLayout* midiLayout = paneLayout(localMidiPanel);
    midiUploadBtn = pictureButton(localMidiPanel, "midiUploadBtn", "Upload MIDI", "upload", false);
    midiLayout->addWidget(midiUploadBtn);
    localMidiListView = listView(localMidiPanel, "localMidiListView",
                                 {{"Name", 100}, {"Type", 50}, {"Playtime", 60}, {"Size", 62, right}}, true);
    midiLayout->addWidget(localMidiListView, 1);
    localMidiRefreshBtn = speedButton(localMidiPanel, "localMidiRefreshBtn", "refresh",
                                      "Refresh list of files in local MIDI folder", true);
    localMidiPlayBtn = speedButton(localMidiPanel, "localMidiPlayBtn", "play",
                                   "Play selected file in local MIDI folder", false);
    localMidiLabel = centredLabel(localMidiPanel, "localMidiLabel", "Local MIDI files");
    localMidiDeleteBtn = speedButton(localMidiPanel, "localMidiDeleteBtn", "delete",
                                     "Delete selected files from local MIDI folder", false);
    addButtonRow(midiLayout, {localMidiRefreshBtn, localMidiPlayBtn, localMidiLabel, localMidiDeleteBtn},
                 localMidiLabel);

    localAudioPanel = pane(localMidiAudioSplitter, "localAudioPanel");
    QVBoxLayout* audioLayout = paneLayout(localAudioPanel);
    localAudioListView = listView(localAudioPanel, "localAudioListView",
                                  {{"Name", 150}, {"Type", 50}, {"Size", 72, right}}, true);
    audioLayout->addWidget(localAudioListView, 1);
    localAudioRefreshBtn = speedButton(localAudioPanel, "localAudioRefreshBtn", "refresh",
                                       "Refresh list of files in local audio folder", true);
    localAudioPlayBtn = speedButton(localAudioPanel, "localAudioPlayBtn", "play",
                                    "Play selected file in local audio folder", false);
    localAudioLabel = centredLabel(localAudioPanel, "localAudioLabel", "Local audio files");
    localAudioDeleteBtn = speedButton(localAudioPanel, "localAudioDeleteBtn", "delete",
                                      "Delete selected files from local audio folder", false);
    addButtonRow(audioLayout, {localAudioRefreshBtn, localAudioPlayBtn, localAudioLabel, localAudioDeleteBtn},
                 localAudioLabel);

    addPanes(localMidiAudioSplitter, localMidiPanel, localAudioPanel);
}

// The setup and funds menus recompute which entries are enabled each time they open, and both are
// also run once here so the entries start in the right state.
void TmainForm::buildMenus() {
    QMenuBar* mainMenu = menuBar();
    mainMenu->setObjectName("mainMenu");

    menuSetup = mainMenu->addMenu("&Setup");
    menuSetup->setObjectName("menuSetup");
    menuSignUp = menuEntry(menuSetup, "menuSignUp", "&Sign up");
    menuConfirmAccount = menuEntry(menuSetup, "menuConfirmAccount", "&Confirm account");
    menuSetup->addSeparator();
    menuRequestPassword = menuEntry(menuSetup, "menuRequestPassword", "&Request new password");
    menuEnterPassword = menuEntry(menuSetup, "menuEnterPassword", "&Enter new password");
    menuSetup->addSeparator();
    menuNetwork = menuEntry(menuSetup, "menuNetwork", "&Network");
    menuSetup->addSeparator();
    menuMidiFolder = menuEntry(menuSetup, "menuMidiFolder", "&MIDI folder");
    menuAudioFolder = menuEntry(menuSetup, "menuAudioFolder", "&Audio folder");
    connect(menuSetup, &QMenu::aboutToShow, this, &TmainForm::menuSetupClick);
    connect(menuNetwork, &QAction::triggered, this, &TmainForm::menuSetupNetworkClick);
    connect(menuMidiFolder, &QAction::triggered, this, &TmainForm::selectMidiFolder);
    connect(menuAudioFolder, &QAction::triggered, this, &TmainForm::selectAudioFolder);

    menuFunds = mainMenu->addMenu("&Funds");
    menuFunds->setObjectName("menuFunds");
    menuFundsAdd = menuEntry(menuFunds, "menuFundsAdd", "&Add");
    menuFundsView = menuEntry(menuFunds, "menuFundsView", "&View");
    menuFunds->addSeparator();
    menuFees = menuEntry(menuFunds, "menuFees", "&Fees");
    connect(menuFunds, &QMenu::aboutToShow, this, &TmainForm::menuFundsClick);

    menuHelp = mainMenu->addMenu("&Help");
    menuHelp->setObjectName("menuHelp");
    menuManual = menuEntry(menuHelp, "menuManual", "&Manual");
    menuWebSite = menuEntry(menuHelp, "menuWebSite", "&Web site");
    menuHelp->addSeparator();
    menuAbout = menuEntry(menuHelp, "menuAbout", "&About");
    connect(menuManual, &QAction::triggered, this, [this] { helpHook->showContext(mainHelpContext, this); });
    // The service address has no scheme, so one is added before it is handed to the shell to open.
    connect(menuWebSite, &QAction::triggered, this,
            [] { platform::shell().open("http://" + serviceWebAddress().toStdString()); });
    // Zero means the about box stays until the user closes it.
    connect(menuAbout, &QAction::triggered, this, [this] { showAboutDialog(0); });

    connect(midiUploadBtn, &QPushButton::clicked, this, &TmainForm::midiUpload);
    connect(audioDownloadBtn, &QPushButton::clicked, this, &TmainForm::audioDownload);
    menuSetupClick();
    menuFundsClick();
}

void TmainForm::buildPopupMenus() {
    // A null caption makes the entry a separator; its name is then unused.
    struct PopupEntry {
        const char* name;
        const char* caption; // nullptr: separator
    };
    const auto build = [this](TListViewXPSafe* view, const QString& menuName,
                              std::initializer_list<PopupEntry> entries) {
        auto* menu = new QMenu(this);
        menu->setObjectName(menuName);
        for (const PopupEntry& entry : entries) {
            if (!entry.caption)
                menu->addSeparator();
            else
                menuEntry(menu, entry.name, entry.caption);
        }
        // The menu is the connection's context, so the connection ends with the menu. The reported
        // position is in viewport coordinates and is mapped from the viewport to the screen.
        connect(view, &QWidget::customContextMenuRequested, menu, [menu, view](const QPoint& position) {
            menu->popup(view->viewport()->mapToGlobal(position));
        });
        return menu;
    };
    localMidiListPopupMenu = build(localMidiListView, "localMidiListPopupMenu",
                                   {{"localMidiRefreshItem", "&Refresh"},
                                    {nullptr, nullptr},
                                    {"localMidiPlayItem", "&Play"},
                                    {"localMidiUploadItem", "&Upload"},
                                    {nullptr, nullptr},
                                    {"localMidiCopyItem", "&Copy"},
                                    {"localMidiDeleteItem", "&Delete"},
                                    {nullptr, nullptr},
                                    {"localMidiFolderItem", "&Folder"}});
    localAudioListPopupMenu = build(localAudioListView, "localAudioListPopupMenu",
                                    {{"localAudioRefreshItem", "&Refresh"},
                                     {nullptr, nullptr},
                                     {"localAudioPlayItem", "&Play"},
                                     {nullptr, nullptr},
                                     {"localAudioCopyItem", "&Copy"},
                                     {"localAudioDeleteItem", "&Delete"},
                                     {nullptr, nullptr},
                                     {"localAudioFolderItem", "&Folder"}});
    onlineAudioListPopupMenu = build(onlineAudioListView, "onlineAudioListPopupMenu",
                                     {{"onlineAudioRefreshItem", "&Refresh"},
                                      {nullptr, nullptr},
                                      {"onlineAudioDownloadItem", "D&ownload"},
                                      {nullptr, nullptr},
                                      {"onlineAudioDeleteItem", "&Delete"}});
    onlineMidiListPopupMenu = build(
        onlineMidiListView, "onlineMidiListPopupMenu",
        {{"onlineMidiRefreshItem", "&Refresh"}, {nullptr, nullptr}, {"onlineMidiDeleteItem", "&Delete"}});
    // Upload and download are connected here; the other local popup entries are connected with the
    // local panes.
    connect(localMidiListPopupMenu->findChild<QAction*>("localMidiUploadItem"), &QAction::triggered, this,
            &TmainForm::midiUpload);
    connect(onlineAudioListPopupMenu->findChild<QAction*>("onlineAudioDownloadItem"), &QAction::triggered,
            this, &TmainForm::audioDownload);
}

// Confirming needs a user ID; requesting or entering a new password needs a complete account, and
// entering follows requesting.
void TmainForm::menuSetupClick() {
    menuConfirmAccount->setEnabled(!userID.empty());
    menuRequestPassword->setEnabled(accountComplete());
    menuEnterPassword->setEnabled(menuRequestPassword->isEnabled());
}

void TmainForm::menuFundsClick() {
    menuFundsAdd->setEnabled(accountComplete());
    menuFundsView->setEnabled(accountComplete());
    menuFees->setEnabled(accountComplete());
}

// The network settings are written only when the dialog is accepted; a cancelled dialog saves
// nothing.
void TmainForm::menuSetupNetworkClick() {
    TinternetSetupForm dialog(this, net, testURL, networkHelpContext, helpHook.get());
    dialog.move(dialogPosition());
    if (!dialog.execute())
        return;
    TPortableIniFile ini(settingsPath);
    saveNetworkSettings(ini);
}

// Offsets the frame's corner by the difference between frame and client sizes: a frame at (0, 0)
// of 577 by 421 around a 561 by 375 client gives (16, 46).
QPoint TmainForm::dialogPosition() const {
    const QRect frame = frameGeometry();
    return QPoint(frame.x() + frame.width() - width(), frame.y() + frame.height() - height());
}

// The zero-delay timer runs FormActivate after this event is done; FormActivate itself ignores the
// second and later calls.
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

// The pane sizes are applied once more at the first show, when the window has its real size.
void TmainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!paneSizesShown) {
        paneSizesShown = true;
        applyPaneSizes();
    }
    // Some window systems never report the first activation; start all the same.
    if (!startupDone && !isMinimized())
        QTimer::singleShot(0, this, &TmainForm::FormActivate);
}

// The dialogs run below may bring new activation events; startupRunning keeps those from starting
// a second run while this one is still going.
void TmainForm::FormActivate() {
    // A minimised window is not the active one: the splash and the account dialogs wait
    // until it is restored.
    if (startupDone || startupRunning || isMinimized())
        return;
    startupRunning = true;
    refreshLocalMidiList(false);
    refreshLocalAudioList(false);
    showOnlineMidiList(false);
    showOnlineAudioList(false);
    // The splash closes by itself after splashMilliseconds. The setup menu state is refreshed
    // before the account prompts: sign-up without a user ID, confirmation without a password.
    showAboutDialog(splashMilliseconds);
    menuSetupClick();
    if (userID.empty())
        menuSignUp->trigger();
    else if (password.empty())
        menuConfirmAccount->trigger();
    startupDone = true;
    startupRunning = false;
}

// Centres the box's frame on the main window's frame: a 577 wide window at x = 0 and a 301 wide
// box give x = 138. popup then shows it modally and closes it after autoCloseMs, when that is
// above 0.
void TmainForm::showAboutDialog(int autoCloseMs) {
    TaboutForm box(this);
    const QRect main = frameGeometry();
    const QRect boxFrame = box.frameGeometry();
    box.move(main.x() + (main.width() - boxFrame.width()) / 2,
             main.y() + (main.height() - boxFrame.height()) / 2);
    box.popup(autoCloseMs);
}

// The settings are saved on every close before the window goes; the event is always accepted, so
// closing cannot be refused here.
void TmainForm::closeEvent(QCloseEvent* event) {
    saveSettings();
    // The help goes with the main window.
    if (helpHook)
        helpHook->closeWindow();
    event->accept();
}
