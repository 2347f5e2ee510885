/*
 * A modal dialog that edits a TNet's proxy server, port, bypass list, time-out and connection
 * attempts. The constructor builds the controls, binds F1 to help and fills the fields from the
 * net it was given. Test copies that net into testNet, lays the dialog's values over the copy and
 * fetches testURL. While it waits, events keep being processed, so the same button works as Stop.
 * OK writes the values into the edited net and sets accepted, and execute() returns true only
 * then. Closing the dialog aborts a running test and saves nothing.
 */
#include "net/internetSetupUnit.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include "net/connectionAdvice.h"
#include "net/networkSetupRules.h"
#include "platform/helpSystem.h"
#include "platform/hourglassCursor.h"
#include "platform/messageBoxes.h"
#include "text/trimming.h"

namespace {

QLabel* namedLabel(const char* name, const char* text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(name);
    // The buddy ties each label to the field it names, for the label's mnemonic.
    label->setBuddy(buddy);
    return label;
}

// An up-down control attached to its edit: the spin box is the control, its line edit the edit.
QSpinBox* upDown(const char* upDownName, const char* editName, int minimum, int maximum, int position,
                 QWidget* parent) {
    auto* spinBox = new QSpinBox(parent);
    spinBox->setObjectName(upDownName);
    spinBox->setRange(minimum, maximum);
    spinBox->setValue(position);
    // Without wrapping, stepping past either end stays at the limit instead of jumping to the
    // other end.
    spinBox->setWrapping(false);
    // The spin box's inner line edit gets its own name, so it can be found by name apart from the
    // spin box.
    if (auto* edit = spinBox->findChild<QLineEdit*>())
        edit->setObjectName(editName);
    return spinBox;
}

QPushButton* pictureButton(const char* name, const char* caption, QStyle::StandardPixmap picture,
                           QWidget* parent) {
    auto* button =
        new QPushButton(parent->style()->standardIcon(picture), QString::fromUtf8(caption), parent);
    button->setObjectName(name);
    // Enter in a field does not press a button; only Escape has a meaning of its own.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

TinternetSetupForm::TinternetSetupForm(QWidget* parent, TNet& net, const std::string& testURL,
                                       int helpContext, THookHelpSystem* helpSystem)
    : QDialog(parent), testURL(testURL), editedNet(&net), helpContext(helpContext), helpSystem(helpSystem) {
    setObjectName("internetSetupForm");
    setWindowTitle("Network setup");
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);
    buildControls();
    // F1 shows this dialog's topic; the main window's own F1 does not reach a dialog.
    connect(new QShortcut(QKeySequence::HelpContents, this), &QShortcut::activated, this,
            &TinternetSetupForm::helpBtnClick);
    resize(441, 200);
    // The tooltip is set after buildControls, because testBtn exists only from then on.
    testBtn->setToolTip(QString::fromStdString(testButtonHint(testURL)));
    // Filling comes last: fillFrom needs every control and ends by setting the Test button's
    // state.
    fillFrom(net);
}

TinternetSetupForm::~TinternetSetupForm() = default;

void TinternetSetupForm::buildControls() {
    proxyGroupBox = new QGroupBox("Proxy", this);
    proxyGroupBox->setObjectName("proxyGroupBox");
    serverEdit = new QLineEdit(proxyGroupBox);
    serverEdit->setObjectName("serverEdit");
    portEdit = new QLineEdit(proxyGroupBox);
    portEdit->setObjectName("portEdit");
    bypassMemo = new QPlainTextEdit(proxyGroupBox);
    bypassMemo->setObjectName("bypassMemo");
    bypassMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // With this, Tab moves the focus on instead of typing a tab into the bypass list.
    bypassMemo->setTabChangesFocus(true);
    auto* proxyLayout = new QGridLayout(proxyGroupBox);
    proxyLayout->addWidget(namedLabel("serverLabel", "Server", serverEdit, proxyGroupBox), 0, 0);
    proxyLayout->addWidget(serverEdit, 0, 1);
    proxyLayout->addWidget(namedLabel("portLabel", "Port", portEdit, proxyGroupBox), 0, 2);
    proxyLayout->addWidget(portEdit, 0, 3);
    proxyLayout->addWidget(namedLabel("bypassLabel", "Bypass", bypassMemo, proxyGroupBox), 1, 0,
                           Qt::AlignTop);
    proxyLayout->addWidget(bypassMemo, 1, 1, 1, 3);

    patienceGroupBox = new QGroupBox("Slow connections", this);
    patienceGroupBox->setObjectName("patienceGroupBox");
    // Time-out runs from 1 to 3600 seconds with 60 as the start, and attempts from 1 to 10 with 5.
    // fillFrom then replaces both start values with the net's own.
    timeOutUpDown = upDown("timeOutUpDown", "timeOutEdit", 1, 3600, 60, patienceGroupBox);
    attemptsUpDown = upDown("attemptsUpDown", "attemptsEdit", 1, 10, 5, patienceGroupBox);
    auto* patienceLayout = new QGridLayout(patienceGroupBox);
    patienceLayout->addWidget(namedLabel("timeOutLabel", "Timeout (s)", timeOutUpDown, patienceGroupBox), 0,
                              0);
    patienceLayout->addWidget(timeOutUpDown, 0, 1);
    patienceLayout->addWidget(namedLabel("attemptsLabel", "Attempts", attemptsUpDown, patienceGroupBox), 1,
                              0);
    patienceLayout->addWidget(attemptsUpDown, 1, 1);
    // The empty third row takes the extra height, so the two spin boxes stay at the top of their
    // group.
    patienceLayout->setRowStretch(2, 1);

    helpBtn = pictureButton("helpBtn", "&Help", QStyle::SP_DialogHelpButton, this);
    testBtn = pictureButton("testBtn", "&Test", QStyle::SP_BrowserReload, this);
    okBtn = pictureButton("okBtn", "&OK", QStyle::SP_DialogOkButton, this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(helpBtn);
    buttons->addStretch(1);
    buttons->addWidget(testBtn);
    buttons->addWidget(okBtn);

    auto* groups = new QHBoxLayout;
    // The proxy group gets three parts of the width for the other group's two.
    groups->addWidget(proxyGroupBox, 3);
    groups->addWidget(patienceGroupBox, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(groups);
    layout->addLayout(buttons);

    // The order is set explicitly: the fields from left to right and top to bottom, then Help,
    // Test and OK.
    setTabOrder(serverEdit, portEdit);
    setTabOrder(portEdit, bypassMemo);
    setTabOrder(bypassMemo, timeOutUpDown);
    setTabOrder(timeOutUpDown, attemptsUpDown);
    setTabOrder(attemptsUpDown, helpBtn);
    setTabOrder(helpBtn, testBtn);
    setTabOrder(testBtn, okBtn);

    // Test is enabled or disabled again on every edit of the server or the port.
    connect(serverEdit, &QLineEdit::textChanged, this, [this] { updateTestButton(); });
    connect(portEdit, &QLineEdit::textChanged, this, [this] { updateTestButton(); });
    connect(testBtn, &QPushButton::clicked, this, [this] { testBtnClick(); });
    connect(okBtn, &QPushButton::clicked, this, [this] { okBtnClick(); });
    connect(helpBtn, &QPushButton::clicked, this, [this] { helpBtnClick(); });
}

void TinternetSetupForm::fillFrom(const TNet& net) {
    accepted = false;
    testing = false;
    serverEdit->setText(QString::fromStdString(net.proxyServer));
    portEdit->setText(QString::number(net.proxyPort));
    // A hand-edited settings file may hold values outside the ranges: they show clamped.
    timeOutUpDown->setValue(static_cast<int>(net.timeout / 1000));
    attemptsUpDown->setValue(net.attempts);
    QStringList lines;
    // The stored bypass list is split into one entry per line of the memo.
    for (const std::string& line : bypassLines(net.proxyBypass))
        lines << QString::fromStdString(line);
    bypassMemo->setPlainText(lines.join('\n'));
    updateTestButton();
}

bool TinternetSetupForm::execute() {
    // exec() returns Accepted only through accept(), which okBtnClick calls right after setting
    // accepted.
    return exec() == QDialog::Accepted && accepted;
}

void TinternetSetupForm::readParams(TNet& target) const {
    target.proxyServer = trimControls(serverEdit->text().toStdString());
    target.proxyPort = proxyPortFromText(trimControls(portEdit->text().toStdString()));
    // Seconds go back to milliseconds: 60 becomes 60000. A stored 1500 that was shown as 1 is
    // therefore written back as 1000.
    target.timeout = timeOutUpDown->value() * 1000;
    target.attempts = static_cast<std::uint16_t>(attemptsUpDown->value());
    std::vector<std::string> lines;
    // Each line of the memo becomes one entry, and bypassListFromLines rebuilds the stored form
    // from them.
    for (const QString& line : bypassMemo->toPlainText().split('\n'))
        lines.push_back(line.toStdString());
    target.proxyBypass = bypassListFromLines(lines);
}

void TinternetSetupForm::updateTestButton() {
    // While a test runs the button is "&Stop", which must stay within reach whatever is typed.
    testBtn->setEnabled(testing ||
                        testButtonEnabled(serverEdit->text().toStdString(), portEdit->text().toStdString()));
}

void TinternetSetupForm::testBtnClick() {
    // A click during a test arrives through processEvents while the first call is still running,
    // and this nested call only aborts the fetch.
    if (testing) {
        testNet.abort();
        return;
    }
    testing = true;
    okBtn->setEnabled(false);
    testBtn->setText("&Stop");
    // Whatever happens below, the dialog returns to idle and the cursor to what it was.
    struct TIdleAgain {
        TinternetSetupForm& form;
        ~TIdleAgain() {
            form.testing = false;
            form.okBtn->setEnabled(true);
            form.testBtn->setText("&Test");
            form.updateTestButton();
        }
    } idleAgain{*this};
    // Declared after idleAgain, the hourglass is destroyed before it.
    platform::HourglassCursor hourglass;
    try {
        // The copy carries over the net's other settings, and readParams then overwrites them with
        // the dialog's values. The edited net stays untouched until OK.
        testNet.assign(*editedNet);
        readParams(testNet);
        // The Stop button must keep working while the test waits.
        testNet.processMessages = [] { QApplication::processEvents(QEventLoop::AllEvents); };
        std::string response;
        const std::string agent = QApplication::applicationName().toStdString();
        // The result names what was fetched: a public site, which a network that reaches only
        // the service does not reach.
        const std::string tested = testedAddressLine(testURL);
        // On failure, response holds the error text, and advice for a target other than the
        // service is added to it.
        if (testNet.get(testURL, "", "", agent, 1024, false, true, response, ""))
            platform::showInformation("Network settings OK!\n\n" + tested, this);
        else
            platform::showError(withConnectionAdvice(response, testNet, TConnectionTarget::otherAddress) +
                                    "\n\n" + tested,
                                platform::MessageButtons::Ok, this);
    } catch (const std::exception& failure) {
        // Failures thrown while copying, reading or fetching are shown as an error too. idleAgain
        // still resets the dialog.
        platform::showError(failure.what(), platform::MessageButtons::Ok, this);
    }
}

void TinternetSetupForm::okBtnClick() {
    // The values reach the edited net only here; saving them to the settings file is left to the
    // caller.
    readParams(*editedNet);
    accepted = true;
    accept();
}

void TinternetSetupForm::helpBtnClick() {
    // With no help system, both F1 and Help do nothing.
    if (helpSystem)
        helpSystem->showContext(helpContext, this);
}

void TinternetSetupForm::reject() {
    // Closing during a test ends the test as well; nothing is saved.
    if (testing)
        testNet.abort();
    // Cleared so that execute() returns false after any close other than OK.
    accepted = false;
    QDialog::reject();
}
