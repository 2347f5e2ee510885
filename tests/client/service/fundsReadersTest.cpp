/*
 * Tests the readers that turn the service's funds and fees responses into the texts the Funds menu
 * shows, along with the helpers they rely on: amount formatting with a chosen decimal separator,
 * strict integer reading and the add-funds address. The two wrappers below copy the menu's choice
 * between the built text and the fixed parse error. A false return from a reader is therefore what
 * the menu reports as unparsable.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/fundsReaders.h"
#include "service/serviceNumbers.h"

namespace {

const std::string parseError = "Can't parse server response. Please try again.";

// What the Funds menu shows for a response: the information text, or the parse error.
std::string fundsShown(const std::string& response, const std::string& separator = ".") {
    std::string text;
    return fundsInformation(response, separator, text) ? text : parseError;
}

// Same as fundsShown, for the fees response.
std::string feesShown(const std::string& response, const std::string& separator = ".") {
    std::string text;
    return feesInformation(response, separator, text) ? text : parseError;
}

TEST(FundsReaders, BalanceTable) {
    struct TCase {
        std::string response;
        std::string separator;
        std::string shown;
    };
    // Only a response starting exactly with "!VAL " is accepted. The number may have blanks and a
    // line break around it, a sign, an exponent, or a bare leading or trailing point, but no
    // comma, unit, inner blank, hex form, nan, or value beyond double range. Amounts round half
    // away from zero on their decimal text, so 2.675 and 1.005 round up, and -0.001 prints as 0.00
    // with no minus sign.
    const TCase cases[] = {
        {"!VAL 12.5\r\n", ".", "Funds in account: 12.50"},
        {"!VAL 12.5\r\n", ",", "Funds in account: 12,50"},
        {"!VAL \t -3.256 \n", ".", "Funds in account: -3.26"},
        {"!VAL 0", ".", "Funds in account: 0.00"},
        {"!VAL -0.001", ".", "Funds in account: 0.00"},
        {"!VAL 2.675", ".", "Funds in account: 2.68"},
        {"!VAL 1.005", ".", "Funds in account: 1.01"},
        {"!VAL 0.994", ".", "Funds in account: 0.99"},
        {"!VAL 9.995", ".", "Funds in account: 10.00"},
        {"!VAL 1234567.891", ".", "Funds in account: 1234567.89"},
        {"!VAL +1.5E2", ".", "Funds in account: 150.00"},
        {"!VAL 25e-2", ".", "Funds in account: 0.25"},
        {"!VAL .5", ".", "Funds in account: 0.50"},
        {"!VAL 5.", ".", "Funds in account: 5.00"},
        {"!VAL 12,5", ",", parseError}, // the service always writes a point
        {"!VAL 12.5 EUR", ".", parseError},
        {"!VAL 1 234", ".", parseError},
        {"!VAL ", ".", parseError},
        {"!VAL -", ".", parseError},
        {"!VAL 1e", ".", parseError},
        {"!VAL 1e999", ".", parseError},
        {"!VAL nan", ".", parseError},
        {"!VAL 0x10", ".", parseError},
        {" !VAL 12.5", ".", parseError},
        {"!val 12.5", ".", parseError},
        {"12.5", ".", parseError},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(fundsShown(c.response, c.separator), c.shown) << c.response;
}

TEST(FundsReaders, FeesTable) {
    struct TCase {
        std::string response;
        std::string shown;
    };
    // Fees need exactly four TAB-separated numeric fields after "!VAL ". Blanks around a field are
    // allowed, but an empty field, a fifth field, a trailing TAB or a trailing line break spoils
    // the whole response. Each field is printed with two decimals, so 0.250 becomes 0.25 and 1
    // becomes 1.00.
    const TCase cases[] = {
        // What the service sends: the first field carries a third decimal.
        {"!VAL 0.250\t0.10\t0.05\t0.02",
         "MIDI file upload: 0.25 + 0.10 / MB\n\nAudio file download: 0.05 + 0.02 / MB"},
        // The first field is read whole: 0.25 stays 0.25.
        {"!VAL 0.25\t1\t2\t3", "MIDI file upload: 0.25 + 1.00 / MB\n\nAudio file download: 2.00 + 3.00 / MB"},
        {"!VAL 5\t1\t2\t3", "MIDI file upload: 5.00 + 1.00 / MB\n\nAudio file download: 2.00 + 3.00 / MB"},
        {"!VAL  1 \t 2\t3 \t 4 ",
         "MIDI file upload: 1.00 + 2.00 / MB\n\nAudio file download: 3.00 + 4.00 / MB"},
        {"!VAL 1\t2\t3", parseError},
        {"!VAL 1\t2\t3\t4\r\n", parseError},
        {"!VAL 1\t2\t3\t4\t5", parseError},
        {"!VAL \t2\t3\t4", parseError},
        {"!VAL 1\t\t3\t4", parseError},
        {"!VAL 1\t2\t3\t", parseError},
        {"!VAL 1,5\t2\t3\t4", parseError},
        {"!ERX 1\t2\t3\t4", parseError},
        {"", parseError},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(feesShown(c.response), c.shown) << c.response;
    // The separator only changes the output; the response itself still uses points.
    EXPECT_EQ(feesShown("!VAL 0.250\t0.10\t0.05\t0.02", ","),
              "MIDI file upload: 0,25 + 0,10 / MB\n\nAudio file download: 0,05 + 0,02 / MB");
}

TEST(FundsReaders, AmountsRoundAsTheirDecimalText) {
    // 0.125 is exact in binary, so getting 0.13 shows that ties round away from zero, for negative
    // amounts as well. 99.999 carries into a new integer digit, giving 100.00, and 1e20 is written
    // in full rather than with an exponent.
    EXPECT_EQ(amountText(0.125, "."), "0.13");
    EXPECT_EQ(amountText(-0.125, "."), "-0.13");
    EXPECT_EQ(amountText(0.0049, "."), "0.00");
    EXPECT_EQ(amountText(0.005, "."), "0.01");
    EXPECT_EQ(amountText(1e-300, "."), "0.00");
    EXPECT_EQ(amountText(99.999, "."), "100.00");
    EXPECT_EQ(amountText(1e20, "."), "100000000000000000000.00");
    // The separator is inserted as given, even when it is more than one byte long.
    EXPECT_EQ(amountText(-7, "\xC2\xB7"), "-7\xC2\xB7"
                                          "00");
}

TEST(FundsReaders, IntegersAreSignAndDigitsOnly) {
    struct TCase {
        const char* text;
        bool readable;
        long long value;
    };
    // Only an optional single sign followed by decimal digits is accepted, with no blanks.
    // 9223372036854775807 is the largest long long, so one more overflows and is refused.
    const TCase cases[] = {{"0", true, 0},
                           {"+12", true, 12},
                           {"-12", true, -12},
                           {"9223372036854775807", true, 9223372036854775807LL},
                           {"9223372036854775808", false, 0},
                           {"", false, 0},
                           {"+", false, 0},
                           {"-", false, 0},
                           {"+-1", false, 0},
                           {"--1", false, 0},
                           {" 1", false, 0},
                           {"1 ", false, 0},
                           {"1.0", false, 0},
                           {"0x1", false, 0}};
    for (const TCase& c : cases) {
        long long value = -99;
        // The value is compared only on success, so a failed read may leave it at -99 or change
        // it.
        EXPECT_EQ(readDecimalInteger(c.text, value), c.readable) << c.text;
        if (c.readable) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// The address is host and port exactly as given, wrapped in http and the fixed page name.
TEST(FundsReaders, AddFundsPageLiesOnTheServiceHost) {
    EXPECT_EQ(addFundsAddress("127.0.0.10:8417"), "http://127.0.0.10:8417/addfunds.html");
}

} // namespace
