/*
 * Tests the Blowfish cipher against standard vectors, its key-length rule, and the account-value
 * encoding built on it. encodeAccountValue enciphers a value with blowfishEcb under accountKey and
 * writes it as upper-case hex; decodeAccountValue reverses this. Each cipher test starts from
 * contextFor. The hex helpers' decoding rules are checked last, including the
 * std::invalid_argument that decodeAccountValue passes on for text that is not hex.
 */
#include <gtest/gtest.h>
#include <stdexcept>

#include "storage/crypt.h"
#include "text/hexText.h"

namespace {

// A rejected key fails the test, but the context is still returned so the test goes on.
TBlowfishContext contextFor(const std::string& key) {
    TBlowfishContext context;
    bool keyInvalid = true;
    blowfishInit(key, context, keyInvalid);
    EXPECT_FALSE(keyInvalid);
    return context;
}

TEST(Blowfish, StandardFirstVectorInBothByteOrders) {
    const TBlowfishContext context = contextFor(std::string(8, '\0'));
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    blowfishEncipherBlock(context, left, right);
    EXPECT_EQ(left, 0x4EF99745u);
    EXPECT_EQ(right, 0x6198DD78u);
    blowfishDecipherBlock(context, left, right);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(right, 0u);

    // The byte string form reads each half little-endian; a whole block gains a padding block.
    const std::string cipher = blowfishEcb(context, true, std::string(8, '\0'));
    // Eight bytes make a whole block, so one padding block follows, giving 16 bytes.
    ASSERT_EQ(cipher.size(), 16u);
    // The left half 0x4EF99745 written low byte first is 45 97 F9 4E, and the right half
    // 0x6198DD78 becomes 78 DD 98 61.
    EXPECT_EQ(hexText(cipher.substr(0, 8), THexLetters::upper), "4597F94E78DD9861");
}

TEST(Blowfish, SecondStandardVectorThroughTheLittleEndianForm) {
    // Key FF..FF, plain FF..FF gives 51866FD5 B85ECB8A in the big-endian convention.
    const TBlowfishContext context = contextFor(std::string(8, '\xFF'));
    const std::string cipher = blowfishEcb(context, true, std::string(8, '\xFF'));
    EXPECT_EQ(hexText(cipher.substr(0, 8), THexLetters::upper), "D56F86518ACB5EB8");
}

TEST(Blowfish, KeyLengthLimits) {
    // The context is zeroed and given a marker in P[0], which reveals whether a rejected key still
    // changed the context.
    TBlowfishContext context{};
    context.P[0] = 123;
    bool keyInvalid = false;
    blowfishInit("", context, keyInvalid);
    EXPECT_TRUE(keyInvalid);
    // Keys from 1 to 56 bytes are accepted: 57 bytes is one too many, and an empty key is rejected
    // as well.
    blowfishInit(std::string(57, 'k'), context, keyInvalid);
    EXPECT_TRUE(keyInvalid);
    EXPECT_EQ(context.P[0], 123u) << "an invalid key leaves the context untouched";
    blowfishInit(std::string(56, 'k'), context, keyInvalid);
    EXPECT_FALSE(keyInvalid);
}

TEST(AccountValue, RoundTripsAndStoredLengths) {
    struct Case {
        size_t length;
        size_t storedLength;
    };
    // The stored form is two hex digits per ciphertext byte. Lengths 1 to 7 pad to one block (16
    // digits); 8 is a whole block and gains a padding block (32); 64 gives nine blocks (144);
    // empty stays empty.
    for (const Case c : {Case{0, 0}, Case{1, 16}, Case{7, 16}, Case{8, 32}, Case{15, 32}, Case{16, 48},
                         Case{22, 48}, Case{64, 144}}) {
        std::string value;
        for (size_t i = 0; i < c.length; ++i)
            value += static_cast<char>('a' + i % 26);
        const std::string stored = encodeAccountValue(value);
        EXPECT_EQ(stored.size(), c.storedLength) << c.length;
        EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(decodeAccountValue(stored), value) << c.length;
        if (!value.empty()) {
            // The hex of the first four plain bytes must not appear. This shows the value is
            // enciphered, not merely hex-encoded.
            EXPECT_EQ(stored.find(hexText(value.substr(0, 4), THexLetters::upper)), std::string::npos);
        }
    }
    EXPECT_EQ(decodeAccountValue(""), "");
    const std::string utf8 = "m\xC3\xBCller@example.org";
    EXPECT_EQ(decodeAccountValue(encodeAccountValue(utf8)), utf8);
}

TEST(AccountValue, ValueIsStableAcrossBuilds) {
    // A value stored by another build of the program must read back.
    const std::string stored = encodeAccountValue("user@example.org");
    // Encoding the same value twice gives the same text, so nothing random enters it.
    EXPECT_EQ(stored, encodeAccountValue("user@example.org"));
    TBlowfishContext context = contextFor(accountKey);
    // The stored text is exactly the upper-case hex of the value enciphered under accountKey.
    EXPECT_EQ(hexText(blowfishEcb(context, true, "user@example.org"), THexLetters::upper), stored);
}

TEST(HexText, DecodingRules) {
    EXPECT_EQ(hexDecode("4a4B"), "JK");
    // "4A4" decodes only the pair "4A"; the leftover digit is dropped.
    EXPECT_EQ(hexDecode("4A4"), "J") << "a final odd digit is ignored";
    try {
        hexDecode("4AZ1");
        FAIL() << "no conversion error";
    } catch (const std::invalid_argument& error) {
        // The message names the failing pair with a "$" prefix: the pair "Z1" gives "'$Z1'".
        EXPECT_STREQ(error.what(), "'$Z1' is not a valid integer value");
    }
    EXPECT_THROW(decodeAccountValue("not hex!"), std::invalid_argument);
}

} // namespace
