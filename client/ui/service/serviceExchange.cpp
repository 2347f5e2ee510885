/*
 * Carries out one service command for a window and reports what went wrong. runServiceCommand
 * builds the address from the account held in shared, sends it over shared.net under the
 * hourglass, and passes the reply to reportServiceFailure, which picks the transfer box or the
 * service error box by the reply's outcome. The error box offers Yes and No only when the reply
 * names an upgrade address.
 */
#include "service/serviceExchange.h"

#include "app/sharedState.h"
#include "platform/hourglassCursor.h"
#include "platform/messageBoxes.h"
#include "platform/shell.h"
#include "service/serverSupportUnit.h"

std::string serviceCommandUrl(const TSharedState& shared, const std::string& command, bool sendPassword,
                              const std::optional<std::string>& fileName) {
    return buildRequestUrl(shared.serviceHost, shared.userID, shared.password, command, sendPassword,
                           fileName);
}

// Without an upgrade address the box has only Ok. With one, only Yes opens it, in the form that
// upgradeAddressToOpen gives; No just closes the box.
void showServiceError(const std::string& message, const std::string& upgradeAddress, QWidget* parent) {
    if (upgradeAddress.empty()) {
        platform::showError(message, platform::MessageButtons::Ok, parent);
        return;
    }
    if (platform::showError(message, platform::MessageButtons::YesNo, parent) == platform::MessageAnswer::Yes)
        platform::shell().open(upgradeAddressToOpen(upgradeAddress));
}

void showTransferFailure(const std::string& text, QWidget* parent) {
    platform::showError(text, platform::MessageButtons::Ok, parent);
}

bool reportServiceFailure(const TServiceReply& reply, QWidget* parent) {
    switch (reply.outcome) {
    case TServiceReply::success:
        return false;
    case TServiceReply::transferFailed:
        showTransferFailure(transferFailureReport(reply), parent);
        return true;
    case TServiceReply::serviceError:
        showServiceError(reply.message, reply.upgradeAddress, parent);
        return true;
    }
    // An outcome outside the three enum values counts as a failure, though no box has been shown
    // for it.
    return true;
}

std::optional<std::string> runServiceCommand(TSharedState& shared, const std::string& command,
                                             bool sendPassword, const std::optional<std::string>& fileName,
                                             QWidget* parent) {
    // The cursor object lives until the function returns, so the cursor is restored on the failure
    // return and the success return alike.
    const platform::HourglassCursor hourglass;
    const TServiceReply reply =
        runServiceRequest(shared.net, serviceCommandUrl(shared, command, sendPassword, fileName));
    if (reportServiceFailure(reply, parent))
        return std::nullopt;
    // A success returns the reply's text even when it is empty, so only an empty optional means
    // failure.
    return reply.text;
}
