/*
 * Builds the texts and checks of the account dialogs: the address check, the sign-up and confirm
 * button captions, menu paths with their accelerator marks removed, and the messages shown after
 * sign-up and password renewal. signupButtonCaption relies on isValidEmail, and menuItemPath
 * relies on captionWithoutAccelerators. The paths it builds go into accountCreatedMessage and
 * newPasswordMailedMessage.
 */
#include "service/accountRules.h"

#include "protocol/emailAddressRule.h"
#include "text/trimming.h"

bool isValidEmail(const std::string& text) {
    return hasEmailAddressShape(trimControls(text));
}

std::string signupButtonCaption(const std::string& trimmedAddress) {
    // An invalid address gives the plain caption with no address quoted.
    if (!isValidEmail(trimmedAddress))
        return "Create account";
    return "Create account tied to e-mail address \"" + trimmedAddress + "\"";
}

std::string confirmButtonCaption(const std::string& userID) {
    return "Confirm account tied to e-mail address \"" + userID + "\"";
}

std::string captionWithoutAccelerators(const std::string& caption) {
    std::string plain;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&') {
            // A '&' at the very end has nothing to mark and is dropped. Otherwise the character
            // after it is kept as it is, so "&&" yields "&" and "&C" yields "C".
            if (++i == caption.size())
                break;
        }
        plain += caption[i];
    }
    return plain;
}

std::string menuItemPath(const std::vector<std::string>& captions) {
    std::string path;
    // The separator goes only between captions, so an empty list gives an empty path.
    for (const std::string& caption : captions)
        path += (path.empty() ? "" : " > ") + caption;
    // Stripping once after joining is enough because the " > " separator holds no '&'.
    return captionWithoutAccelerators(path);
}

std::string accountCreatedMessage(const std::string& userID, const std::string& confirmMenuPath) {
    return "Your account has been created. The account password has been mailed to\n\n" + userID +
           "\n\nWhen you receive it, use the \"" + confirmMenuPath +
           "\" menu entry to activate your account.";
}

std::string newPasswordQuestion(const std::string& userID) {
    return "Invalidate current password and e-mail replacement to\n\n" + userID;
}

std::string newPasswordMailedMessage(const std::string& userID, const std::string& enterPasswordMenuPath) {
    return "Your new password has been mailed to\n\n" + userID + "\n\nWhen you receive it, use the \"" +
           enterPasswordMenuPath + "\" menu entry to enter it.";
}
