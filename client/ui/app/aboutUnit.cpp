/*
 * Builds a fixed-size dialog whose sunken panel shows the splash drawing, with the web address as
 * a link in its corner. popup can arm a single-shot timer connected to accept, then runs the
 * dialog modally. A key that types a character, Escape or Enter also accepts it, and a click on
 * the link opens the address through the platform shell.
 */
#include "app/aboutUnit.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>
#include <QTimer>

#include "platform/shell.h"

namespace {

// The drawing is scaled to fill the whole pixmap; the white fill shows through wherever it is
// transparent.
QPixmap splashPicture(QSize size) {
    QPixmap picture(size);
    picture.fill(Qt::white);
    QSvgRenderer renderer(QStringLiteral(":/quarvel/splash.svg"));
    QPainter painter(&picture);
    renderer.render(&painter);
    return picture;
}

} // namespace

TaboutForm::TaboutForm(QWidget* owner, const std::string& webSiteAddress)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName("aboutForm");
    setWindowTitle("About Quarvel (TM)");
    setFixedSize(423, 146);

    auto* bmpPanel = new QFrame(this);
    bmpPanel->setObjectName("bmpPanel");
    bmpPanel->setFrameShape(QFrame::Panel);
    bmpPanel->setFrameShadow(QFrame::Sunken);
    bmpPanel->setLineWidth(1);
    bmpPanel->setGeometry(2, 4, 419, 139);

    auto* splashImage = new QLabel(bmpPanel);
    splashImage->setObjectName("splashImage");
    splashImage->setGeometry(1, 1, 417, 137);
    splashImage->setPixmap(splashPicture(QSize(417, 137)));

    wwwLabel = new QLabel(bmpPanel);
    wwwLabel->setObjectName("wwwLabel");
    wwwLabel->setText(QString::fromStdString(webSiteAddress));
    wwwLabel->setStyleSheet("QLabel { color: blue; background: transparent; text-decoration: underline; }");
    wwwLabel->setCursor(Qt::PointingHandCursor);
    wwwLabel->adjustSize();
    wwwLabel->move(4, 4);
    // QLabel has no click signal, so the label's mouse releases are caught in eventFilter.
    wwwLabel->installEventFilter(this);

    // Set to five seconds but not started here; popup starts it only for a positive autoCloseMs
    // and replaces the interval first.
    timer = new QTimer(this);
    timer->setObjectName("closeTimer");
    timer->setSingleShot(true);
    timer->setInterval(5000);
    connect(timer, &QTimer::timeout, this, &QDialog::accept);
}

int TaboutForm::popup(int autoCloseMs) {
    if (autoCloseMs > 0) {
        timer->setInterval(autoCloseMs);
        timer->start();
    }
    return exec();
}

void TaboutForm::keyPressEvent(QKeyEvent* event) {
    // Any key that types a character closes the box, Enter and Escape included.
    if (!event->text().isEmpty() || event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter) {
        // accept even for Escape, where QDialog would reject, so exec returns Accepted whichever
        // key closes the box.
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TaboutForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == wwwLabel && event->type() == QEvent::MouseButtonRelease) {
        wwwLabelClick();
        // Consumed, so the label does nothing else with the release.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TaboutForm::wwwLabelClick() {
    // The label shows the address without a scheme, so one is added before opening it.
    platform::shell().open("http://" + wwwLabel->text().toStdString());
}
