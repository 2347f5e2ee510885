#pragma once
// The about box, also shown for a few seconds as the splash screen at start.

#include <QDialog>
#include <string>

class QLabel;
class QTimer;

class TaboutForm : public QDialog {
    Q_OBJECT
public:
    // `webSiteAddress` is the service's web address without a scheme, as the link shows it.
    TaboutForm(QWidget* owner, const std::string& webSiteAddress);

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
