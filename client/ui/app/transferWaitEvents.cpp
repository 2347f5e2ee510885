#include "app/transferWaitEvents.h"

#include <QApplication>
#include <QKeyEvent>

#include "net/netUnit.h"

TTransferWaitEvents::TTransferWaitEvents(TNet& session, QObject* parent) : QObject(parent), net(session) {
    qApp->installEventFilter(this);
}

TTransferWaitEvents::~TTransferWaitEvents() {
    qApp->removeEventFilter(this);
}

void TTransferWaitEvents::processMessages() {
    // A handler run from here may start a transfer of its own: its wait nests in this one.
    const bool outerWaiting = waiting;
    const QPointer<QWidget> outerWindow = waitingWindow;
    waiting = true;
    waitingWindow = QApplication::activeModalWidget();
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    waiting = outerWaiting;
    waitingWindow = outerWindow;
}

bool TTransferWaitEvents::eventFilter(QObject* watched, QEvent* event) {
    // An open menu or drop-down list keeps its Escape too: it closes it.
    if (waiting && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !QApplication::activePopupWidget() &&
        QApplication::activeModalWidget() == waitingWindow.data()) {
        net.abort();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
