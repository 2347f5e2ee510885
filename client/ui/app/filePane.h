#pragma once
// One file pane of the main window: a list with its buttons, pop-up menu and info panel. The
// four panes are built from a layout each and share sorting, keys, enabling and the hourglass;
// what a command does is the owner's, given as handlers.

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

#include "app/ListViewXPSafe.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QTreeWidgetItem;
class QWidget;

// What a pane's buttons, pop-up entries and keys ask for.
enum class TPaneCommand { refresh, play, action, copy, remove, folder };

// An entry of a pane's pop-up menu; the entry without a caption is a separator.
struct TPopupEntry {
    TPaneCommand command = TPaneCommand::refresh;
    const char* nameSuffix = nullptr; // objectName = the pane's prefix + this ("RefreshItem")
    const char* caption = nullptr;
};
inline constexpr TPopupEntry popupSeparator{};

enum class TPaneEdge { top, bottom };

struct TFilePaneLayout {
    // Names every component: <prefix>Panel, <prefix>ListView, <prefix>RefreshBtn, <prefix>PlayBtn,
    // <prefix>Label, <prefix>DeleteBtn, <prefix>InfoPanel, <prefix>ListPopupMenu.
    QString prefix{};
    QString labelText{};
    std::vector<TListColumn> columns{};
    bool namesEditable = false;
    TPaneEdge buttonRow = TPaneEdge::bottom; // refresh, play, label, delete
    QString refreshHint{};
    QString playHint{}; // empty: no play button
    QString deleteHint{};
    bool infoPanel = false; // below the list, "No data" at start
    // The pane's wide button (midiUploadBtn, audioDownloadBtn); no name: none.
    QString actionName{};
    QString actionCaption{};
    QString actionPicture{};
    TPaneEdge actionEdge = TPaneEdge::top;
    std::vector<TPopupEntry> popup{};
};

// The owner's handlers. An unset command does nothing; an unset event handler does the pane's
// own work: sortByColumn, enablePopupEntries, handleKey.
struct TFilePaneHandlers {
    std::function<void()> refresh{}; // refresh button, pop-up entry, Ctrl+R
    std::function<void()> play{};    // play button, pop-up entry
    std::function<void()> action{};  // the wide button, pop-up entry
    std::function<void()> copy{};
    std::function<void()> remove{}; // delete button, pop-up entry, Delete
    std::function<void()> folder{};
    std::function<void(int column)> columnClick{}; // column counted from 0
    std::function<void()> popup{};                 // the pop-up menu is about to show
    // True when the key was handled; it then goes no further.
    std::function<bool(int key, Qt::KeyboardModifiers modifiers)> keyDown{};
    std::function<void()> change{}; // the selection changed
    std::function<void(QTreeWidgetItem* item, const QString& oldName, const QString& newName)> edited{};
};

class TFilePane : public QObject {
    Q_OBJECT
public:
    TFilePane(QWidget* parent, const TFilePaneLayout& layout);

    // Components; those the layout does not ask for stay null.
    QWidget* panel = nullptr;
    TListViewXPSafe* listView = nullptr;
    QToolButton* refreshBtn = nullptr;
    QToolButton* playBtn = nullptr;
    QLabel* label = nullptr;
    QToolButton* deleteBtn = nullptr;
    QLabel* infoPanel = nullptr;
    QPushButton* actionBtn = nullptr;
    QMenu* popupMenu = nullptr;

    void setHandlers(TFilePaneHandlers paneHandlers) { handlers = std::move(paneHandlers); }
    QAction* popupEntry(TPaneCommand command) const;
    int sortState() const { return listView->sortState(); }
    // The selected items in list order.
    std::vector<QTreeWidgetItem*> selectedRows() const;

    // A click on a column (from 0): under the hourglass, +k sorts ascending by column k, a second
    // click on it descending.
    void sortByColumn(int column);
    // Delete runs the remove command, Ctrl+R the refresh command, Enter the play command (where
    // the play button is enabled); true when one of them ran.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers);
    // The play command, when the play button could be pressed; true when it ran.
    bool playSelection();
    // Play and delete buttons follow whether anything is selected; returns whether anything is.
    bool enableForSelection();
    // Each pop-up entry takes the state of its button; refresh and folder are always enabled.
    void enablePopupEntries();
    // Runs `work` under the hourglass with the list's change signals held back; `afterwards`
    // runs once the cursor is back, also when `work` throws.
    void runBusy(const std::function<void()>& work, const std::function<void()>& afterwards);

private:
    void buildPopup(const std::vector<TPopupEntry>& entries);
    void connectComponents();
    bool runCommand(TPaneCommand command);
    bool keyPressed(int key, Qt::KeyboardModifiers modifiers);

    TFilePaneHandlers handlers;
    std::vector<std::pair<TPaneCommand, QAction*>> entries;
};
