#pragma once
// The rules and texts of the account dialogs and menu entries.
//
//   isValidEmail(text)                        the address check of the sign-up dialog
//   signupButtonCaption(text), confirmButtonCaption(userID)
//   menuItemPath(captions)                    "Setup > Confirm account" for messages
//   accountCreatedMessage, newPasswordQuestion, newPasswordMailedMessage, accountReadyMessage

#include <string>
#include <vector>

// On the text without blanks and control characters at its ends: something before the first
// "@", no second "@", a "." after it with at least two characters behind its first ".".
bool isValidEmail(const std::string& text);

// For the trimmed field text: "Create account tied to e-mail address \"a@b.cd\"" when it is a
// valid address (the button is then enabled), otherwise "Create account".
std::string signupButtonCaption(const std::string& trimmedAddress);
std::string confirmButtonCaption(const std::string& userID);

// A caption without its accelerator marks: "&Confirm account" -> "Confirm account", "&&" -> "&".
std::string captionWithoutAccelerators(const std::string& caption);
// The captions from the highest menu below the menu bar down to the entry itself, joined by
// " > " without accelerator marks: {"&Setup", "&Confirm account"} -> "Setup > Confirm account".
std::string menuItemPath(const std::vector<std::string>& captions);

// After a successful sign-up; `confirmMenuPath` is the path of the "&Confirm account" entry.
std::string accountCreatedMessage(const std::string& userID, const std::string& confirmMenuPath);
// The question before a new password is requested.
std::string newPasswordQuestion(const std::string& userID);
// After the service mailed a new password; `enterPasswordMenuPath` is the path of "&Enter new password".
std::string newPasswordMailedMessage(const std::string& userID, const std::string& enterPasswordMenuPath);
inline const std::string accountReadyMessage = "Your account is ready for use!";
