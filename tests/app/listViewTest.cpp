/*
 * Tests TListViewXPSafe through its public calls only. setColumns builds the header, addRow
 * appends rows, and setSortState followed by sortByState reorders the rows through the comparison
 * given to setCompareFunction. A committed text change on an editable row is reported by the
 * edited signal. Each test builds its own view, so no state carries from one test to the next.
 */
#include <QHeaderView>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/ListViewXPSafe.h"

namespace {

TEST(ListView, ColumnWithoutPictureCarriesNoDecoration) {
    TListViewXPSafe view;
    QPixmap picture(8, 8);
    picture.fill(Qt::red);
    view.setColumns({{"Name", 100}, {"Size", 60, Qt::AlignRight, QIcon(picture)}});
    // A column given no picture must leave DecorationRole unset rather than hold an empty icon,
    // while column 1 carries the red pixmap.
    EXPECT_FALSE(view.headerItem()->data(0, Qt::DecorationRole).isValid());
    EXPECT_FALSE(view.headerItem()->icon(1).isNull());
    EXPECT_EQ(view.header()->sectionSize(0), 100);
}

TEST(ListView, SortsBySignedStateAndKeepsTheSelection) {
    TListViewXPSafe view;
    view.setColumns({{"Name", 100}, {"Size", 60}});
    // The comparison reads the state as a signed one-based column. State 1 compares column 0
    // ascending, and state -1 compares the same column with the result negated.
    view.setCompareFunction([](const QTreeWidgetItem& a, const QTreeWidgetItem& b, int state) {
        const int column = std::abs(state) - 1;
        const int order = QString::compare(a.text(column), b.text(column));
        return state < 0 ? -order : order;
    });
    for (const char* name : {"b", "c", "a"})
        view.addRow({name, "1"});
    // Rows keep insertion order b, c, a until sorted, so row 1 is "c". The later checks show that
    // the selection stays with the item and not with its position.
    view.topLevelItem(1)->setSelected(true); // "c"
    view.setSortState(1);
    view.sortByState();
    EXPECT_EQ(view.topLevelItem(0)->text(0), "a");
    EXPECT_EQ(view.topLevelItem(2)->text(0), "c");
    view.setSortState(-1);
    view.sortByState();
    EXPECT_EQ(view.topLevelItem(0)->text(0), "c");
    ASSERT_EQ(view.selectedItems().size(), 1);
    EXPECT_EQ(view.selectedItems()[0]->text(0), "c");
}

TEST(ListView, RenameReportsOldAndNewNameOnce) {
    TListViewXPSafe view;
    view.setColumns({{"Name", 100}});
    view.setNamesEditable(true);
    QTreeWidgetItem* item = view.addRow({"Song"});
    EXPECT_TRUE(item->flags() & Qt::ItemIsEditable);
    QSignalSpy edited(&view, &TListViewXPSafe::edited);
    item->setText(0, "Tune");
    ASSERT_EQ(edited.count(), 1);
    EXPECT_EQ(edited[0][1].toString(), "Song");
    EXPECT_EQ(edited[0][2].toString(), "Tune");
    // revertRename puts the old text back without a second edited signal, so the count stays at
    // one.
    view.revertRename(item, "Song");
    EXPECT_EQ(item->text(0), "Song");
    EXPECT_EQ(edited.count(), 1);
}

} // namespace
