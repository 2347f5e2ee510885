#pragma once
// Numbers as the service writes them and as the user reads them.
//
//   readDecimalInteger(text, value)           optional sign and decimal digits, nothing else
//   readServiceNumber(text, separator, value) decimal number with the given decimal mark
//   amountText(value, separator)              two decimals, rounded half away from zero

#include <string>

// An optional "+" or "-" followed by at least one decimal digit and nothing else; false also
// when the value does not fit in 64 bits.
bool readDecimalInteger(const std::string& text, long long& value);

// Optional blanks, an optional sign, digits with an optional decimal mark and fraction (at
// least one digit in all), an optional exponent ("E" or "e", optional sign, digits), optional
// blanks; nothing else. False also for a value beyond the range of a double.
bool readServiceNumber(const std::string& text, const std::string& decimalSeparator, double& value);

// Fixed-point with exactly two decimals and no thousands separators: 12.5 -> "12.50",
// -0.005 -> "-0.01". The value is rounded as the decimal number it was read from.
std::string amountText(double value, const std::string& decimalSeparator);
