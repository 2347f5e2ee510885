#pragma once
// How a window carries out one command of the service: the hourglass while it runs, the
// request, the check of the response and the report of a failure, with the cursor restored
// on every path.
//
//   serviceCommandUrl(shared, command, ...)     the address for the account held in `shared`
//   showServiceError(message, upgradeAddress)   the error box; with an address, Yes opens it
//   showTransferFailure(text)                   the box of a transfer that did not complete
//   reportServiceFailure(reply)                 either of the two for a reply that failed
//   runServiceCommand(shared, command, ...)     all of it: the body of a success, or nothing

#include <optional>
#include <string>

struct TSharedState;
struct TServiceReply;
class QWidget;

// buildRequestUrl with the service host and the account of `shared`.
std::string serviceCommandUrl(const TSharedState& shared, const std::string& command,
                              bool sendPassword = true,
                              const std::optional<std::string>& fileName = std::nullopt);

void showServiceError(const std::string& message, const std::string& upgradeAddress,
                      QWidget* parent = nullptr);
void showTransferFailure(const std::string& text, QWidget* parent = nullptr);
// False for a success; otherwise the failure has been shown.
bool reportServiceFailure(const TServiceReply& reply, QWidget* parent = nullptr);

// The standard exchange on the shared session. Without a value the failure has been shown.
std::optional<std::string> runServiceCommand(TSharedState& shared, const std::string& command,
                                             bool sendPassword = true,
                                             const std::optional<std::string>& fileName = std::nullopt,
                                             QWidget* parent = nullptr);
