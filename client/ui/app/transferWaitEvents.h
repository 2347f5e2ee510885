#pragma once
// The window system's events while the main session waits for a transfer: Escape pressed in
// the window that waits aborts the transfer (a dialog with an Abort or Stop button, or the
// main window with its busy cursor), so a hung service never holds the user for the whole
// time-out. A box, menu or list that opens during the wait keeps its own Escape.
//
//   TTransferWaitEvents waitEvents(shared.net, window);
//   shared.net.processMessages = [&] { waitEvents.processMessages(); };

#include <QObject>
#include <QPointer>
#include <QWidget>

class TNet;

class TTransferWaitEvents : public QObject {
public:
    // Watches the application's key presses from now on; aborts `net`'s transfers.
    TTransferWaitEvents(TNet& net, QObject* parent);
    ~TTransferWaitEvents() override;

    // One pass of the transfer wait: the pending events, a few milliseconds at most.
    void processMessages();
    // True while a transfer of the session waits (events are then handled from inside it).
    bool isWaiting() const { return waiting; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TNet& net;
    bool waiting = false;
    // The modal window that was in front when the innermost wait began (none: the main window).
    QPointer<QWidget> waitingWindow;
};
