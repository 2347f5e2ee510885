/*
 * Watches a list's viewport for drag and drop events. Each drag enter, drag move and drop is
 * checked by wanted, which asks the accepting callback first and then looks for a local file whose
 * name isListedFileName takes as MIDI. The filter object is a child of the list and is destroyed
 * with it.
 */
#include "app/fileDropTarget.h"

#include <QAbstractScrollArea>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <filesystem>

#include "app/localFileNames.h"

TFileDropTarget::TFileDropTarget(QAbstractScrollArea* list, std::function<bool()> acceptingDrops,
                                 TDropHandler droppedFiles)
    : QObject(list), accepting(std::move(acceptingDrops)), dropped(std::move(droppedFiles)) {
    // Drops reach the viewport, not the list itself.
    list->viewport()->setAcceptDrops(true);
    list->viewport()->installEventFilter(this);
}

std::vector<std::string> TFileDropTarget::localFilePaths(const QMimeData* data) {
    std::vector<std::string> paths;
    if (!data || !data->hasUrls())
        return paths;
    // URLs that are not local files, such as web links, are skipped.
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    }
    return paths;
}

bool TFileDropTarget::wanted(const QMimeData* data) const {
    if (!accepting())
        return false;
    for (const std::string& path : localFilePaths(data)) {
        if (isListedFileName(std::filesystem::path(path).filename().string(), TLocalPaneKind::midi))
            return true;
    }
    return false;
}

bool TFileDropTarget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // The cast is valid for both types, since QDragEnterEvent derives from QDragMoveEvent.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (wanted(drag->mimeData())) {
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        // True in both branches, so the viewport's own drag handling never sees these events.
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!wanted(drop->mimeData())) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // Taken before the handler runs: a dialog it opens may outlive the drag's data.
        const std::vector<std::string> paths = localFilePaths(drop->mimeData());
        // Every local path in the drop goes to the handler, including any that are not MIDI files.
        dropped(paths);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}
