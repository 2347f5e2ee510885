/*
 * Checks the account helpers from service/accountRules.h without any window: the e-mail check, the
 * captions that quote a valid address, the menu path built from titles with accelerator marks, and
 * the fixed message texts. Each test compares return values with literal strings, so any change of
 * wording in the helpers must be made here as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/accountRules.h"

namespace {

TEST(AccountRules, EmailAddressCheck) {
    struct TCase {
        const char* text;
        bool valid;
    };
    const TCase cases[] = {
        {"a@b.cd", true},
        {"a@.cd", true},
        {"  a@b.cd \t\r\n", true},
        {"john.doe@mail.example.org", true},
        {"@b.cd", false},
        {"a@b.c", false},
        {"a@bcd", false},
        {"a@b.cd@e.fg", false},
        {"a@@b.cd", false},
        {"", false},
        {"   ", false},
        {"a.b@cd", false},
        {"a@b.c d", true}, // the service checks the rest
    };
    for (const TCase& c : cases)
        EXPECT_EQ(isValidEmail(c.text), c.valid) << c.text;
}

TEST(AccountRules, ButtonCaptions) {
    EXPECT_EQ(signupButtonCaption("a@b.cd"), "Create account tied to e-mail address \"a@b.cd\"");
    // An address that fails the e-mail check gives the plain caption, without quoting the address.
    EXPECT_EQ(signupButtonCaption("a@b"), "Create account");
    EXPECT_EQ(confirmButtonCaption("a@b.cd"), "Confirm account tied to e-mail address \"a@b.cd\"");
}

TEST(AccountRules, MenuItemPathDropsAcceleratorMarks) {
    EXPECT_EQ(menuItemPath({"&Setup", "&Confirm account"}), "Setup > Confirm account");
    EXPECT_EQ(menuItemPath({"&Setup", "&Enter new password"}), "Setup > Enter new password");
    EXPECT_EQ(menuItemPath({"&Funds"}), "Funds");
    // A doubled && yields one literal &, and a single & is dropped even at the end of a title. So
    // "&&&x" reads as a literal & followed by a dropped mark before x.
    EXPECT_EQ(menuItemPath({"A&&B", "C&"}), "A&B > C");
    EXPECT_EQ(menuItemPath({"&&&x"}), "&x");
    EXPECT_EQ(menuItemPath({}), "");
}

TEST(AccountRules, Messages) {
    EXPECT_EQ(accountCreatedMessage("a@b.cd", "Setup > Confirm account"),
              "Your account has been created. The account password has been mailed to\n\na@b.cd\n\nWhen you "
              "receive it, use the \"Setup > Confirm account\" menu entry to activate your account.");
    EXPECT_EQ(newPasswordQuestion("a@b.cd"),
              "Invalidate current password and e-mail replacement to\n\na@b.cd");
    EXPECT_EQ(
        newPasswordMailedMessage("a@b.cd", "Setup > Enter new password"),
        "Your new password has been mailed to\n\na@b.cd\n\nWhen you receive it, use the \"Setup > Enter new "
        "password\" menu entry to enter it.");
    EXPECT_EQ(accountReadyMessage, "Your account is ready for use!");
}

} // namespace
