// The account entries of the Setup menu against a scripted service: the dialogs as the user
// sees them, the requests, the boxes and what is stored.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "tests/client/service/serviceWindowFixture.h"
#include "tests/support/userActions.h"

namespace {

using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageKind;

// The query order is LNG, VER, UID, CMD, unlike the upload form fields. The '@' and '.' of the
// address are percent-encoded as %40 and %2E.
const std::string signupRequest = "/cgi-bin/wmn.pl?LNG=us&VER=1.0&UID=new%40mail%2Eexample&CMD=signup";
// Confirmation adds PWD between UID and CMD.
const std::string confirmRequest =
    "/cgi-bin/wmn.pl?LNG=us&VER=1.0&UID=new%40mail%2Eexample&PWD=S3cret&CMD=confirm";
// A command of the account once it is confirmed.
std::string accountRequest(const std::string& command) {
    return "/cgi-bin/wmn.pl?LNG=us&VER=1.0&UID=new%40mail%2Eexample&PWD=S3cret&CMD=" + command;
}

class AccountMenus : public ServiceWindow {
protected:
    // Child widgets are looked up by object name, and findChild gives nullptr when no child has
    // that name.
    static QLineEdit* edit(QDialog* dialog, const char* name) { return dialog->findChild<QLineEdit*>(name); }
    static QPushButton* button(QDialog* dialog, const char* name) {
        return dialog->findChild<QPushButton*>(name);
    }
    // Where the dialog stands; before its first show a window system may place the client area.
    QPoint placeOf(QDialog* dialog) const {
        // Either way, a dialog put at the window's dialog position compares equal to
        // window.dialogPosition().
        return dialog->pos() == form->dialogPosition() ? dialog->pos() : dialog->geometry().topLeft();
    }
};

TEST_F(AccountMenus, SignUpStoresTheAddressAsksTheServiceAndOpensTheConfirmation) {
    // An empty address and password mean no account is stored.
    TmainForm& window = makeForm("", "");
    // The scripted service gives this reply to each signup request.
    service.answer("signup", {"!VAL OK\r\n"});
    std::vector<std::pair<std::string, bool>> captions; // caption, enabled
    QPoint position;
    // Both answers are set up before the menu action runs, because the dialogs open modally inside
    // triggerAction. The confirmation opens after a successful sign-up, and Escape closes it.
    auto confirm = answerModalDialog("confirmForm", [&](QDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Confirm account");
        EXPECT_EQ(edit(dialog, "passwordEdit")->text(), "");
        EXPECT_EQ(button(dialog, "submitBitBtn")->text(),
                  "Confirm account tied to e-mail address \"new@mail.example\"");
        EXPECT_FALSE(button(dialog, "submitBitBtn")->isEnabled());
        QTest::keyClick(edit(dialog, "passwordEdit"), Qt::Key_Escape);
    });
    auto signup = answerModalDialog("signupForm", [&](QDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Sign up");
        position = placeOf(dialog);
        EXPECT_EQ(dialog->findChild<QLabel*>("emailStaticText")->text(), "My e-mail address:");
        QLineEdit* emailEdit = edit(dialog, "emailEdit");
        QPushButton* submit = button(dialog, "submitBitBtn");
        // Each text replaces the last. Submit stays disabled with the plain caption until a full
        // address is typed, and the caption then quotes the address with its spaces trimmed.
        // Return on a disabled submit does nothing, as the empty request list then shows.
        for (const char* typed : {"n", "new@mail", "new@mail.e", "  new@mail.example "}) {
            emailEdit->setText("");
            QTest::keyClicks(emailEdit, typed);
            captions.emplace_back(submit->text().toStdString(), submit->isEnabled());
            if (!submit->isEnabled())
                QTest::keyClick(emailEdit, Qt::Key_Return); // Enter submits nothing yet
        }
        EXPECT_TRUE(service.requests().empty());
        ASSERT_TRUE(submit->isDefault());
        QTest::keyClick(emailEdit, Qt::Key_Return); // Enter presses the enabled button
    });
    ASSERT_TRUE(triggerAction(window.menuSetupSignup));
    EXPECT_TRUE(signup->answered()) << signup->report();
    EXPECT_TRUE(confirm->answered()) << confirm->report();
    // The sign-up dialog opens at the main window's dialog position.
    EXPECT_EQ(position, window.dialogPosition());
    EXPECT_EQ(captions, (std::vector<std::pair<std::string, bool>>{
                            {"Create account", false},
                            {"Create account", false},
                            {"Create account", false},
                            {"Create account tied to e-mail address \"new@mail.example\"", true}}));
    EXPECT_EQ(service.requests(), std::vector<std::string>{signupRequest});
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, MessageKind::Information);
    EXPECT_EQ(
        boxes.shown[0].text,
        "Your account has been created. The account password has been mailed to\n\nnew@mail.example\n\n"
        "When you receive it, use the \"Setup > Confirm account\" menu entry to activate your account.");
    // The trimmed address is kept both in shared state and in the settings file once the service
    // has answered OK.
    EXPECT_EQ(window.shared.userID, "new@mail.example");
    EXPECT_EQ(storedAccountValue("UserID"), "new@mail.example");
    // The hourglass is gone once the work is done.
    EXPECT_TRUE(cursorRestored());
}

TEST_F(AccountMenus, FailedSignUpKeepsTheDialogOpenAndStoresNothing) {
    struct Case {
        const char* storedAddress;
        bool serviceReachable;
        const char* boxStart;
    };
    // One case has a stored address and a service that refuses; the other has none and a host that
    // cannot be reached.
    const Case cases[] = {{"old@mail.example", true, "This user ID is already in use."},
                          {"", false, "System error 7 (Couldn't connect to server): Can't connect to host"}};
    // The refusal is scripted once for both cases, and only the reachable case receives it.
    service.answer("signup", {"!ERR 1010\t\t\t\n"});
    for (const Case& example : cases) {
        SCOPED_TRACE(example.boxStart);
        boxes.shown.clear();
        const std::string closedHost = "127.0.0.10:" + std::to_string(freeLoopbackPort("127.0.0.10"));
        // An empty host keeps the scripted service.
        TmainForm& window = makeForm(example.storedAddress, "", example.serviceReachable ? "" : closedHost);
        bool stillOpen = false;
        auto signup = answerModalDialog("signupForm", [&](QDialog* dialog) {
            QPushButton* submit = button(dialog, "submitBitBtn");
            edit(dialog, "emailEdit")->setText("new@mail.example");
            EXPECT_TRUE(clickButton(submit));
            // Read right after the click: the failure leaves the dialog visible with submit
            // enabled, and Escape then closes it.
            stillOpen = dialog->isVisible() && submit->isEnabled();
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        ASSERT_TRUE(triggerAction(window.menuSetupSignup));
        EXPECT_TRUE(signup->answered()) << signup->report();
        EXPECT_TRUE(stillOpen) << "the user may correct the address";
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].title, "Error");
        // rfind at position 0 checks that the box text starts with the case's text; what follows
        // may vary.
        EXPECT_EQ(boxes.shown[0].text.rfind(example.boxStart, 0), 0u) << boxes.shown[0].text;
        // Only an account the service has made is kept: the next start must not ask to
        // confirm one that does not exist.
        EXPECT_EQ(window.shared.userID, example.storedAddress);
        EXPECT_EQ(storedAccountValue("UserID"), example.storedAddress);
        // Emitting aboutToShow makes the Setup menu set its entries' states, and Confirm is
        // enabled only when an address is stored.
        emit window.menuSetup->aboutToShow();
        EXPECT_EQ(window.menuSetupConfirm->isEnabled(), *example.storedAddress != '\0');
    }
}

TEST_F(AccountMenus, StartAfterASignUpThatNeverReachedTheServiceAsksToSignUpAgain) {
    const std::string closedHost = "127.0.0.10:" + std::to_string(freeLoopbackPort("127.0.0.10"));
    // No account is stored and the service cannot be reached, so the sign-up that the startup
    // opens fails and stores nothing.
    makeForm("", "", closedHost);
    // Cleared so that waiting on it covers the startup that show runs.
    form->startupDone = false;
    auto signup = answerModalDialog("signupForm", [&](QDialog* dialog) {
        edit(dialog, "emailEdit")->setText("new@mail.example");
        EXPECT_TRUE(clickButton(button(dialog, "submitBitBtn")));
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    form->show();
    // Startup ends only after the sign-up dialog is closed; the wait lasts up to five seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->startupDone; }, 5000));
    EXPECT_TRUE(signup->answered()) << signup->report();
    form->close();
    // A fresh window on the same folder and settings file stands for the next start, and the 1 ms
    // splash keeps the wait short.
    TMainEnvironment environment;
    environment.programFolder = folder.folder();
    environment.settingsPath = folder.file("quarvel.INI");
    environment.splashMilliseconds = 1;
    environment.serviceHost = closedHost;
    auto again =
        answerModalDialog("signupForm", [](QDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    // The old form, closed above, is destroyed when form takes the new one. Since still no address
    // is stored, the new startup asks to sign up again.
    form = std::make_unique<TmainForm>(environment);
    form->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->startupDone; }, 5000));
    EXPECT_TRUE(again->answered()) << again->report();
}

TEST_F(AccountMenus, ConfirmationStoresThePasswordEnablesTheOnlineButtonsAndFetchesTheLists) {
    // An address is stored but no password, so the account waits for confirmation.
    TmainForm& window = makeForm("new@mail.example", "");
    window.showOnlineMidiList(false);
    window.showOnlineAudioList(false);
    // The online panes cannot refresh before the account is confirmed.
    ASSERT_FALSE(window.onlineMidiPane->refreshBtn->isEnabled());
    // Replies are given in order, one per request: the first confirmation is refused and the
    // second accepted.
    service.answer("confirm", {"!ERR 1019\t\t\t\n", "!VAL OK\r\n"});
    service.answer("listmidi", {"!VAL 1\r\n12\tSong.mid\tmp3 128\r\n"});
    service.answer("listaudio", {"!VAL MP3\t1\r\nEarlier.MP3\t1000\r\n"});
    service.answer("viewfunds", {"!VAL 4.75\r\n"});
    std::vector<std::string> boxTexts;
    auto confirm = answerModalDialog("confirmForm", [&](QDialog* dialog) {
        EXPECT_EQ(
            dialog->findChild<QLabel*>("explanationStaticText")->text(),
            "To activate your account, enter the password which was e-mailed to you and click the button.");
        QLineEdit* passwordEdit = edit(dialog, "passwordEdit");
        // A password of only spaces counts as blank.
        QTest::keyClicks(passwordEdit, "   ");
        EXPECT_FALSE(button(dialog, "submitBitBtn")->isEnabled()) << "a blank password cannot be sent";
        passwordEdit->setText(" wrong ");
        EXPECT_TRUE(clickButton(button(dialog, "submitBitBtn")));
        EXPECT_TRUE(dialog->isVisible()) << "a rejected password leaves the dialog open";
        // The trimmed password is stored as soon as it is sent, even though the service refused
        // it.
        EXPECT_EQ(storedAccountValue("Password"), "wrong");
        passwordEdit->setText("S3cret");
        EXPECT_TRUE(clickButton(button(dialog, "submitBitBtn")));
    });
    // After confirmation the window fetches the MIDI list, the audio list and the funds, in that
    // order, each with the new password.
    ASSERT_TRUE(triggerAction(window.menuSetupConfirm));
    EXPECT_TRUE(confirm->answered()) << confirm->report();
    EXPECT_EQ(
        service.requests(),
        (std::vector<std::string>{
            "/cgi-bin/wmn.pl?LNG=us&VER=1.0&UID=new%40mail%2Eexample&PWD=wrong&CMD=confirm", confirmRequest,
            accountRequest("listmidi"), accountRequest("listaudio"), accountRequest("viewfunds")}));
    // The MIDI name is shown with its type in capitals, and the audio entry with its size grouped
    // by a space.
    EXPECT_EQ(rowTexts(window.onlineMidiPane->listView), std::vector<std::string>{"Song.MID"});
    EXPECT_EQ(rowTexts(window.onlineAudioPane->listView), std::vector<std::string>{"Earlier.MP3 1 000"});
    // The balance is printed with the locale's decimal point.
    EXPECT_EQ(window.balanceStatusLabel->text(),
              QString("Funds in account: 4") + QLocale().decimalPoint() + "75");
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].text, "Wrong password.");
    EXPECT_EQ(boxes.shown[1].kind, MessageKind::Information);
    EXPECT_EQ(boxes.shown[1].text, "Your account is ready for use!");
    EXPECT_EQ(storedAccountValue("Password"), "S3cret");
    EXPECT_TRUE(window.onlineMidiPane->refreshBtn->isEnabled());
    EXPECT_TRUE(window.onlineAudioPane->refreshBtn->isEnabled());
    EXPECT_TRUE(cursorRestored());
}

TEST_F(AccountMenus, EscapeClosesEachDialogWithoutARequestOrAChange) {
    // Each pair names a dialog and its text field, and each dialog opens from its own Setup entry.
    const std::pair<const char*, const char*> dialogs[] = {
        {"signupForm", "emailEdit"}, {"confirmForm", "passwordEdit"}, {"enterPwdForm", "passwordEdit"}};
    for (const auto& [name, field] : dialogs) {
        TmainForm& window = makeForm();
        // The settings file's text is compared byte for byte before and after.
        const std::string settingsBefore = folder.read("quarvel.INI");
        QAction* entry = std::string(name) == "signupForm"    ? window.menuSetupSignup
                         : std::string(name) == "confirmForm" ? window.menuSetupConfirm
                                                              : window.menuSetupEnterPassword;
        QPoint position;
        // In C++17 a lambda cannot capture a structured binding, so field is copied into an
        // init-capture.
        auto answer = answerModalDialog(name, [&, field = field](QDialog* dialog) {
            position = placeOf(dialog);
            QLineEdit* edit = dialog->findChild<QLineEdit*>(field);
            // The changed text has no effect once Escape closes the dialog.
            edit->setText("other@mail.example");
            QTest::keyClick(edit, Qt::Key_Escape);
        });
        ASSERT_TRUE(triggerAction(entry)) << name;
        EXPECT_TRUE(answer->answered()) << answer->report();
        EXPECT_EQ(position, window.dialogPosition()) << name;
        EXPECT_TRUE(service.requests().empty()) << name;
        EXPECT_TRUE(boxes.shown.empty()) << name;
        EXPECT_EQ(folder.read("quarvel.INI"), settingsBefore) << name;
        // The window keeps the fixture's account, userID and password.
        EXPECT_EQ(window.shared.userID, userID) << name;
        EXPECT_EQ(window.shared.password, password) << name;
    }
}

TEST_F(AccountMenus, NewPasswordIsRequestedOnlyAfterYesThenEnteredWithoutARequest) {
    TmainForm& window = makeForm();
    service.answer("getnewpwd", {"!VAL OK\r\n"});
    // With no queued answer the recorder answers No, so only the question is shown and no request
    // goes out.
    ASSERT_TRUE(triggerAction(window.menuSetupRequestPassword)); // the recorder answers No
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Confirm");
    EXPECT_EQ(boxes.shown[0].buttons, MessageButtons::YesNo);
    EXPECT_EQ(boxes.shown[0].text, "Invalidate current password and e-mail replacement to\n\nu@example.org");
    EXPECT_TRUE(service.requests().empty());

    boxes.shown.clear();
    // Yes sends getnewpwd with the current account, and then the enter dialog opens.
    boxes.answerNext(MessageAnswer::Yes);
    bool saveDisabledWhenBlank = false;
    auto enter = answerModalDialog("enterPwdForm", [&](QDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Enter password");
        QLineEdit* passwordEdit = edit(dialog, "passwordEdit");
        EXPECT_EQ(passwordEdit->text(), "pw") << "the stored password is kept until a new one is saved";
        // The field shows the password as plain text rather than masked.
        EXPECT_EQ(passwordEdit->echoMode(), QLineEdit::Normal);
        passwordEdit->setText(" ");
        saveDisabledWhenBlank = !button(dialog, "saveBitBtn")->isEnabled();
        passwordEdit->setText("  n3w  ");
        EXPECT_EQ(button(dialog, "saveBitBtn")->text(), "Save password");
        // Saving trims the text and makes no request; only getnewpwd appears below.
        EXPECT_TRUE(clickButton(button(dialog, "saveBitBtn")));
    });
    ASSERT_TRUE(triggerAction(window.menuSetupRequestPassword));
    EXPECT_TRUE(enter->answered()) << enter->report();
    EXPECT_TRUE(saveDisabledWhenBlank);
    EXPECT_EQ(service.requests(), std::vector<std::string>{request("getnewpwd")});
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].kind, MessageKind::Information);
    EXPECT_EQ(boxes.shown[1].text,
              "Your new password has been mailed to\n\nu@example.org\n\nWhen you receive it, "
              "use the \"Setup > Enter new password\" menu entry to enter it.");
    EXPECT_EQ(window.shared.password, "n3w");
    EXPECT_EQ(storedAccountValue("Password"), "n3w");
    EXPECT_TRUE(cursorRestored());
}

TEST_F(AccountMenus, RefusedRequestForANewPasswordOpensNoDialog) {
    TmainForm& window = makeForm();
    // A refused getnewpwd leaves the stored password as it was.
    service.answer("getnewpwd", {"!ERR 1019\t\t\t\n"});
    boxes.answerNext(MessageAnswer::Yes);
    ASSERT_TRUE(triggerAction(window.menuSetupRequestPassword));
    // Only the question and the error box are shown. No dialog answer is registered, because the
    // enter dialog is not expected to open.
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].text, "Wrong password.");
    EXPECT_EQ(storedAccountValue("Password"), "pw");
    EXPECT_TRUE(cursorRestored());
}

} // namespace
