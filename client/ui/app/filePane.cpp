/*
 * Builds one file pane from a TFilePaneLayout: a panel holding an optional action button, a row of
 * tool buttons at the top or bottom, the list view, an optional info line, and a context menu
 * built from the layout's entries. Buttons and menu entries all go through runCommand, which calls
 * the matching std::function in handlers and does nothing when that function is empty. The
 * handlers popup, columnClick and keyDown replace the defaults enablePopupEntries, sortByColumn
 * and handleKey, while change and edited have no default. runBusy wraps longer work in an
 * hourglass cursor with the list's signals blocked.
 */
#include "app/filePane.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/hourglassCursor.h"

namespace {

// Each picture has two SVG files in the resources, one for the normal state and one for the
// disabled state.
QIcon glyph(const QString& name) {
    QIcon icon;
    icon.addFile(":/quarvel/" + name + ".svg", QSize(), QIcon::Normal);
    icon.addFile(":/quarvel/" + name + "-disabled.svg", QSize(), QIcon::Disabled);
    return icon;
}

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

QPushButton* pictureButton(QWidget* parent, const QString& name, const QString& caption,
                           const QString& picture) {
    auto* button = new QPushButton(caption, parent);
    // Disabled until the pane's owner enables it.
    button->setEnabled(false);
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

QLabel* infoLabel(QWidget* parent, const QString& name) {
    auto* panel = new QLabel("No data", parent);
    panel->setObjectName(name);
    panel->setFixedHeight(22);
    panel->setContentsMargins(4, 0, 4, 0);
    panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return panel;
}

// Passes the key presses of a list to its handler; the keys it handles go no further.
class TListKeyFilter : public QObject {
public:
    // Returns true for a key the handler took, so that key never reaches the list.
    TListKeyFilter(QObject* parent, std::function<bool(int, Qt::KeyboardModifiers)> handler)
        : QObject(parent), handler_(std::move(handler)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Keys that an open name editor leaves unused reach the list too; they are the editor's.
        const auto* list = qobject_cast<QWidget*>(watched);
        const QWidget* focus = list ? list->focusWidget() : nullptr;
        // focusWidget is the child that last had focus. A visible one inside the list, other than
        // the list itself, is taken to be an open name editor.
        const bool editing = focus && focus != list && focus->isVisible() && list->isAncestorOf(focus);
        if (event->type() == QEvent::KeyPress && !editing) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (handler_(key->key(), key->modifiers())) {
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool(int, Qt::KeyboardModifiers)> handler_;
};

// Runs an action when the scope ends, also when it ends by an exception.
class TAtScopeEnd {
public:
    explicit TAtScopeEnd(const std::function<void()>& action) : action_(action) {}
    ~TAtScopeEnd() {
        try {
            if (action_) {
                action_();
            }
        } catch (...) {
            // A destructor must not throw; the action's failure leaves no state behind.
        }
    }
    TAtScopeEnd(const TAtScopeEnd&) = delete;
    TAtScopeEnd& operator=(const TAtScopeEnd&) = delete;

private:
    // Only a reference, so the function given to the constructor must outlive this object, as
    // runBusy's parameter does.
    const std::function<void()>& action_;
};

} // namespace

TFilePane::TFilePane(QWidget* parent, const TFilePaneLayout& layout) : QObject(parent) {
    const QString& prefix = layout.prefix;
    panel = new QWidget(parent);
    panel->setObjectName(prefix + "Panel");
    panel->setMinimumSize(180, 100);
    auto* paneLayout = new QVBoxLayout(panel);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    paneLayout->setSpacing(0);

    // Adds the button only when the layout names one and places it on this edge.
    const auto addAction = [&](TPaneEdge edge) {
        if (layout.actionName.isEmpty() || layout.actionEdge != edge) {
            return;
        }
        actionBtn = pictureButton(panel, layout.actionName, layout.actionCaption, layout.actionPicture);
        paneLayout->addWidget(actionBtn);
    };
    // Buttons around a label that takes the free space.
    const auto addButtonRow = [&](TPaneEdge edge) {
        if (layout.buttonRow != edge) {
            return;
        }
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        refreshBtn = speedButton(panel, prefix + "RefreshBtn", "refresh", layout.refreshHint, true);
        row->addWidget(refreshBtn);
        // Without a play hint no play button is made, and playSelection then never plays.
        if (!layout.playHint.isEmpty()) {
            playBtn = speedButton(panel, prefix + "PlayBtn", "play", layout.playHint, false);
            row->addWidget(playBtn);
        }
        label = centredLabel(panel, prefix + "Label", layout.labelText);
        row->addWidget(label, 1);
        deleteBtn = speedButton(panel, prefix + "DeleteBtn", "delete", layout.deleteHint, false);
        row->addWidget(deleteBtn);
        paneLayout->addLayout(row);
    };

    // Each helper runs once for the top and once for the bottom but builds only on its own edge,
    // giving, from top to bottom: action, buttons, list, info line, buttons, action.
    addAction(TPaneEdge::top);
    addButtonRow(TPaneEdge::top);
    listView = new TListViewXPSafe(panel);
    listView->setObjectName(prefix + "ListView");
    listView->setColumns(layout.columns);
    // The name takes whatever width the other columns leave, so a wider pane shows longer names
    // and a scroll bar never covers the last column's numbers.
    listView->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    listView->setNamesEditable(layout.namesEditable);
    listView->setContextMenuPolicy(Qt::CustomContextMenu);
    paneLayout->addWidget(listView, 1);
    if (layout.infoPanel) {
        infoPanel = infoLabel(panel, prefix + "InfoPanel");
        paneLayout->addWidget(infoPanel);
    }
    addButtonRow(TPaneEdge::bottom);
    addAction(TPaneEdge::bottom);

    popupMenu = new QMenu(panel);
    popupMenu->setObjectName(prefix + "ListPopupMenu");
    for (const TPopupEntry& entry : layout.popup) {
        // An entry without a caption becomes a separator and is not recorded in entries.
        if (!entry.caption) {
            popupMenu->addSeparator();
            continue;
        }
        QAction* action = popupMenu->addAction(entry.caption);
        action->setObjectName(prefix + entry.nameSuffix);
        // Keeps the command with its action, for connectComponents, popupEntry and
        // enablePopupEntries.
        entries.emplace_back(entry.command, action);
    }
    connectComponents();
}

void TFilePane::connectComponents() {
    // Skips buttons the layout left out, since their pointers are null.
    const auto command = [this](auto* sender, auto signal, TPaneCommand which) {
        if (sender) {
            connect(sender, signal, this, [this, which] { runCommand(which); });
        }
    };
    command(refreshBtn, &QToolButton::clicked, TPaneCommand::refresh);
    command(playBtn, &QToolButton::clicked, TPaneCommand::play);
    command(deleteBtn, &QToolButton::clicked, TPaneCommand::remove);
    command(actionBtn, &QPushButton::clicked, TPaneCommand::action);
    for (const auto& [which, action] : entries) {
        command(action, &QAction::triggered, which);
    }

    connect(listView, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        // The position arrives in viewport coordinates, so it is mapped from the viewport, not
        // from the list.
        popupMenu->popup(listView->viewport()->mapToGlobal(position));
    });
    connect(popupMenu, &QMenu::aboutToShow, this, [this] {
        if (handlers.popup) {
            handlers.popup();
        } else {
            enablePopupEntries();
        }
    });
    connect(listView, &TListViewXPSafe::columnClicked, this, [this](int column) {
        if (handlers.columnClick) {
            handlers.columnClick(column);
        } else {
            sortByColumn(column);
        }
    });
    connect(listView, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (handlers.change) {
            handlers.change();
        }
    });
    // A double-click plays the file, as the play button does.
    connect(listView, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (!item) {
            return;
        }
        // A double-click on an unselected row selects it first, so the play command acts on that
        // row.
        if (!item->isSelected()) {
            listView->setCurrentItem(item);
        }
        playSelection();
    });
    connect(listView, &TListViewXPSafe::edited, this,
            [this](QTreeWidgetItem* item, const QString& oldName, const QString& newName) {
                if (handlers.edited) {
                    handlers.edited(item, oldName, newName);
                }
            });
    // The filter is a child of the list and is destroyed with it.
    listView->installEventFilter(new TListKeyFilter(
        listView, [this](int key, Qt::KeyboardModifiers modifiers) { return keyPressed(key, modifiers); }));
}

bool TFilePane::keyPressed(int key, Qt::KeyboardModifiers modifiers) {
    return handlers.keyDown ? handlers.keyDown(key, modifiers) : handleKey(key, modifiers);
}

bool TFilePane::runCommand(TPaneCommand command) {
    // In the order of TPaneCommand.
    static constexpr std::function<void()> TFilePaneHandlers::*commandHandlers[] = {
        &TFilePaneHandlers::refresh, &TFilePaneHandlers::play,   &TFilePaneHandlers::action,
        &TFilePaneHandlers::copy,    &TFilePaneHandlers::remove, &TFilePaneHandlers::folder};
    const std::function<void()>& handler = handlers.*commandHandlers[static_cast<int>(command)];
    if (!handler) {
        return false;
    }
    handler();
    return true;
}

// The first menu action bound to the command, or null when the menu has none.
QAction* TFilePane::popupEntry(TPaneCommand command) const {
    for (const auto& [which, action] : entries) {
        if (which == command) {
            return action;
        }
    }
    return nullptr;
}

// Rows in list order, not in the order they were selected.
std::vector<QTreeWidgetItem*> TFilePane::selectedRows() const {
    std::vector<QTreeWidgetItem*> rows;
    for (QTreeWidgetItem* item : listView->rows()) {
        if (item->isSelected()) {
            rows.push_back(item);
        }
    }
    return rows;
}

void TFilePane::sortByColumn(int column) {
    const platform::HourglassCursor hourglass;
    // The header's column is zero-based while sort states number columns from one, so column 0 is
    // passed as 1.
    listView->setSortState(sortStateAfterColumnClick(listView->sortState(), column + 1));
    listView->sortByState();
}

bool TFilePane::handleKey(int key, Qt::KeyboardModifiers modifiers) {
    if (key == Qt::Key_Delete) {
        // When no remove handler is set, this returns false and the key goes on to the list.
        return runCommand(TPaneCommand::remove);
    }
    if (key == Qt::Key_R && modifiers.testFlag(Qt::ControlModifier)) {
        return runCommand(TPaneCommand::refresh);
    }
    // Enter on the numeric keypad carries KeypadModifier, so that modifier alone is allowed;
    // Ctrl+Return or Shift+Return does not play.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
        (modifiers & ~Qt::KeypadModifier) == Qt::NoModifier) {
        return playSelection();
    }
    return false;
}

bool TFilePane::playSelection() {
    // Only where the play button could be pressed.
    return playBtn && playBtn->isEnabled() && runCommand(TPaneCommand::play);
}

bool TFilePane::enableForSelection() {
    // The play and delete buttons follow whether any row is selected; the return value tells the
    // caller the same.
    const bool anySelected = !listView->selectedItems().isEmpty();
    for (QToolButton* button : {playBtn, deleteBtn}) {
        if (button) {
            button->setEnabled(anySelected);
        }
    }
    return anySelected;
}

void TFilePane::enablePopupEntries() {
    // An entry whose button the layout left out is disabled.
    const auto stateOf = [](const QWidget* button) { return button && button->isEnabled(); };
    for (const auto& [which, action] : entries) {
        switch (which) {
        case TPaneCommand::refresh:
        case TPaneCommand::folder:
            action->setEnabled(true);
            break;
        case TPaneCommand::play:
            action->setEnabled(stateOf(playBtn));
            break;
        case TPaneCommand::action:
            action->setEnabled(stateOf(actionBtn));
            break;
        case TPaneCommand::copy:
        // Copy follows the delete button, since both act on the selected rows.
        case TPaneCommand::remove:
            action->setEnabled(stateOf(deleteBtn));
            break;
        }
    }
}

void TFilePane::runBusy(const std::function<void()>& work, const std::function<void()>& afterwards) {
    // Once at the end, after the cursor is back; also when the work fails part-way.
    const TAtScopeEnd atEnd(afterwards);
    const platform::HourglassCursor hourglass;
    // While the work runs, the list emits no signals, so selection changes reach no handler and
    // edited is not emitted.
    const QSignalBlocker noChangeEvents(listView);
    work();
}
