// The Funds menu against a scripted service: the page it opens, the balance and the fees as
// the boxes show them.
#include <QLabel>

#include "tests/client/service/serviceWindowFixture.h"
#include "tests/support/userActions.h"

namespace {

using platform::MessageKind;

// Empty subclass that gives these tests their own suite name while reusing the ServiceWindow
// fixture's form, scripted service, shell and message-box recorder.
class FundsMenu : public ServiceWindow {};

// Add funds only hands the page address, built from the scripted service's host, to the shell; no
// request reaches the service and no box is shown.
TEST_F(FundsMenu, AddOpensTheServicePageWithoutARequest) {
    TmainForm& window = makeForm();
    ASSERT_TRUE(triggerAction(window.menuFundsAdd));
    EXPECT_EQ(shell.opened, std::vector<std::string>{"http://" + service.host() + "/addfunds.html"});
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(FundsMenu, BalanceAndFeesAsTheBoxesShowThem) {
    struct Case {
        const char* name;
        // Pointer to member, so each case names the menu action to trigger on the freshly made
        // form.
        QAction* TmainForm::*entry;
        std::string command;
        std::string response;
        QLocale locale;
        MessageKind kind;
        std::string text;
    };
    const QLocale american(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    const std::string parseError = "Can't parse server response. Please try again.";
    // The cases show that the balance is written with two decimals and the locale's decimal
    // separator, while the response itself must use a point and carry nothing but the number. A
    // balance may end with CR LF, but a fees response needs exactly four TAB-separated fields and
    // no trailing line break.
    const Case cases[] = {
        {"balance", &TmainForm::menuFundsView, "viewfunds", "!VAL 12.5\r\n", american,
         MessageKind::Information, "Funds in account: 12.50"},
        {"balance, German", &TmainForm::menuFundsView, "viewfunds", "!VAL 12.5\r\n", german,
         MessageKind::Information, "Funds in account: 12,50"},
        {"negative balance", &TmainForm::menuFundsView, "viewfunds", "!VAL -3", american,
         MessageKind::Information, "Funds in account: -3.00"},
        {"balance with a comma", &TmainForm::menuFundsView, "viewfunds", "!VAL 12,5\r\n", german,
         MessageKind::Error, parseError},
        {"balance with a currency", &TmainForm::menuFundsView, "viewfunds", "!VAL 12.5 USD", american,
         MessageKind::Error, parseError},
        {"unknown user", &TmainForm::menuFundsView, "viewfunds", "!ERR 1018\t\t\t\n", american,
         MessageKind::Error, "Unknown user ID."},
        {"fees", &TmainForm::menuFundsFees, "viewprices", "!VAL 0.25\t0.1\t1\t0.05", american,
         MessageKind::Information,
         "MIDI file upload: 0.25 + 0.10 / MB\n\nAudio file download: 1.00 + 0.05 / MB"},
        {"fees, German", &TmainForm::menuFundsFees, "viewprices", "!VAL 0.25\t0.1\t1\t0.05", german,
         MessageKind::Information,
         "MIDI file upload: 0,25 + 0,10 / MB\n\nAudio file download: 1,00 + 0,05 / MB"},
        {"fees with two TABs", &TmainForm::menuFundsFees, "viewprices", "!VAL 0.25\t0.1\t1", american,
         MessageKind::Error, parseError},
        {"fees ended by a line break", &TmainForm::menuFundsFees, "viewprices", "!VAL 0.25\t0.1\t1\t0.05\r\n",
         american, MessageKind::Error, parseError},
    };
    for (const Case& c : cases) {
        // The scoped locale stays active for the whole iteration, so the form built below and the
        // texts it shows use this case's separator.
        const TScopedLocale locale(c.locale);
        TmainForm& window = makeForm();
        // The answer is scripted first, then the recorded requests and boxes are cleared, so the
        // checks see only what this one trigger caused.
        service.answer(c.command, {c.response});
        service.forget();
        boxes.shown.clear();
        ASSERT_TRUE(triggerAction(window.*c.entry)) << c.name;
        EXPECT_EQ(service.requests(), std::vector<std::string>{request(c.command)}) << c.name;
        ASSERT_EQ(boxes.shown.size(), 1u) << c.name;
        EXPECT_EQ(boxes.shown[0].kind, c.kind) << c.name;
        EXPECT_EQ(boxes.shown[0].text, c.text) << c.name;
        // The cursor must be back to normal after both successful and failed reads.
        EXPECT_TRUE(cursorRestored()) << c.name;
        // The status bar keeps a balance that was read, and only that.
        const bool balanceShown = c.entry == &TmainForm::menuFundsView && c.kind == MessageKind::Information;
        EXPECT_EQ(window.balanceStatusLabel->text().toStdString(), balanceShown ? c.text : "") << c.name;
    }
}

// One form per stored pair: no user ID asks for sign-up, an ID without a password asks for
// confirmation, and both together show the plain account name.
TEST_F(FundsMenu, TheStatusBarNamesTheAccount) {
    const struct {
        std::string userID;
        std::string password;
        std::string shown;
    } cases[] = {
        {"", "", "No account: Setup > Sign up"},
        {userID, "", std::string("Account: ") + userID + " (not confirmed: Setup > Confirm account)"},
        {userID, "secret", std::string("Account: ") + userID}};
    for (const auto& [storedUserID, storedPassword, shown] : cases) {
        TmainForm& window = makeForm(storedUserID, storedPassword);
        EXPECT_TRUE(userActions::isShown(window.accountStatusLabel));
        EXPECT_EQ(window.accountStatusLabel->text().toStdString(), shown);
    }
}

TEST_F(FundsMenu, EntriesNeedACompleteAccount) {
    TmainForm& window = makeForm(userID, "");
    // Emitting aboutToShow runs the menu's enabling logic as opening the menu would. With a user
    // ID but no password, none of the three entries may be enabled.
    emit window.menuFunds->aboutToShow();
    for (QAction* entry : {window.menuFundsAdd, window.menuFundsView, window.menuFundsFees})
        EXPECT_FALSE(entry->isEnabled()) << entry->objectName().toStdString();
}

} // namespace
