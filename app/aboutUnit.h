#pragma once
// The about box, also shown for a few seconds as the splash screen at start.

#include <QDialog>

class QLabel;
class QTimer;

class TaboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TaboutForm(QWidget* owner);

    // Starts the close timer when autoCloseMs > 0, then shows the box modally.
    int popup(int autoCloseMs);
    QTimer* closeTimer() const { return timer; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void wwwLabelClick();
    QLabel* wwwLabel = nullptr;
    QTimer* timer = nullptr;
};

// The service's web address without a scheme, as shown on the about box.
QString serviceWebAddress();
