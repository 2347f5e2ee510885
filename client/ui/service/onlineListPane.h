#pragma once
// The work behind one online pane (the MIDI or the audio files the service holds): filling it
// from its cache file, fetching the list from the service into the cache, deleting the selected
// items on the service, the buttons and Ctrl+R. Sorting and the pop-up menu's enabling are the
// pane's own.
//
//   auto* online = new TOnlineListPane(shared, filePane, TOnlineListKind::midi, window);
//   filePane->setHandlers(online->handlers());

#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "app/filePane.h"
#include "service/onlinePaneRules.h"

struct TSharedState;
class QTreeWidgetItem;

class TOnlineListPane : public QObject {
    Q_OBJECT
public:
    // Kept with each item in column 0 besides the number (TListViewXPSafe::numberRole): the
    // listed file name "name.TYP" as the service wrote it (QByteArray).
    static constexpr int fileNameRole = Qt::UserRole + 2;

    // Owned by `pane`; boxes open over `window`.
    TOnlineListPane(TSharedState& shared, TFilePane* pane, TOnlineListKind kind, QWidget* window);

    // The pane's handlers: refresh, delete, Ctrl+R, selection changes; `action` is the audio
    // pane's download.
    TFilePaneHandlers handlers(std::function<void()> action = {});

    // Fills the pane from the cache file; with `keepSelection` the items selected before are
    // selected again where they are still listed.
    void show(bool keepSelection);
    // Fetches the list from the service, rewrites the cache file and shows it. A failure is
    // reported and leaves pane and cache as they were.
    void refresh(bool keepSelection);
    // The same without a box: false when the list could not be had (pane and cache unchanged).
    bool refreshQuietly(bool keepSelection);
    // "name.TYP" of every listed item, in list order.
    std::vector<std::string> listedFileNames() const;
    // Selects exactly the items of these names.
    void selectFileNames(const std::vector<std::string>& fileNames);
    // Deletes the selected items on the service one by one, in list order, then refreshes.
    void deleteSelected();
    void updateButtons();
    // Ctrl+R refreshes when the account is complete; true when the key was used.
    bool keyDown(int key, Qt::KeyboardModifiers modifiers);

    // The selected items in list order, as they were listed.
    std::vector<TOnlineListItem> selectedItems() const;
    // "name.TYP" of each selected item, in list order.
    std::vector<std::string> selectedFileNames() const;

    TFilePane* const pane;
    const TOnlineListKind kind;

private:
    void showFetchedList(const std::string& body, bool keepSelection);
    TOnlineListItem itemOf(const QTreeWidgetItem& row) const;
    void fill(const TOnlineList& list, const std::vector<std::string>& rememberedNames);
    // False when the loop must end; `refreshAfterwards` then says whether to refresh.
    bool deleteItem(const TOnlineListItem& item, bool& refreshAfterwards);

    TSharedState& shared;
    QWidget* window;
};
