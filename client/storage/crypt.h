#pragma once
// Blowfish (ECB, zero padding, each 32-bit half read little-endian) and the stored form of
// the account values: upper-case hexadecimal text of the ciphertext under a fixed key.

#include <cstdint>
#include <string>

struct TBlowfishContext {
    std::uint32_t S[4][256];
    std::uint32_t P[18];
};

// The standard key schedule. A key of 0 or more than 56 bytes sets keyInvalid and leaves
// the context untouched.
void blowfishInit(const std::string& key, TBlowfishContext& context, bool& keyInvalid);
void blowfishEncipherBlock(const TBlowfishContext& context, std::uint32_t& left, std::uint32_t& right);
void blowfishDecipherBlock(const TBlowfishContext& context, std::uint32_t& left, std::uint32_t& right);
// Pads with 1 to 8 zero bytes to a whole number of blocks (both directions), then processes
// block by block. An empty input gives an empty output.
std::string blowfishEcb(const TBlowfishContext& context, bool encipher, const std::string& input);

// Reads each full pair of hexadecimal digits (either case); a final odd digit is ignored.
// Throws std::invalid_argument("'$XY' is not a valid integer value") for a pair that is not hex.
std::string hexDecode(const std::string& text);

extern const char* const accountKey;

std::string encodeAccountValue(const std::string& value);
// Throws std::invalid_argument when the stored text is not hexadecimal.
std::string decodeAccountValue(const std::string& stored);
