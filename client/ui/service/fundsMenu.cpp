// The Funds menu: the add-funds web page, the account's balance and the service's fees.
#include "app/mainUnit.h"
#include "platform/hourglassCursor.h"
#include "platform/messageBoxes.h"
#include "platform/shell.h"
#include "protocol/protocolNames.h"
#include "service/fundsReaders.h"
#include "service/serviceExchange.h"
#include "service/userTextFormats.h"

namespace {

using TInformationReader = bool (*)(const std::string& response, const std::string& decimalSeparator,
                                    std::string& text);

// One command whose answer is shown in an information box; the hourglass stays until the box
// has been closed. The answer read, or none.
std::optional<std::string> showServiceInformation(TSharedState& shared, const std::string& command,
                                                  TInformationReader read, QWidget* parent) {
    const platform::HourglassCursor hourglass;
    const std::optional<std::string> body = runServiceCommand(shared, command, true, std::nullopt, parent);
    if (!body)
        return std::nullopt;
    std::string text;
    if (!read(*body, userDecimalSeparator(), text)) {
        platform::showError(responseParseErrorMessage, platform::MessageButtons::Ok, parent);
        return std::nullopt;
    }
    platform::showInformation(text, parent);
    return body;
}

} // namespace

void TmainForm::menuFundsAddClick() {
    // The page alone: the account is not named in the address, and nothing is sent.
    platform::shell().open(addFundsAddress(shared.serviceHost));
}

void TmainForm::menuFundsViewClick() {
    const std::optional<std::string> body =
        showServiceInformation(shared, protocol::command::viewFunds, &fundsInformation, this);
    double balance = 0;
    if (body && readFundsBalance(*body, balance))
        showBalance(balance);
}

void TmainForm::menuFundsFeesClick() {
    showServiceInformation(shared, protocol::command::viewFees, &feesInformation, this);
}
