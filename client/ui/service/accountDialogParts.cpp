#include "service/accountDialogParts.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "text/trimming.h"

QBoxLayout* setUpAccountDialog(QDialog* dialog, const QString& name, const QString& caption, int clientWidth,
                               int clientHeight) {
    dialog->setObjectName(name);
    dialog->setWindowTitle(caption);
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint);
    dialog->setModal(true);
    auto* rows = new QVBoxLayout(dialog);
    rows->setContentsMargins(8, 6, 8, 6);
    rows->setSpacing(4);
    // Never smaller than its contents: with larger fonts than the described size was made for,
    // the dialog grows instead of clipping its texts.
    rows->setSizeConstraint(QLayout::SetMinimumSize);
    dialog->resize(clientWidth, clientHeight);
    return rows;
}

QLineEdit* addLabelledEdit(QDialog* dialog, QBoxLayout* rows, const QString& labelName,
                           const QString& labelText, const QString& editName, QLabel** label) {
    auto* row = new QHBoxLayout;
    *label = new QLabel(labelText, dialog);
    (*label)->setObjectName(labelName);
    auto* edit = new QLineEdit(dialog);
    edit->setObjectName(editName);
    (*label)->setBuddy(edit);
    row->addWidget(*label);
    row->addWidget(edit, 1);
    rows->addLayout(row);
    return edit;
}

QLabel* addExplanation(QDialog* dialog, QBoxLayout* rows, const QString& name, const QString& text) {
    auto* label = new QLabel(text, dialog);
    label->setObjectName(name);
    // Each explanation is one line of the dialog; the dialog grows to fit it rather than
    // folding it over the next one.
    label->setWordWrap(false);
    rows->addWidget(label);
    return label;
}

QPushButton* addWideButton(QDialog* dialog, QBoxLayout* rows, const QString& name, const QString& caption) {
    auto* button = new QPushButton(caption, dialog);
    button->setObjectName(name);
    // Enter in the field presses the button, once it is enabled.
    button->setDefault(true);
    button->setEnabled(false);
    rows->addWidget(button);
    return button;
}

std::string trimmedFieldText(const QLineEdit* edit) {
    return trimControls(edit->text().toUtf8().toStdString());
}
