/*
 * Drives TListViewXPSafe as the panes use it. setColumns builds the header, addRow appends rows,
 * and the sort state set by setSortState takes effect only when sortByState runs. Without a
 * comparison of its own, the list orders by the number stored under numberRole for states that
 * name no text column. Renames are reported through the edited signal with the old and the new
 * name.
 */
#include <QHeaderView>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <tuple>

#include "app/ListViewXPSafe.h"

namespace {

TEST(ListView, ColumnWithoutPictureCarriesNoDecoration) {
    TListViewXPSafe view;
    QPixmap picture(8, 8);
    picture.fill(Qt::red);
    view.setColumns({{"Name", 100}, {"Size", 60, Qt::AlignRight, QIcon(picture)}});
    EXPECT_FALSE(view.headerItem()->data(0, Qt::DecorationRole).isValid());
    EXPECT_FALSE(view.headerItem()->icon(1).isNull());
    EXPECT_EQ(view.header()->sectionSize(0), 100);
}

TEST(ListView, SortsBySignedStateAndKeepsTheSelection) {
    TListViewXPSafe view;
    view.setColumns({{"Name", 100}, {"Size", 60}});
    // Column |state| - 1 is compared as text, and a negative state negates the result.
    view.setCompareFunction([](const QTreeWidgetItem& a, const QTreeWidgetItem& b, int state) {
        const int column = std::abs(state) - 1;
        const int order = QString::compare(a.text(column), b.text(column));
        return state < 0 ? -order : order;
    });
    for (const char* name : {"b", "c", "a"})
        view.addRow({name, "1"});
    // Rows are still in insertion order b, c, a, so row 1 is "c". After both sorts it is still the
    // only selected item.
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

TEST(ListView, SortsByTheKeptNumberUnlessAColumnDecides) {
    // Until a list is given its own comparison it sorts as the audio and online panes do.
    TListViewXPSafe view;
    view.setColumns({{"Name", 100}, {"Type", 50}, {"Size", 60}});
    // The numbers are b 3000000000, C 7 and a 40. The third value goes only into numberRole.
    const std::tuple<const char*, const char*, qint64> items[] = {
        {"b", "WAV", 3000000000LL}, {"C", "mp3", 7}, {"a", "OGG", 40}};
    for (const auto& [name, type, number] : items)
        view.addRow({name, type, ""})->setData(0, TListViewXPSafe::numberRole, number);
    // State 1 compares names without regard to case (a, b, C). States ±2 compare the types OGG,
    // mp3 and WAV the same way. States ±3, 0 and 9 use the number: 7, 40, 3000000000 ascending
    // gives "Cab", and descending gives "baC".
    const std::vector<std::pair<int, std::string>> cases = {
        {1, "abC"}, {0, "Cab"},  {-1, "Cba"}, {9, "Cab"},  {-2, "baC"},
        {2, "Cab"}, {-3, "baC"}, {3, "Cab"},  {-3, "baC"}, {0, "Cab"},
    };
    for (const auto& [state, order] : cases) {
        view.setSortState(state);
        view.sortByState();
        QString names;
        for (const QTreeWidgetItem* item : view.rows())
            names += item->text(0);
        EXPECT_EQ(names.toStdString(), order) << "sort state " << state;
    }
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
    // The revert restores "Song" without emitting edited again.
    view.revertRename(item, "Song");
    EXPECT_EQ(item->text(0), "Song");
    EXPECT_EQ(edited.count(), 1);
}

} // namespace
