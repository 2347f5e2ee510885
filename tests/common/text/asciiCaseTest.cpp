#include <clocale>
#include <gtest/gtest.h>

#include "text/asciiCase.h"

namespace {

TEST(AsciiCase, OnlyAsciiLettersChangeWhateverTheLocale) {
    // A single-byte locale would turn these UTF-8 bytes into other letters; fall back to the
    // user's locale where it is not installed.
    if (!std::setlocale(LC_ALL, "de_DE.ISO-8859-1"))
        std::setlocale(LC_ALL, "");
    const std::string text = "Stra\xC3\x9F"
                             "e \xC3\xA9t\xC3\xA9 MiD@[`{";
    EXPECT_EQ(asciiUpperCase(text), "STRA\xC3\x9F"
                                    "E \xC3\xA9T\xC3\xA9 MID@[`{");
    EXPECT_EQ(asciiLowerCase(text), "stra\xC3\x9F"
                                    "e \xC3\xA9t\xC3\xA9 mid@[`{");
    std::setlocale(LC_ALL, "C");
}

TEST(AsciiCase, CaselessComparison) {
    struct Case {
        const char* first;
        const char* second;
        bool equal;
    };
    const Case cases[] = {
        {"x-GZip", "x-gzip", true}, {"gzip", "gzipx", false}, {"gzipx", "gzip", false},       {"", "", true},
        {"@", "`", false},          {"[", "{", false},        {"\xC3\xA9", "\xC3\x89", false}};
    for (const Case& c : cases)
        EXPECT_EQ(equalsIgnoringAsciiCase(c.first, c.second), c.equal) << c.first << " " << c.second;
}

} // namespace
