#pragma once
// Lets a list take MIDI files dragged from a file manager: the drag is accepted when it
// carries at least one local MIDI file and `accepting` allows it; a drop hands the paths of
// the local files it carries to `dropped`.

#include <QObject>
#include <functional>
#include <string>
#include <vector>

class QAbstractScrollArea;
class QMimeData;

class TFileDropTarget : public QObject {
public:
    using TDropHandler = std::function<void(const std::vector<std::string>& paths)>;
    TFileDropTarget(QAbstractScrollArea* list, std::function<bool()> accepting, TDropHandler dropped);

    // The local files a drag carries, in its order.
    static std::vector<std::string> localFilePaths(const QMimeData* data);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool wanted(const QMimeData* data) const;

    std::function<bool()> accepting;
    TDropHandler dropped;
};
