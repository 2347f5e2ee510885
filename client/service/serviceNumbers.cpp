/*
 * Parses integers and decimal numbers in the service's written forms and prints amounts with two
 * decimals. Both readers check the text's shape by hand, then let std::from_chars convert, so the
 * C locale always applies. readServiceNumber first rewrites the text into the form from_chars
 * takes. amountText rounds on the shortest decimal digits of the double rather than on its binary
 * value.
 */
#include "service/serviceNumbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t skipDigits(const std::string& text, std::size_t position) {
    while (position < text.size() && isDigit(text[position]))
        ++position;
    return position;
}

// Adds one to a string of decimal digits.
void incrementDigits(std::string& digits) {
    // Carries from the right: "199" becomes "200", and all nines, "99", gain a leading one to give
    // "100".
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return;
        }
        digits[i] = '0';
    }
    digits.insert(digits.begin(), '1');
}

} // namespace

bool readDecimalInteger(const std::string& text, long long& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    const bool plus = first != last && *first == '+';
    if (plus)
        ++first;
    // from_chars takes a minus but no plus; a sign must be followed by a digit.
    if (first == last || (plus && *first == '-') ||
        (*first == '-' && (first + 1 == last || !isDigit(first[1]))))
        return false;
    long long result = 0;
    const auto [end, error] = std::from_chars(first, last, result);
    // An out-of-range value is reported by from_chars, and trailing bytes leave end short of last;
    // either way value is left untouched.
    if (error != std::errc() || end != last)
        return false;
    value = result;
    return true;
}

bool readServiceNumber(const std::string& text, const std::string& decimalSeparator, double& value) {
    // An empty separator means the point.
    const std::string separator = decimalSeparator.empty() ? "." : decimalSeparator;
    std::size_t position = 0;
    while (position < text.size() && text[position] == ' ')
        ++position;
    std::string plain; // the number in the C form, for from_chars
    // A plus sign is dropped, since from_chars takes none; a minus is copied.
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        if (text[position] == '-')
            plain += '-';
        ++position;
    }
    std::size_t digitsEnd = skipDigits(text, position);
    bool anyDigit = digitsEnd > position;
    plain.append(text, position, digitsEnd - position);
    position = digitsEnd;
    // The separator may be several characters and is replaced by a point: "1,5" with "," becomes
    // "1.5". Digits on one side suffice, so ".5" and "5." both read.
    if (text.compare(position, separator.size(), separator) == 0) {
        position += separator.size();
        digitsEnd = skipDigits(text, position);
        anyDigit = anyDigit || digitsEnd > position;
        plain += '.';
        plain.append(text, position, digitsEnd - position);
        position = digitsEnd;
    }
    if (!anyDigit)
        return false;
    // An exponent needs at least one digit: "1e" and "1e+" fail.
    if (position < text.size() && (text[position] == 'E' || text[position] == 'e')) {
        plain += 'e';
        ++position;
        if (position < text.size() && (text[position] == '+' || text[position] == '-'))
            plain += text[position++];
        digitsEnd = skipDigits(text, position);
        if (digitsEnd == position)
            return false;
        plain.append(text, position, digitsEnd - position);
        position = digitsEnd;
    }
    while (position < text.size() && text[position] == ' ')
        ++position;
    // Anything but blanks after the number fails.
    if (position != text.size())
        return false;
    double result = 0;
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), result);
    // Overflow makes from_chars report an error, so "1e400" fails; a result that is not finite is
    // refused as well.
    if (error != std::errc() || end != plain.data() + plain.size() || !std::isfinite(result))
        return false;
    value = result;
    return true;
}

std::string amountText(double value, const std::string& decimalSeparator) {
    if (!std::isfinite(value))
        return "?";
    // The shortest digits that read back as the value: for a number read from text, the
    // decimal digits of that text, so 2.675 rounds up as its reader expects.
    char buffer[64];
    // Scientific form without a precision gives the shortest round-trip digits: 2.675 comes out as
    // "2.675e+00", so digits "2675" and exponent 0.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);
    const std::size_t exponentMark = scientific.find('e');
    std::string digits;
    for (std::size_t i = 0; i < exponentMark; ++i)
        if (isDigit(scientific[i]))
            digits += scientific[i];
    const long exponent = std::strtol(scientific.c_str() + exponentMark + 1, nullptr, 10);
    // digits[0] stands for 10^exponent; the integer part has exponent + 1 digits.
    long integerDigits = exponent + 1;
    // Below 0.0001 (exponent -5 or lower) the value rounds to zero at two decimals and prints
    // without a sign.
    if (integerDigits < -3)
        return "0" + decimalSeparator + "00";
    if (integerDigits < 1) {
        // Leading zeros fill the missing places: 0.005 has digits "5" and exponent -3, so
        // integerDigits is -2 and three zeros give "0005" with one integer digit.
        digits.insert(0, static_cast<std::size_t>(1 - integerDigits), '0');
        integerDigits = 1;
    }
    const std::size_t kept = static_cast<std::size_t>(integerDigits) + 2;
    if (digits.size() < kept + 1)
        digits.append(kept + 1 - digits.size(), '0');
    // Rounds half away from zero on the decimal digits: for 2.675, "267" is kept and the next
    // digit '5' makes it "268", printed "2.68".
    const bool roundUp = digits[kept] >= '5';
    digits.resize(kept);
    if (roundUp)
        incrementDigits(digits);
    // A carry may add a digit: 9.995 becomes "1000", so the integer part is "10".
    const std::size_t integerLength = digits.size() - 2;
    std::string integerPart = digits.substr(0, integerLength);
    const std::size_t firstNonZero = integerPart.find_first_not_of('0');
    integerPart = firstNonZero == std::string::npos ? "0" : integerPart.substr(firstNonZero);
    const std::string fraction = digits.substr(integerLength);
    // A value that rounds to zero prints without a minus.
    const bool zero = integerPart == "0" && fraction == "00";
    return (value < 0 && !zero ? "-" : "") + integerPart + decimalSeparator + fraction;
}
