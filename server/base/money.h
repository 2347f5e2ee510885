#pragma once
// Amounts are integer cents everywhere; these convert at the edges (options, pages, responses).

#include <string>

// "12.5", "12.50", "3" -> cents. False for anything else (signs, exponents, three decimals).
bool parseAmount(const std::string& text, long long& cents);
// 1250 -> "12.50", -5 -> "-0.05".
std::string formatAmount(long long cents);

struct TFee {
    long long baseCents = 0;
    long long centsPerMegabyte = 0;
    // base + rate x bytes / 1 MiB, rounded up to whole cents.
    long long forBytes(long long bytes) const;
};
