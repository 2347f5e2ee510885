/*
 * Converts between decimal amount text and integer cents, and computes a fee from a byte count.
 */
#include "server/base/money.h"

#include <cstdlib>

bool parseAmount(const std::string& text, long long& cents) {
    const std::size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    // At most nine whole digits keep the cents far inside long long; '12.' and '.5' are refused.
    if (whole.empty() || whole.size() > 9 || fraction.size() > 2 ||
        (dot != std::string::npos && fraction.empty()))
        return false;
    for (char c : whole + fraction)
        if (c < '0' || c > '9')
            return false;
    long long value = std::atoll(whole.c_str()) * 100;
    if (!fraction.empty())
        value += std::atoll(fraction.c_str()) * (fraction.size() == 1 ? 10 : 1);
    cents = value;
    return true;
}

std::string formatAmount(long long cents) {
    const bool negative = cents < 0;
    // Negating in unsigned arithmetic also covers the most negative long long.
    const unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(cents) : cents;
    std::string fraction = std::to_string(magnitude % 100);
    if (fraction.size() < 2)
        fraction = "0" + fraction;
    // Appended piece by piece: "-" + a temporary makes GCC 12 warn (-Wrestrict) at -O3.
    std::string text = negative ? "-" : "";
    return text.append(std::to_string(magnitude / 100)).append(".").append(fraction);
}

long long TFee::forBytes(long long bytes) const {
    const long long megabyte = 1024 * 1024;
    // Adding megabyte - 1 rounds up: at 10 cents per MiB, a single byte costs the base plus 1
    // cent.
    return baseCents + (centsPerMegabyte * bytes + megabyte - 1) / megabyte;
}
