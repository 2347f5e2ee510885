/*
 * Reads the service's balance and fee responses and turns them into information box texts. Both
 * readers first require the value marker at the start. The balance reader then reads the trimmed
 * remainder as one number, while the fee reader splits the remainder at three TABs into four
 * untrimmed fields. Numbers are parsed with a point and written back with the user's separator.
 * fundsInformation and feesInformation chain reading and formatting.
 */
#include "service/fundsReaders.h"

#include "protocol/protocolNames.h"
#include "service/serviceNumbers.h"
#include "text/trimming.h"

namespace {

const std::string valueMarker = protocol::valueMarker;

bool startsWithValueMarker(const std::string& response) {
    // A response shorter than the marker, including an empty one, compares unequal, so the read
    // fails.
    return response.compare(0, valueMarker.size(), valueMarker) == 0;
}

// The service always writes a point, whatever the user's decimal separator.
bool readField(const std::string& text, double& value) {
    return readServiceNumber(text, ".", value);
}

} // namespace

std::string addFundsAddress(const std::string& serviceHost) {
    return "http://" + serviceHost + protocol::addFundsPagePath;
}

bool readFundsBalance(const std::string& response, double& balance) {
    return startsWithValueMarker(response) &&
           readField(trimControls(response.substr(valueMarker.size())), balance);
}

bool readFees(const std::string& response, TFees& fees) {
    if (!startsWithValueMarker(response))
        return false;
    const std::size_t tab1 = response.find('\t', valueMarker.size());
    // Each search runs only if the previous TAB was found. Otherwise npos is carried forward, so
    // the single check of tab3 covers all three.
    const std::size_t tab2 = tab1 == std::string::npos ? tab1 : response.find('\t', tab1 + 1);
    const std::size_t tab3 = tab2 == std::string::npos ? tab2 : response.find('\t', tab2 + 1);
    if (tab3 == std::string::npos)
        return false;
    // The first field is read whole, like the other three.
    TFees read;
    // Example: marker + "0.5\t0.1\t1\t0.2" reads as upload 0.5 + 0.1 per MB and download 1 + 0.2
    // per MB.
    if (!readField(response.substr(valueMarker.size(), tab1 - valueMarker.size()), read.uploadBase) ||
        !readField(response.substr(tab1 + 1, tab2 - tab1 - 1), read.uploadPerMegabyte) ||
        !readField(response.substr(tab2 + 1, tab3 - tab2 - 1), read.downloadBase) ||
        !readField(response.substr(tab3 + 1), read.downloadPerMegabyte))
        return false;
    // The fields go into a local copy, and `fees` is assigned only after all four have read, so a
    // failure leaves the caller's values untouched.
    fees = read;
    return true;
}

std::string fundsMessage(double balance, const std::string& decimalSeparator) {
    return "Funds in account: " + amountText(balance, decimalSeparator);
}

std::string feesMessage(const TFees& fees, const std::string& decimalSeparator) {
    return "MIDI file upload: " + amountText(fees.uploadBase, decimalSeparator) + " + " +
           amountText(fees.uploadPerMegabyte, decimalSeparator) +
           " / MB\n\nAudio file download: " + amountText(fees.downloadBase, decimalSeparator) + " + " +
           amountText(fees.downloadPerMegabyte, decimalSeparator) + " / MB";
}

bool fundsInformation(const std::string& response, const std::string& decimalSeparator, std::string& text) {
    double balance = 0;
    // The balance stays local, so `text` changes only when the response reads.
    if (!readFundsBalance(response, balance))
        return false;
    text = fundsMessage(balance, decimalSeparator);
    return true;
}

bool feesInformation(const std::string& response, const std::string& decimalSeparator, std::string& text) {
    TFees fees;
    if (!readFees(response, fees))
        return false;
    text = feesMessage(fees, decimalSeparator);
    return true;
}
