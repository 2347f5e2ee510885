/*
 * RAII cursor: the constructor pushes the wait cursor onto Qt's override stack, and the destructor
 * pops it.
 */
#include "platform/hourglassCursor.h"

#include <QApplication>
#include <QCursor>

namespace platform {

HourglassCursor::HourglassCursor() {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

HourglassCursor::~HourglassCursor() {
    QApplication::restoreOverrideCursor();
}

} // namespace platform
