#pragma once
// The progress bar of the transfer dialogs, alone in a panel: 0 to 1000, no text.

class QProgressBar;
class QWidget;

QWidget* makeProgressPanel(QWidget* dialog, QProgressBar*& progressBar);
