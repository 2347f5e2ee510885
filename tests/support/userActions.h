#pragma once
// What a window test may do: only what a user can. An action or button is used only when it is
// visible and enabled (a menu's entry as the menu shows it on opening); a modal dialog is
// answered only once it is up, and the test fails when it never came or never closed.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace userActions {

inline std::string nameOf(const QObject* object) {
    return object->objectName().toStdString();
}

// A widget the user can see: visible itself, or, while its window is not shown, visible once
// it is.
inline bool isShown(const QWidget* widget) {
    return widget->window()->isVisible() ? widget->isVisible() : widget->isVisibleTo(widget->window());
}

} // namespace userActions

// Opens each menu that holds the action (so the menu recomputes its entries), then triggers
// the action when the user could: false, with a test failure, otherwise.
[[nodiscard]] inline bool triggerAction(QAction* action) {
    if (!action) {
        ADD_FAILURE() << "no such action";
        return false;
    }
    for (QObject* holder : action->associatedObjects()) {
        auto* menu = qobject_cast<QMenu*>(holder);
        if (!menu) {
            continue;
        }
        const QAction* opener = menu->menuAction();
        if (!opener->isVisible() || !opener->isEnabled()) {
            ADD_FAILURE() << "the menu " << userActions::nameOf(menu) << " of " << userActions::nameOf(action)
                          << " cannot be opened";
            return false;
        }
        emit menu->aboutToShow();
    }
    if (!action->isVisible() || !action->isEnabled()) {
        ADD_FAILURE() << userActions::nameOf(action) << " is " << (action->isVisible() ? "" : "hidden ")
                      << (action->isEnabled() ? "" : "disabled");
        return false;
    }
    action->trigger();
    return true;
}

// Clicks the button when the user could: false, with a test failure, otherwise.
[[nodiscard]] inline bool clickButton(QAbstractButton* button) {
    if (!button) {
        ADD_FAILURE() << "no such button";
        return false;
    }
    if (!userActions::isShown(button) || !button->isEnabled()) {
        ADD_FAILURE() << userActions::nameOf(button) << " is "
                      << (userActions::isShown(button) ? "" : "hidden ")
                      << (button->isEnabled() ? "" : "disabled");
        return false;
    }
    button->click();
    return true;
}

// Answers the modal dialog of that objectName once it is the active modal window. Create it
// before the step that opens the dialog; after that step, the dialog must have come and gone:
// the destructor fails the test otherwise (answered() tells it earlier). A dialog that the
// answer leaves open is rejected after `closeWaitMs`, so a faulty test fails instead of hanging.
class ModalDialogAnswer {
public:
    ModalDialogAnswer(QString dialogName, std::function<void(QDialog*)> answer, int closeWaitMs = 5000)
        : name(std::move(dialogName)), answerDialog(std::move(answer)), closeWait(closeWaitMs) {
        QObject::connect(&poll, &QTimer::timeout, [this] { check(); });
        poll.start(2);
    }
    ~ModalDialogAnswer() {
        if (!checked) {
            EXPECT_TRUE(answered()) << report();
        }
    }
    ModalDialogAnswer(const ModalDialogAnswer&) = delete;
    ModalDialogAnswer& operator=(const ModalDialogAnswer&) = delete;

    bool reached() const { return ran; }
    // The dialog came, was answered and is closed.
    bool answered() {
        checked = true;
        return ran && !leftOpen && (!dialog || !dialog->isVisible());
    }
    std::string report() const {
        if (!ran)
            return "the dialog " + name.toStdString() + " never came";
        if (leftOpen)
            return "the dialog " + name.toStdString() + " stayed open after its answer";
        return "the dialog " + name.toStdString() + " is still open";
    }

private:
    void check() {
        if (!ran) {
            auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!modal || modal->objectName() != name)
                return;
            ran = true;
            dialog = modal;
            sinceAnswer.start();
            answerDialog(modal);
            return;
        }
        if (!dialog || !dialog->isVisible()) {
            poll.stop();
        } else if (sinceAnswer.elapsed() > closeWait) {
            leftOpen = true;
            poll.stop();
            dialog->reject();
        }
    }

    QString name;
    std::function<void(QDialog*)> answerDialog;
    int closeWait;
    QTimer poll;
    QPointer<QDialog> dialog;
    QElapsedTimer sinceAnswer;
    bool ran = false;
    bool leftOpen = false;
    bool checked = false;
};

// `const auto answer = answerModalDialog("aboutForm", [](QDialog* box) { ... });` then the step
// that opens the dialog, then `EXPECT_TRUE(answer->answered()) << answer->report();`.
[[nodiscard]] inline std::unique_ptr<ModalDialogAnswer>
answerModalDialog(const QString& dialogName, std::function<void(QDialog*)> answer) {
    return std::make_unique<ModalDialogAnswer>(dialogName, std::move(answer));
}
