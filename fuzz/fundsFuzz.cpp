// Reads arbitrary bytes as balance and fees responses and checks the amounts shown, and the
// upload fee of an order worked out from the fees.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "order/orderFee.h"
#include "service/fundsReaders.h"
#include "service/serviceNumbers.h"

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

// "-"? digits "," two digits, and within half a cent of the value when it is of a sane size.
void checkAmount(double value) {
    const std::string text = amountText(value, ",");
    const std::size_t comma = text.find(',');
    check(comma != std::string::npos && comma + 3 == text.size() && comma > 0);
    const std::size_t digitsStart = text[0] == '-' ? 1 : 0;
    check(comma > digitsStart);
    for (std::size_t i = digitsStart; i < text.size(); ++i)
        check(i == comma || (text[i] >= '0' && text[i] <= '9'));
    if (std::fabs(value) < 1e12) {
        double back = 0;
        check(readServiceNumber(text, ",", back));
        check(std::fabs(back - value) <= 0.005 + std::fabs(value) * 1e-12);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string response(reinterpret_cast<const char*>(data), size);
    double balance = 0;
    if (readFundsBalance(response, balance)) {
        check(std::isfinite(balance));
        checkAmount(balance);
        check(fundsMessage(balance, ".").rfind("Funds in account: ", 0) == 0);
    }
    TFees fees;
    if (readFees(response, fees)) {
        for (double value :
             {fees.uploadBase, fees.uploadPerMegabyte, fees.downloadBase, fees.downloadPerMegabyte})
            checkAmount(value);
        const std::optional<long long> fee = uploadFeeCents(fees, {0, 1000, 1u << 30, UINTMAX_MAX});
        check(!fee || (*fee > -1000000000000000LL && *fee < 1000000000000000LL));
    }
    std::string text;
    check(fundsInformation(response, ".", text) == readFundsBalance(response, balance));
    check(feesInformation(response, ",", text) == readFees(response, fees));
    // The number reader alone, with a separator of several bytes.
    double value = 0;
    if (readServiceNumber(response, "\xD9\xAB", value))
        check(std::isfinite(value));
    return 0;
}
