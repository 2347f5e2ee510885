/*
 * Builds the HTML pages: the home page with fees and output formats from the config and the format
 * catalogue, and the add-funds page. When test payments are on, submitAddFunds checks the
 * password, checks the amount and credits the account, then redraws the form with a message. Every
 * text taken from the config, catalogue or user is run through htmlEscape before it goes into the
 * markup.
 */
#include "server/http/servicePages.h"

#include "formats/formatCatalogue.h"
#include "protocol/protocolNames.h"
#include "server/base/requestRules.h"
#include "server/database/database.h"

namespace {

const char* const style = "<style>body{font-family:sans-serif;max-width:52em;margin:2em auto;line-height:1.4}"
                          "table{border-collapse:collapse}td,th{border:1px solid #bbb;padding:2px 8px}"
                          ".note{background:#fff3c4;padding:0.6em;border:1px solid #e0c050}"
                          ".ok{color:#060}.bad{color:#a00}</style>";

// The title is escaped here, but the body is inserted as it is, so callers escape what they put in
// it.
std::string page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) + "</title>" +
           style + "</head><body>" + body + "</body></html>";
}

// Upper limit for one test payment, in cents.
constexpr long long maxTestPaymentCents = 100000; // 1000.00

} // namespace

// Escapes the five characters that are special in HTML text and quoted attributes; all other bytes
// pass unchanged, so UTF-8 text stays intact.
std::string htmlEscape(const std::string& text) {
    std::string result;
    for (char c : text) {
        switch (c) {
        case '&':
            result += "&amp;";
            break;
        case '<':
            result += "&lt;";
            break;
        case '>':
            result += "&gt;";
            break;
        case '"':
            result += "&quot;";
            break;
        case '\'':
            result += "&#39;";
            break;
        default:
            result += c;
        }
    }
    return result;
}

TServicePages::TServicePages(const TServiceConfig& config, TAuthenticator& authenticator, TDatabase& database,
                             const TServiceLog& log)
    : config(config), authenticator(authenticator), database(database), log(log) {}

std::string TServicePages::home() const {
    std::string body =
        "<h1>Quarvel conversion service</h1>"
        "<p>Quarvel turns your MIDI files into audio files. Upload MIDI files with the Quarvel "
        "desktop client, choose a format and quality; the service renders them with a General MIDI "
        "SoundFont, evens out their loudness and keeps the audio files in your account until you "
        "download or delete them.</p><h2>Fees</h2><table>"
        "<tr><th></th><th>per file</th><th>per MB</th></tr><tr><td>MIDI file upload</td><td>" +
        formatAmount(config.uploadFee.baseCents) + "</td><td>" +
        formatAmount(config.uploadFee.centsPerMegabyte) + "</td></tr><tr><td>Audio file download</td><td>" +
        formatAmount(config.downloadFee.baseCents) + "</td><td>" +
        formatAmount(config.downloadFee.centsPerMegabyte) + "</td></tr></table><p>" +
        (config.demoCreditCents > 0
             ? "A new account starts with " + formatAmount(config.demoCreditCents) + " of credit. "
             : std::string()) +
        "<a href=\"" + std::string(protocol::addFundsPagePath) + "\">Add funds</a>.</p><h2>Formats</h2>";
    // One table per format entry, with a row for each of its presets.
    const auto& entries = formatEntries();
    for (int index = 0; index < static_cast<int>(entries.size()); ++index) {
        body +=
            "<h3>" + htmlEscape(entries[index].text) +
            "</h3><table><tr><th>kbit/s</th><th>Hz</th><th>Channels</th><th>VBR</th><th>Quality</th></tr>";
        for (const TFormatPreset& preset : formatPresets(index))
            body += "<tr><td>" + htmlEscape(preset.bitrate) + "</td><td>" + htmlEscape(preset.hz) +
                    "</td><td>" + preset.channels + "</td><td>" + preset.vbr + "</td><td>" +
                    htmlEscape(preset.quality) + "</td></tr>";
        body += "</table>";
    }
    body += "<p>Support: " + htmlEscape(config.supportEmail) + "</p>";
    return page("Quarvel conversion service", body);
}

std::string TServicePages::addFundsPage(const std::string& message, bool success) const {
    // Without test payments the page gives no form, only the support address to write to for
    // funds.
    if (!config.testPayments)
        return page("Quarvel - add funds",
                    "<h1>Add funds</h1><p>This service takes no payments on the web. Funds are added by its "
                    "operator once your payment has arrived: please write to " +
                        htmlEscape(config.supportEmail) +
                        " with your user ID (e-mail address) and the amount you want to add.</p>"
                        "<p><a href=\"/\">Quarvel home</a></p>");
    std::string body = "<h1>Add funds</h1><p class=\"note\"><b>Test payment page.</b> No payment system is "
                       "connected to this service: the amount entered here is added to the account without "
                       "charging anyone.</p>";
    // The message shows only when there is one; success picks the green or red class.
    if (!message.empty())
        body += std::string("<p class=\"") + (success ? "ok" : "bad") + "\">" + htmlEscape(message) + "</p>";
    body += "<form method=\"post\" action=\"" + std::string(protocol::addFundsPagePath) +
            "\"><table>"
            "<tr><td><label for=\"email\">E-mail address (user ID)</label></td>"
            "<td><input id=\"email\" name=\"email\" type=\"email\" size=\"40\"></td></tr>"
            "<tr><td><label for=\"password\">Password</label></td>"
            "<td><input id=\"password\" name=\"password\" type=\"password\" size=\"40\"></td></tr>"
            "<tr><td><label for=\"amount\">Amount (for example 10.00)</label></td>"
            "<td><input id=\"amount\" name=\"amount\" size=\"10\"></td></tr></table>"
            "<p><button type=\"submit\">Add funds</button></p></form><p><a href=\"/\">Quarvel home</a></p>";
    return page("Quarvel - add funds", body);
}

std::string TServicePages::submitAddFunds(const std::string& email, const std::string& password,
                                          const std::string& amount) {
    // Without test payments the page only tells how funds are added: a post adds nothing.
    if (!config.testPayments)
        return addFunds();
    TAccount account;
    // The outcome of the password check picks the message; any error other than a missing or wrong
    // password is shown as an unknown user ID.
    switch (authenticator.authenticate(email, password, true, account)) {
    case TServiceError::none:
        break;
    case TServiceError::passwordMissing:
        return addFundsPage("Please enter your password.", false);
    case TServiceError::wrongPassword:
        return addFundsPage("Wrong password.", false);
    default:
        return addFundsPage("Unknown user ID.", false);
    }
    long long cents = 0;
    // The amount is trimmed of control characters first and must come to between 1 cent and the
    // upper limit; zero, negative or unreadable input redraws the form with an error.
    if (!parseAmount(trimControls(amount), cents) || cents <= 0 || cents > maxTestPaymentCents)
        return addFundsPage("Please enter an amount from 0.01 to " + formatAmount(maxTestPaymentCents) +
                                ", with a point before the cents.",
                            false);
    // A failed database write leaves the form with an error; no log line is written.
    if (!database.addFunds(account.id, cents, "test payment"))
        return addFundsPage("The funds could not be added. Please try again later.", false);
    // The balance is read after the credit; if none comes back, 0 is shown.
    const auto balance = database.balance(account.id);
    log.write("test payment of " + formatAmount(cents) + " for " + account.email);
    return addFundsPage("Added " + formatAmount(cents) +
                            ". Funds in account: " + formatAmount(balance.value_or(0)) + ".",
                        true);
}
