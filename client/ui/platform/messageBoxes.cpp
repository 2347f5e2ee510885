/*
 * Routes every message box through showMessage. It builds a request titled by its kind and passes
 * it to the installed handler if there is one, otherwise to a real QMessageBox. showRealBox maps
 * the kind to an icon and the button set to Qt buttons. It then maps Qt's result back to a
 * MessageAnswer, with a result that names no Yes, No or Abort decided by the button set.
 */
#include "platform/messageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

namespace platform {
namespace {

MessageBoxHandler& installedHandler() {
    // A function-local static, empty until setMessageBoxHandler fills it, and constructed on first
    // use whatever the order of static initialisation.
    static MessageBoxHandler handler;
    return handler;
}

std::string titleOf(MessageKind kind) {
    switch (kind) {
    case MessageKind::Error:
        return "Error";
    case MessageKind::Information:
        return "Information";
    case MessageKind::Confirmation:
        return "Confirm";
    case MessageKind::Warning:
        return "Warning";
    }
    // Reached only by a value outside the four kinds.
    return "Error";
}

MessageAnswer showRealBox(const MessageRequest& request, QWidget* parent) {
    QMessageBox::Icon icon = QMessageBox::Critical;
    if (request.kind == MessageKind::Information)
        icon = QMessageBox::Information;
    else if (request.kind == MessageKind::Confirmation)
        icon = QMessageBox::Question;
    else if (request.kind == MessageKind::Warning)
        icon = QMessageBox::Warning;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (request.buttons == MessageButtons::YesNo)
        buttons = QMessageBox::Yes | QMessageBox::No;
    else if (request.buttons == MessageButtons::OkAbort)
        buttons = QMessageBox::Ok | QMessageBox::Abort;
    else if (request.buttons == MessageButtons::YesNoAbort)
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Abort;
    // A box with no parent is placed over the window the user is working in.
    if (!parent)
        parent = QApplication::activeWindow();
    QMessageBox box(icon, QString::fromStdString(request.title), QString::fromStdString(request.text),
                    buttons, parent);
    box.setObjectName("messageBox");
    // exec blocks in a local event loop until the box is answered or closed.
    switch (box.exec()) {
    case QMessageBox::Yes:
        return MessageAnswer::Yes;
    case QMessageBox::No:
        return MessageAnswer::No;
    case QMessageBox::Abort:
        return MessageAnswer::Abort;
    default:
        // The close box of a Yes/No box means No; of a box that offers Abort, Abort.
        if (request.buttons == MessageButtons::YesNo)
            return MessageAnswer::No;
        // Example: Ok pressed in an Ok or OkAbort box lands here and gives Ok.
        return request.buttons == MessageButtons::YesNoAbort ? MessageAnswer::Abort : MessageAnswer::Ok;
    }
}

} // namespace

void setMessageBoxHandler(MessageBoxHandler handler) {
    installedHandler() = std::move(handler);
}

MessageAnswer showMessage(MessageKind kind, const std::string& text, MessageButtons buttons,
                          QWidget* parent) {
    const MessageRequest request{kind, titleOf(kind), text, buttons};
    // With a handler installed, no box appears and the parent is not used.
    if (installedHandler())
        return installedHandler()(request);
    return showRealBox(request, parent);
}

MessageAnswer showError(const std::string& text, MessageButtons buttons, QWidget* parent) {
    return showMessage(MessageKind::Error, text, buttons, parent);
}

void showInformation(const std::string& text, QWidget* parent) {
    showMessage(MessageKind::Information, text, MessageButtons::Ok, parent);
}

void showWarning(const std::string& text, QWidget* parent) {
    showMessage(MessageKind::Warning, text, MessageButtons::Ok, parent);
}

bool confirm(const std::string& text, QWidget* parent) {
    // Any answer other than Yes, including a closed box, counts as no.
    return showMessage(MessageKind::Confirmation, text, MessageButtons::YesNo, parent) == MessageAnswer::Yes;
}

} // namespace platform
