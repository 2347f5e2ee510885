#pragma once
// The account's balance and the service's fees, read from the "viewfunds" and "viewprices"
// responses and written for the information boxes.
//
//   addFundsAddress(serviceHost)           the web page on which funds are added
//   readFundsBalance(response, balance)    "!VAL " + one number
//   readFees(response, fees)               "!VAL " + four TAB-separated numbers
//   fundsMessage / feesMessage             the box texts, amounts with two decimals
//   responseParseErrorMessage              the box text when a response cannot be read

#include <string>

inline const std::string responseParseErrorMessage = "Can't parse server response. Please try again.";

std::string addFundsAddress(const std::string& serviceHost);

// Blanks and control characters around the number are allowed.
bool readFundsBalance(const std::string& response, double& balance);

struct TFees {
    double uploadBase = 0;
    double uploadPerMegabyte = 0;
    double downloadBase = 0;
    double downloadPerMegabyte = 0;
};
// Each field read exactly as it stands between the TABs (the last one to the end of the
// response): a line break after the last number makes it unreadable.
bool readFees(const std::string& response, TFees& fees);

// "Funds in account: 12.50"
std::string fundsMessage(double balance, const std::string& decimalSeparator);
// "MIDI file upload: a + b / MB\n\nAudio file download: c + d / MB"
std::string feesMessage(const TFees& fees, const std::string& decimalSeparator);

// The whole reading of a successful response: true with the information text, false when
// the response cannot be read (then show responseParseErrorMessage).
bool fundsInformation(const std::string& response, const std::string& decimalSeparator, std::string& text);
bool feesInformation(const std::string& response, const std::string& decimalSeparator, std::string& text);
