/*
 * A modal dialog for a MIDI upload order. The user picks a target audio format in the combo box
 * and a quality preset row in the list; the format fills the list with its presets. The caller
 * fills fileList, playSeconds, fieldList and announcedFees and then calls execute(). execute()
 * shows the fee, restores the size, column widths, format and preset from the settings file, runs
 * the dialog and saves them again. Submit posts each file in turn with fieldList plus the chosen
 * parameters and the file's name, stops at the first failure and closes the dialog. acceptedFiles
 * and uploaded report how far it got.
 */
#include "order/uploadUnit.h"

#include <algorithm>

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include "app/ListViewXPSafe.h"
#include "app/progressPanel.h"
#include "app/sharedState.h"
#include "formats/formatCatalogue.h"
#include "net/connectionAdvice.h"
#include "net/lentNetEvents.h"
#include "order/orderFee.h"
#include "platform/hourglassCursor.h"
#include "platform/messageBoxes.h"
#include "protocol/protocolNames.h"
#include "service/serverSupportUnit.h"
#include "service/serviceExchange.h"
#include "service/userTextFormats.h"
#include "storage/portableIniFiles.h"

namespace {

// Shown whenever no preset row is selected, because only a selected row enables Submit.
const std::string choosePresetHint = "Choose a quality preset in the list to submit the files.";

// The explicit length keeps any zero byte from cutting the text short, and the bytes are read as
// UTF-8.
QString qtText(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string plainText(const QString& text) {
    // UTF-8 keeps non-ASCII text as it is on the way back to std::string.
    return text.toUtf8().toStdString();
}

TFormatPreset presetOfRow(const QTreeWidgetItem& item) {
    // The five columns are read in the order setColumns gives them: bit rate, Hz, channels, VBR
    // and quality.
    return {plainText(item.text(0)), plainText(item.text(1)), plainText(item.text(2)),
            plainText(item.text(3)), plainText(item.text(4))};
}

// Compares one text of two option rows: bit rates and rates padded so that they sort by value.
int compareOptionItems(const QTreeWidgetItem& item1, const QTreeWidgetItem& item2, int sortState) {
    // sortState holds column plus one, made negative for a descending sort; optionSortKey turns it
    // into the column, the pad width and whether to collate.
    const TOptionSortKey key = optionSortKey(sortState);
    auto text = [&key](const QTreeWidgetItem& item) {
        // Padding to one width makes a shorter number compare before a longer one, so 96 sorts
        // before 128 and not after it as plain text would.
        return qtText(padLeft(plainText(item.text(key.column)), std::size_t(key.padWidth)));
    };
    // A negative state swaps the two rows, which reverses the order without a separate descending
    // branch.
    const QTreeWidgetItem& first = sortState < 0 ? item2 : item1;
    const QTreeWidgetItem& second = sortState < 0 ? item1 : item2;
    if (key.collated)
        return TListViewXPSafe::sortAccess().compareTexts(first, second, key.column, true);
    return QString::compare(text(first), text(second), Qt::CaseInsensitive);
}

} // namespace

TuploadForm::TuploadForm(QWidget* parent, TSharedState& shared, std::function<void()> refreshOnlineMidiPane)
    : QDialog(parent), net(shared.net), shared(shared),
      refreshOnlineMidiPane(std::move(refreshOnlineMidiPane)) {
    setObjectName("uploadForm");
    setWindowTitle("Upload MIDI");
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);
    buildControls();
    resize(529, 300);
    // These must be reset before execute() and showEvent read them.
    playSeconds = 0;
    uploaded = false;
    acceptedFiles = 0;
    activated = false;
    {
        // With the signal blocked, the explicit call below fills the preset list exactly once,
        // whether or not the index actually changes.
        const QSignalBlocker blocker(fileFormatComboBox);
        fileFormatComboBox->setCurrentIndex(0);
    }
    fileFormatComboBoxChange();
}

TuploadForm::~TuploadForm() = default;

void TuploadForm::buildControls() {
    fileFormatStaticText = new QLabel("Target audio file format:", this);
    fileFormatStaticText->setObjectName("fileFormatStaticText");
    fileFormatComboBox = new QComboBox(this);
    fileFormatComboBox->setObjectName("fileFormatComboBox");
    // The combo's index follows formatEntries, and formatPresets and the settings file both rely
    // on that index.
    for (const TFormatEntry& entry : formatEntries())
        fileFormatComboBox->addItem(qtText(entry.text));
    fileFormatStaticText->setBuddy(fileFormatComboBox);

    optionsListView = new TListViewXPSafe(this);
    optionsListView->setObjectName("optionsListView");
    optionsListView->setColumns({{"Bitrate (kbps)", 80, Qt::AlignLeft},
                                 {"Hz", 50, Qt::AlignRight},
                                 {"Channels", 60, Qt::AlignHCenter},
                                 {"VBR", 40, Qt::AlignHCenter},
                                 {"Quality", 279, Qt::AlignLeft}});
    optionsListView->setSelectionMode(QAbstractItemView::SingleSelection);
    optionsListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    optionsListView->setFrameShape(QFrame::StyledPanel);
    // Sorting goes through compareOptionItems, which works from the state that
    // optionsListViewColumnClick keeps.
    optionsListView->setCompareFunction(&compareOptionItems);
    // The quality column takes the width the others leave, so the list never scrolls sideways
    // (a click on a quality would otherwise push the bit rates out of sight). Each header
    // stays readable whatever the font.
    QHeaderView* header = optionsListView->header();
    // Every column except the last is widened to at least its header's size hint.
    for (int column = 0; column + 1 < header->count(); ++column)
        header->resizeSection(column, std::max(header->sectionSize(column), header->sectionSizeHint(column)));
    header->setSectionResizeMode(header->count() - 1, QHeaderView::Stretch);
    optionsListView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    sizeStaticText = new QLabel("Approximate target size (kB):", this);
    sizeStaticText->setObjectName("sizeStaticText");
    estimateStaticText = new QLabel(this);
    estimateStaticText->setObjectName("estimateStaticText");
    estimateStaticText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    estimateStaticText->setMinimumWidth(80);
    feeStaticText = new QLabel(this);
    feeStaticText->setObjectName("feeStaticText");
    feeStaticText->setToolTip("What the service charges for uploading these files (Funds > Fees shows its "
                              "fees); downloading the audio is charged apart");
    presetHintStaticText = new QLabel(qtText(choosePresetHint), this);
    presetHintStaticText->setObjectName("presetHintStaticText");
    // The line keeps its room when it is empty, so the dialog does not jump.
    presetHintStaticText->setMinimumHeight(presetHintStaticText->sizeHint().height());
    uploadBtn = new QPushButton("&Submit", this);
    uploadBtn->setObjectName("uploadBtn");
    // Submit starts disabled and is enabled by optionsListViewSelectItem once a preset is
    // selected.
    uploadBtn->setEnabled(false);
    uploadBtn->setAutoDefault(false);
    uploadBtn->setToolTip("Sends the files with the chosen preset");

    progressPanel = makeProgressPanel(this, progressBar);
    abortBtn = new QPushButton(style()->standardIcon(QStyle::SP_BrowserStop), "&Abort", this);
    abortBtn->setObjectName("abortBtn");
    abortBtn->setEnabled(false);
    abortBtn->setAutoDefault(false);

    auto* formatRow = new QHBoxLayout;
    formatRow->addWidget(fileFormatStaticText);
    formatRow->addWidget(fileFormatComboBox, 1);
    auto* estimateRow = new QHBoxLayout;
    estimateRow->addWidget(sizeStaticText);
    estimateRow->addWidget(estimateStaticText);
    estimateRow->addSpacing(16);
    estimateRow->addWidget(feeStaticText);
    estimateRow->addStretch(1);
    estimateRow->addWidget(uploadBtn);
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(progressPanel, 1);
    progressRow->addWidget(abortBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(formatRow);
    layout->addWidget(optionsListView, 1);
    layout->addWidget(presetHintStaticText);
    layout->addLayout(estimateRow);
    layout->addLayout(progressRow);

    connect(fileFormatComboBox, &QComboBox::currentIndexChanged, this,
            [this] { fileFormatComboBoxChange(); });
    connect(optionsListView, &TListViewXPSafe::columnClicked, this,
            [this](int column) { optionsListViewColumnClick(column); });
    connect(optionsListView, &QTreeWidget::itemSelectionChanged, this,
            [this] { optionsListViewSelectItem(); });
    connect(uploadBtn, &QPushButton::clicked, this, [this] { uploadBtnClick(); });
    connect(abortBtn, &QPushButton::clicked, this, [this] { abortBtnClick(); });
}

void TuploadForm::execute() {
    // announcedFees may hold no value when the service did not answer, and uploadFeeText turns
    // that into the shown text.
    feeStaticText->setText(qtText(uploadFeeText(announcedFees, fileList, userDecimalSeparator())));
    // Settings are loaded before the dialog is centred, because they may change its size.
    loadSettings(shared.settingsPath);
    if (const QWidget* owner = parentWidget()) {
        const QRect area = owner->frameGeometry();
        move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
    }
    exec();
    // Settings are saved whether the dialog ended after a submit or through a close.
    saveSettings(shared.settingsPath);
    // The online pane is refreshed only when at least one file was accepted.
    if (uploaded && refreshOnlineMidiPane)
        refreshOnlineMidiPane();
}

void TuploadForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (activated)
        return;
    // Only the first show scrolls to the preset restored from the settings and gives the list the
    // focus.
    activated = true;
    const QList<QTreeWidgetItem*> selected = optionsListView->selectedItems();
    scrollToAndSelectItem(selected.isEmpty() ? nullptr : selected.first());
    optionsListView->setFocus();
}

void TuploadForm::loadSettings(const std::string& iniPath) {
    const TPortableIniFile ini(iniPath);
    TUploadWindowSettings current;
    current.width = width();
    // The current geometry and format go to readUploadWindowSettings together with the file.
    current.height = height();
    for (int column = 0; column < 5; ++column)
        current.columnWidths[column] = optionsListView->columnWidth(column);
    current.formatIndex = fileFormatComboBox->currentIndex();
    const TUploadWindowSettings settings = readUploadWindowSettings(ini, current);
    resize(settings.width, settings.height);
    for (int column = 0; column < 5; ++column)
        optionsListView->setColumnWidth(column, settings.columnWidths[column]);
    {
        const QSignalBlocker blocker(fileFormatComboBox);
        // A stored index outside the combo's entries sets -1, which leaves no format chosen.
        const bool known = settings.formatIndex >= 0 && settings.formatIndex < fileFormatComboBox->count();
        fileFormatComboBox->setCurrentIndex(known ? settings.formatIndex : -1);
    }
    // The call is explicit because the signal was blocked; it fills the rows before the stored row
    // index is applied to them.
    fileFormatComboBoxChange();
    // A stored row outside the list is ignored, which leaves no preset selected and Submit
    // disabled.
    if (settings.optionsIndex >= 0 && settings.optionsIndex < optionsListView->topLevelItemCount()) {
        QTreeWidgetItem* item = optionsListView->topLevelItem(settings.optionsIndex);
        optionsListView->setCurrentItem(item);
        item->setSelected(true);
    }
}

void TuploadForm::saveSettings(const std::string& iniPath) {
    TUploadWindowSettings settings;
    settings.width = width();
    settings.height = height();
    for (int column = 0; column < 5; ++column)
        settings.columnWidths[column] = optionsListView->columnWidth(column);
    settings.formatIndex = fileFormatComboBox->currentIndex();
    const QList<QTreeWidgetItem*> selected = optionsListView->selectedItems();
    // -1 is stored when no row is selected; otherwise the row's position in the list as currently
    // ordered.
    settings.optionsIndex = selected.isEmpty() ? -1 : optionsListView->indexOfTopLevelItem(selected.first());
    TPortableIniFile ini(iniPath);
    writeUploadWindowSettings(ini, settings);
}

void TuploadForm::scrollToAndSelectItem(QTreeWidgetItem* item) {
    // A null item, meaning nothing was selected, changes nothing.
    if (!item)
        return;
    optionsListView->scrollToItem(item);
    optionsListView->setCurrentItem(item);
    item->setSelected(true);
    optionsListView->viewport()->update();
}

void TuploadForm::fileFormatComboBoxChange() {
    // A new format discards the previous rows and their selection before the new presets are
    // added.
    optionsListView->clear();
    for (const TFormatPreset& preset : formatPresets(fileFormatComboBox->currentIndex()))
        optionsListView->addRow({qtText(preset.bitrate), qtText(preset.hz), qtText(preset.channels),
                                 qtText(preset.vbr), qtText(preset.quality)});
}

std::string TuploadForm::paramString() const {
    const QList<QTreeWidgetItem*> selected = optionsListView->selectedItems();
    // With nothing selected the parameter string is empty.
    if (selected.isEmpty())
        return {};
    return ::paramString(plainText(fileFormatComboBox->currentText()), presetOfRow(*selected.first()));
}

void TuploadForm::optionsListViewColumnClick(int column) {
    platform::HourglassCursor hourglass;
    const int state = optionsListView->sortState();
    // A click on a new column sorts it ascending. A second click on the same column negates the
    // state: for column 0 the state goes to 1, then -1, then back to 1.
    optionsListView->setSortState(state == column + 1 ? -state : column + 1);
    optionsListView->sortByState();
}

void TuploadForm::optionsListViewSelectItem() {
    const QList<QTreeWidgetItem*> selected = optionsListView->selectedItems();
    presetHintStaticText->setText(selected.isEmpty() ? qtText(choosePresetHint) : QString());
    // With no row selected, both the estimate and Submit are cleared.
    if (selected.isEmpty()) {
        estimateStaticText->clear();
        uploadBtn->setEnabled(false);
        return;
    }
    estimateStaticText->setText(qtText(sizeEstimate(plainText(selected.first()->text(0)), playSeconds)));
    // While an upload runs, Submit stays disabled even if the selection changes.
    uploadBtn->setEnabled(!submitting);
}

void TuploadForm::setChoosing(bool enabled) {
    uploadBtn->setEnabled(enabled);
    optionsListView->setEnabled(enabled);
    fileFormatComboBox->setEnabled(enabled);
}

void TuploadForm::uploadBtnClick() {
    // This guard stops a second entry while the loop is still running.
    if (submitting)
        return;
    submitting = true;
    {
        const TLentNetEvents events(net, [this](double fraction) { OnNetProgress(fraction); });
        const platform::HourglassCursor hourglass;
        setChoosing(false);
        abortBtn->setEnabled(true);
        // The parameters field is added once, and every post of this submit sends it.
        fieldList.push_back(protocol::field(protocol::parametersKey, paramString()));
        fileIndex = 0;
        // The loop ends after the last file or at the first one that fails; uploadCurrentFile
        // advances fileIndex only on success.
        while (fileIndex < static_cast<int>(fileList.size()) && uploadCurrentFile()) {
        }
        abortBtn->setEnabled(false);
        setChoosing(false);
    }
    submitting = false;
    // The dialog is accepted whatever the outcome, and the caller reads acceptedFiles and uploaded
    // instead.
    accept();
}

bool TuploadForm::uploadCurrentFile() {
    const TUploadFile& file = fileList[std::size_t(fileIndex)];
    // During the post, fieldList holds the caller's fields, the parameters and this file's name.
    fieldList.push_back(protocol::field(protocol::fileNameKey, file.name));
    std::string response;
    if (!net.post(serviceScriptAddress(shared.serviceHost), "", "", serviceAgent, file.path,
                  protocol::uploadPartName, file.name, fieldList, serviceBufferSize, false, false,
                  response)) {
        // A transfer failure shows the response text with connection advice for the service.
        platform::showError(
            withConnectionAdvice(uploadErrorText(file.name, response), net, TConnectionTarget::service),
            platform::MessageButtons::Ok, this);
        return false;
    }
    std::string message;
    std::string upgradeAddress;
    // A true result means the service reported an error, with message and upgradeAddress filled
    // for the user.
    if (checkServerResponse(response, message, upgradeAddress)) {
        showServiceError(uploadErrorText(file.name, message), upgradeAddress, this);
        return false;
    }
    uploaded = true;
    ++acceptedFiles;
    // The name is removed only on success, so the next file's name takes its place.
    fieldList.pop_back();
    ++fileIndex;
    return true;
}

void TuploadForm::abortBtnClick() {
    net.abort();
    abortBtn->setEnabled(false);
}

void TuploadForm::OnNetProgress(double fraction) {
    // The position takes in how many files are done as well as the current file's fraction, so the
    // bar covers the whole batch.
    progressBar->setValue(uploadProgressPosition(progressBar->maximum(), fileIndex, fraction,
                                                 static_cast<int>(fileList.size())));
}

void TuploadForm::reject() {
    // The close box and Escape wait until the upload loop has ended.
    if (submitting)
        return;
    QDialog::reject();
}
