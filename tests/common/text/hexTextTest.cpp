/*
 * Checks that hexText and readHexPairs round-trip all 256 byte values in both letter cases, and
 * the exact point where reading stops on input that is not hex.
 */
#include <gtest/gtest.h>

#include "text/hexText.h"

namespace {

TEST(HexText, BytesOfEveryValueGoBothWays) {
    std::string bytes;
    for (int value = 0; value < 256; ++value)
        bytes += static_cast<char>(value);
    const std::string upper = hexText(bytes, THexLetters::upper);
    const std::string lower = hexText(bytes, THexLetters::lower);
    // Each byte takes two characters, so byte 0x7F starts at offset 0xFE and the last two bytes
    // start at 0x1FC.
    EXPECT_EQ(upper.substr(0, 4) + upper.substr(0x7F * 2, 4) + upper.substr(0xFE * 2), "00017F80FEFF");
    EXPECT_EQ(lower.substr(0x7F * 2, 4) + lower.substr(0xFE * 2), "7f80feff");
    for (const std::string& text : {upper, lower}) {
        std::string read;
        // npos means every pair was read. Otherwise the result is the character offset of the
        // first bad pair, as "4AZ14B" gives 2, and the bytes read before it are kept.
        EXPECT_EQ(readHexPairs(text, read), std::string::npos);
        EXPECT_EQ(read, bytes);
    }
}

TEST(HexText, ReadingStopsAtTheFirstPairThatIsNotHex) {
    struct Case {
        const char* text;
        std::size_t badPair;
        std::string bytes;
    };
    const Case cases[] = {{"4a4B", std::string::npos, "JK"},
                          {"4A4", std::string::npos, "J"}, // a final odd digit is ignored
                          {"4AZ14B", 2, "J"},
                          {"4A1G", 2, "J"},
                          {"g0", 0, ""},
                          {"", std::string::npos, ""}};
    for (const Case& c : cases) {
        std::string read;
        EXPECT_EQ(readHexPairs(c.text, read), c.badPair) << c.text;
        EXPECT_EQ(read, c.bytes) << c.text;
    }
}

} // namespace
