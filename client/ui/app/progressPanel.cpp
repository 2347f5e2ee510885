/*
 * Builds the transfer dialogs' progress bar in its own panel owned by `dialog`, and hands the bar
 * back through `progressBar` so the caller can move it.
 */
#include "app/progressPanel.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QWidget>

QWidget* makeProgressPanel(QWidget* dialog, QProgressBar*& progressBar) {
    auto* progressPanel = new QWidget(dialog);
    progressPanel->setObjectName("progressPanel");
    progressBar = new QProgressBar(progressPanel);
    progressBar->setObjectName("progressBar");
    // A caller reporting half a transfer sets 500.
    progressBar->setRange(0, 1000);
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    auto* progressLayout = new QHBoxLayout(progressPanel);
    // No margins, so the bar fills the whole panel.
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->addWidget(progressBar);
    return progressPanel;
}
