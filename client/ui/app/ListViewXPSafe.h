#pragma once
// The report list view of every pane: several columns, multi-selection of whole rows,
// sorting by a comparison function under a signed sort state (+k ascending on column k,
// -k descending; 0, or a state that names no column, orders by the number kept with each
// item), and renaming of the first column in place.

#include <QIcon>
#include <QTreeWidget>
#include <functional>

#include "app/listFormats.h"

struct TListColumn {
    QString caption;
    int width;
    Qt::Alignment alignment = Qt::AlignLeft;
    QIcon picture = {};
};

class TListViewXPSafe : public QTreeWidget {
    Q_OBJECT
public:
    // Negative when the first item goes before the second under the given sort state.
    using CompareFunction = std::function<int(const QTreeWidgetItem&, const QTreeWidgetItem&, int sortState)>;

    // Kept with every item in column 0: the number (qint64) the list sorts by when no column
    // decides, such as a file's size.
    static constexpr int numberRole = Qt::UserRole + 1;
    // How the lists' comparisons read an item: the number kept with it, and its texts without
    // regard to case, in the collation of the current language or character by character.
    static const TSortAccess<QTreeWidgetItem>& sortAccess();

    // Sorts by compareListItems until another comparison function is set.
    explicit TListViewXPSafe(QWidget* parent = nullptr);

    // A column without a picture never carries a decoration in its header.
    void setColumns(const std::vector<TListColumn>& columns);
    void setCompareFunction(CompareFunction function) { compare = std::move(function); }
    int sortState() const { return state; }
    // Also shows the state in the header: an arrow on the sorted column, pointing its way.
    void setSortState(int sortState);
    // Sorts by the comparison function and the sort state; the selection stays.
    void sortByState();
    bool namesEditable() const { return editable; }
    void setNamesEditable(bool value) { editable = value; }
    // Adds a row whose cells hold the texts; the first column is the name.
    QTreeWidgetItem* addRow(const QStringList& texts);
    // A row as addRow makes it, not yet in the list; addRows adds many such rows at once.
    QTreeWidgetItem* makeRow(const QStringList& texts) const;
    void addRows(const QList<QTreeWidgetItem*>& items);
    // Starts renaming the item's name in place (no effect when names are not editable).
    void startRename(QTreeWidgetItem* item);
    QList<QTreeWidgetItem*> rows() const;

signals:
    // The user finished renaming: `newName` differs from `oldName`. The handler keeps the
    // new name or puts the old one back with revertRename.
    void edited(QTreeWidgetItem* item, const QString& oldName, const QString& newName);
    void columnClicked(int column);

public:
    void revertRename(QTreeWidgetItem* item, const QString& oldName);
    void acceptRename(QTreeWidgetItem* item, const QString& newName);

private:
    friend class TListItem;
    void itemTextChanged(QTreeWidgetItem* item, int column);
    void showSortIndicator();
    CompareFunction compare;
    int state = 0;
    bool editable = false;
    bool settingName = false;
};
