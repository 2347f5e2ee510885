/*
 * Builds the report list on top of QTreeWidget. Each row is a TListItem whose operator< calls the
 * view's comparison function with the current sort state, so one Qt sort on column 0 orders the
 * rows under any state. The default comparison is compareListItems, which reads items through
 * sortAccess. Renaming uses Qt's item editor: each row keeps its last accepted name under a
 * private role, itemTextChanged compares the edited text against it and emits edited, and
 * acceptRename or revertRename then set the text with settingName raised.
 */
#include "app/ListViewXPSafe.h"

#include <QCollator>
#include <QHeaderView>
#include <QLocale>

namespace {

// Holds a row's last accepted name. makeRow and acceptRename set it, and edited reports it as the
// old name.
constexpr int committedNameRole = Qt::UserRole + 100;

// The collation of the current language, without regard to case.
const QCollator& collator() {
    static QCollator current;
    static bool made = false;
    // Rebuilt whenever the default QLocale differs from the one it was built with, so a change of
    // language applies from the next comparison on.
    if (!made || current.locale() != QLocale()) {
        current = QCollator(QLocale());
        current.setCaseSensitivity(Qt::CaseInsensitive);
        made = true;
    }
    return current;
}

} // namespace

const TSortAccess<QTreeWidgetItem>& TListViewXPSafe::sortAccess() {
    // A function-local static, built on the first call and shared by every list; its lambdas keep
    // no state.
    static const TSortAccess<QTreeWidgetItem> access = {
        [](const QTreeWidgetItem& item) { return int64_t(item.data(0, numberRole).toLongLong()); },
        [](const QTreeWidgetItem& item1, const QTreeWidgetItem& item2, int column, bool collated) {
            return collated ? collator().compare(item1.text(column), item2.text(column))
                            : QString::compare(item1.text(column), item2.text(column), Qt::CaseInsensitive);
        }};
    return access;
}

// An item that sorts by its view's comparison function.
class TListItem : public QTreeWidgetItem {
public:
    explicit TListItem(const QStringList& texts) : QTreeWidgetItem(texts) {}
    bool operator<(const QTreeWidgetItem& other) const override {
        auto* view = static_cast<TListViewXPSafe*>(treeWidget());
        // treeWidget() is null for a row that is not yet in a list, as makeRow returns it. Then,
        // or when no comparison is set, Qt's own text comparison decides.
        if (!view || !view->compare)
            return QTreeWidgetItem::operator<(other);
        // The view's compare and state are private; the friend declaration lets the row read them.
        return view->compare(*this, other, view->state) < 0;
    }
};

TListViewXPSafe::TListViewXPSafe(QWidget* parent)
    : QTreeWidget(parent),
      compare([](const QTreeWidgetItem& item1, const QTreeWidgetItem& item2, int sortState) {
          return compareListItems(item1, item2, sortState, sortAccess());
      }) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setFrameShape(QFrame::NoFrame);
    // Qt's sorting stays off so rows never reorder by themselves; the order changes only through
    // sortByState.
    setSortingEnabled(false);
    setMouseTracking(false);
    // Renaming starts with the platform's edit key or a click on an already selected row, and only
    // on rows whose flags include ItemIsEditable.
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    header()->setSectionsClickable(true);
    header()->setStretchLastSection(false);
    // A header click is only forwarded as columnClicked; the owner decides whether and how to
    // sort.
    connect(header(), &QHeaderView::sectionClicked, this, &TListViewXPSafe::columnClicked);
    connect(this, &QTreeWidget::itemChanged, this, &TListViewXPSafe::itemTextChanged);
}

void TListViewXPSafe::setColumns(const std::vector<TListColumn>& columns) {
    setColumnCount(static_cast<int>(columns.size()));
    QTreeWidgetItem* headerRow = headerItem();
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        const TListColumn& column = columns[static_cast<size_t>(i)];
        headerRow->setText(i, column.caption);
        headerRow->setTextAlignment(i, column.alignment | Qt::AlignVCenter);
        // Cleared explicitly so that a column set again without a picture loses the icon an
        // earlier call gave it.
        if (column.picture.isNull())
            headerRow->setData(i, Qt::DecorationRole, QVariant());
        else
            headerRow->setIcon(i, column.picture);
        header()->resizeSection(i, column.width);
    }
}

QTreeWidgetItem* TListViewXPSafe::makeRow(const QStringList& texts) const {
    auto* item = new TListItem(texts);
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    // Read when the row is made: a later setNamesEditable leaves the flags of existing rows as
    // they are, while startRename checks the current value.
    if (editable)
        flags |= Qt::ItemIsEditable;
    item->setFlags(flags);
    // Each cell copies its header's alignment, so setColumns has to run before rows are made.
    for (int i = 0; i < columnCount(); ++i)
        item->setTextAlignment(i, Qt::Alignment(QFlag(headerItem()->textAlignment(i))));
    item->setData(0, committedNameRole, texts.value(0));
    item->setToolTip(0, texts.value(0));
    return item;
}

QTreeWidgetItem* TListViewXPSafe::addRow(const QStringList& texts) {
    QTreeWidgetItem* item = makeRow(texts);
    addTopLevelItem(item);
    return item;
}

// Rows not made by makeRow are plain QTreeWidgetItems; they sort by Qt's comparison, not by the
// view's function.
void TListViewXPSafe::addRows(const QList<QTreeWidgetItem*>& items) {
    // One insertion: the view lays out its rows once, not once a row.
    addTopLevelItems(items);
}

QList<QTreeWidgetItem*> TListViewXPSafe::rows() const {
    QList<QTreeWidgetItem*> items;
    for (int i = 0; i < topLevelItemCount(); ++i)
        items.append(topLevelItem(i));
    return items;
}

void TListViewXPSafe::setSortState(int sortState) {
    state = sortState;
    showSortIndicator();
}

void TListViewXPSafe::showSortIndicator() {
    // Example: state -3 gives column 2 with a descending arrow. State 4 in a three-column list
    // gives column 3, which is out of range, so the arrow is hidden.
    const int column = (state < 0 ? -state : state) - 1;
    if (state == 0 || column >= columnCount()) {
        header()->setSortIndicatorShown(false);
        return;
    }
    header()->setSortIndicator(column, state > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
    header()->setSortIndicatorShown(true);
}

// The column and order passed to Qt carry no meaning: operator< applies the state itself, and
// ascending keeps the comparison's sign as it is.
void TListViewXPSafe::sortByState() {
    // The comparison decides every state, 0 included.
    if (topLevelItemCount() > 1)
        QTreeWidget::sortItems(0, Qt::AscendingOrder);
    // Qt's sort moved the arrow to the first column.
    showSortIndicator();
}

void TListViewXPSafe::startRename(QTreeWidgetItem* item) {
    if (!editable || !item)
        return;
    setCurrentItem(item);
    editItem(item, 0);
}

// itemChanged fires on every data change of a row. Changes to other columns, or ones that leave
// the name as stored, end here.
void TListViewXPSafe::itemTextChanged(QTreeWidgetItem* item, int column) {
    if (settingName || column != 0)
        return;
    const QString oldName = item->data(0, committedNameRole).toString();
    const QString newName = item->text(0);
    if (oldName == newName)
        return;
    // The row keeps the typed text until the handler calls acceptRename or revertRename; until
    // then the stored name is still the old one.
    emit edited(item, oldName, newName);
}

void TListViewXPSafe::revertRename(QTreeWidgetItem* item, const QString& oldName) {
    acceptRename(item, oldName);
}

void TListViewXPSafe::acceptRename(QTreeWidgetItem* item, const QString& newName) {
    // Raised because each setter emits itemChanged. Without it, setText would reach
    // itemTextChanged while the stored name is still the old one, and edited would fire again.
    settingName = true;
    item->setText(0, newName);
    item->setData(0, committedNameRole, newName);
    item->setToolTip(0, newName);
    settingName = false;
}
