/*
 * Works out the upload fee in whole cents from the announced fees and the files' current sizes,
 * and formats it as the dialog's fee line. The line shows "?" whenever the fees, a file size or a
 * sane total is missing.
 */
#include "order/orderFee.h"

#include <cmath>
#include <filesystem>

#include "service/serviceNumbers.h"

namespace {

// Far beyond any fee, and small enough that sums of such amounts stay exact in a long long.
constexpr long double largestCents = 1e15L;
constexpr long double megabyte = 1024 * 1024;

std::optional<long long> centsOf(long double amount) {
    const long double cents = std::round(amount * 100);
    // The negated comparison also turns away NaN and infinity.
    if (!(std::fabs(cents) < largestCents))
        return std::nullopt;
    return static_cast<long long>(cents);
}

} // namespace

std::optional<long long> uploadFeeCents(const TFees& fees, const std::vector<std::uintmax_t>& fileSizes) {
    const std::optional<long long> base = centsOf(fees.uploadBase);
    const std::optional<long long> perMegabyte = centsOf(fees.uploadPerMegabyte);
    if (!base || !perMegabyte)
        return std::nullopt;
    long double total = 0;
    for (const std::uintmax_t bytes : fileSizes)
        total += *base + std::ceil(*perMegabyte * static_cast<long double>(bytes) / megabyte);
    if (!(std::fabs(total) < largestCents))
        return std::nullopt;
    return static_cast<long long>(total);
}

std::optional<std::vector<std::uintmax_t>> currentFileSizes(const std::vector<TUploadFile>& files) {
    std::vector<std::uintmax_t> sizes;
    for (const TUploadFile& file : files) {
        std::error_code error;
        const std::uintmax_t bytes = std::filesystem::file_size(file.path, error);
        // One unreadable file makes the whole list unknown rather than giving a partial sum.
        if (error)
            return std::nullopt;
        sizes.push_back(bytes);
    }
    return sizes;
}

std::string uploadFeeText(const std::optional<TFees>& fees, const std::vector<TUploadFile>& files,
                          const std::string& decimalSeparator) {
    const std::string label = "Upload fee: ";
    const std::optional<std::vector<std::uintmax_t>> sizes = currentFileSizes(files);
    if (!fees || !sizes)
        return label + "?";
    const std::optional<long long> cents = uploadFeeCents(*fees, *sizes);
    if (!cents)
        return label + "?";
    // The whole cents are turned back into an amount only for display, with the caller's decimal
    // separator.
    return label + amountText(static_cast<double>(*cents) / 100, decimalSeparator);
}
