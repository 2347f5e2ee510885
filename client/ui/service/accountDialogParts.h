#pragma once
// What the three account dialogs (sign-up, confirmation, new password) have in common: a
// small fixed frame with only a close box, one labelled edit field, a wide button that Enter
// does not press, and the field's text as the requests send it.

#include <QString>
#include <string>

class QBoxLayout;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;

// Names and titles the dialog, gives it its client size and a layout of rows.
QBoxLayout* setUpAccountDialog(QDialog* dialog, const QString& name, const QString& caption, int clientWidth,
                               int clientHeight);
// A row of a caption and an edit field.
QLineEdit* addLabelledEdit(QDialog* dialog, QBoxLayout* rows, const QString& labelName,
                           const QString& labelText, const QString& editName, QLabel** label);
QLabel* addExplanation(QDialog* dialog, QBoxLayout* rows, const QString& name, const QString& text);
// Initially disabled.
QPushButton* addWideButton(QDialog* dialog, QBoxLayout* rows, const QString& name, const QString& caption);

// The field's text as UTF-8 bytes without blanks and control characters at its ends.
std::string trimmedFieldText(const QLineEdit* edit);
