/*
 * Shows a refused request's message; when an upgrade address is given, the box asks Yes or No, and
 * only Yes opens that address.
 */
#include "service/serviceErrorBox.h"

#include "platform/messageBoxes.h"
#include "platform/shell.h"

void showServiceErrorBox(const std::string& text, const std::string& upgradeAddress, QWidget* parent) {
    if (upgradeAddress.empty()) {
        platform::showError(text, platform::MessageButtons::Ok, parent);
        return;
    }
    if (platform::showError(text, platform::MessageButtons::YesNo, parent) == platform::MessageAnswer::Yes)
        platform::shell().open(upgradeAddress);
}
