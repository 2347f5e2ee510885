/*
 * Implements Blowfish with an 18-word P-array and four 256-word S-boxes, and uses it to store
 * account values as hexadecimal text. blowfishInit must fill a context from the built-in tables
 * and the key before any block is processed. blowfishEcb splits a zero-padded copy into 8-byte
 * blocks, each read as two little-endian words. Account values are enciphered under accountKey and
 * written as upper-case hex; decoding reverses this and cuts the text at its first zero byte.
 */
#include "storage/crypt.h"

#include <cstring>
#include <stdexcept>

#include "text/hexText.h"

namespace {
#include "storage/blowfishTables.inc"

std::uint32_t roundFunction(const TBlowfishContext& context, std::uint32_t x) {
    // The four bytes of x, high to low, index the four S-boxes; the additions wrap modulo 2^32.
    const std::uint32_t a = context.S[0][(x >> 24) & 0xFF];
    const std::uint32_t b = context.S[1][(x >> 16) & 0xFF];
    const std::uint32_t c = context.S[2][(x >> 8) & 0xFF];
    const std::uint32_t d = context.S[3][x & 0xFF];
    return ((a + b) ^ c) + d;
}

std::uint32_t readLittleEndian(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void writeLittleEndian(std::uint32_t value, unsigned char* bytes) {
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace

const char* const accountKey = "Quiet frogs jump at 9.";

void blowfishInit(const std::string& key, TBlowfishContext& context, bool& keyInvalid) {
    keyInvalid = key.empty() || key.size() > 56;
    if (keyInvalid)
        return;
    // Each init starts again from the built-in tables, so a context can be filled anew with
    // another key.
    std::memcpy(context.S, initialSBoxes, sizeof context.S);
    std::memcpy(context.P, initialPArray, sizeof context.P);
    size_t position = 0;
    for (std::uint32_t& word : context.P) {
        std::uint32_t keyWord = 0;
        for (int i = 0; i < 4; ++i) {
            // The key is read cyclically as big-endian 32-bit words: a 3-byte key gives its bytes
            // 1, 2, 3, 1 for the first word.
            keyWord = (keyWord << 8) | static_cast<unsigned char>(key[position]);
            position = (position + 1) % key.size();
        }
        word ^= keyWord;
    }
    // A zero block is enciphered again and again; each output replaces the next two P words, then
    // the S-box entries, so each step already uses the words replaced before it: 9 steps for P,
    // 512 for the S-boxes.
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    for (int i = 0; i < 18; i += 2) {
        blowfishEncipherBlock(context, left, right);
        context.P[i] = left;
        context.P[i + 1] = right;
    }
    for (auto& box : context.S)
        for (int i = 0; i < 256; i += 2) {
            blowfishEncipherBlock(context, left, right);
            box[i] = left;
            box[i + 1] = right;
        }
}

namespace {

// The sixteen rounds with the P-array words in the given order, then the two final words.
void runRounds(const TBlowfishContext& context, const int (&order)[18], std::uint32_t& left,
               std::uint32_t& right) {
    std::uint32_t l = left;
    std::uint32_t r = right;
    for (int round = 0; round < 16; ++round) {
        l ^= context.P[order[round]];
        r ^= roundFunction(context, l);
        // Each round mixes the left half into the right, then swaps; the swap after the loop
        // undoes the last one.
        std::swap(l, r);
    }
    std::swap(l, r);
    r ^= context.P[order[16]];
    l ^= context.P[order[17]];
    left = l;
    right = r;
}

constexpr int encipherOrder[18] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
// Deciphering is the same network with the P words in reverse order.
constexpr int decipherOrder[18] = {17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};

} // namespace

void blowfishEncipherBlock(const TBlowfishContext& context, std::uint32_t& left, std::uint32_t& right) {
    runRounds(context, encipherOrder, left, right);
}

void blowfishDecipherBlock(const TBlowfishContext& context, std::uint32_t& left, std::uint32_t& right) {
    runRounds(context, decipherOrder, left, right);
}

std::string blowfishEcb(const TBlowfishContext& context, bool encipher, const std::string& input) {
    if (input.empty())
        return {};
    std::string data = input;
    // 5 bytes become 8, and 16 bytes become 24.
    data.append(8 - data.size() % 8, '\0');
    for (size_t offset = 0; offset < data.size(); offset += 8) {
        auto* block = reinterpret_cast<unsigned char*>(data.data() + offset);
        std::uint32_t left = readLittleEndian(block);
        std::uint32_t right = readLittleEndian(block + 4);
        if (encipher)
            blowfishEncipherBlock(context, left, right);
        else
            blowfishDecipherBlock(context, left, right);
        writeLittleEndian(left, block);
        writeLittleEndian(right, block + 4);
    }
    return data;
}

std::string hexDecode(const std::string& text) {
    std::string bytes;
    const std::size_t badPair = readHexPairs(text, bytes);
    if (badPair != std::string::npos)
        throw std::invalid_argument("'$" + text.substr(badPair, 2) + "' is not a valid integer value");
    return bytes;
}

std::string encodeAccountValue(const std::string& value) {
    TBlowfishContext context;
    bool keyInvalid;
    // accountKey is 22 bytes, within the 1..56 the schedule accepts, so keyInvalid stays false
    // here.
    blowfishInit(accountKey, context, keyInvalid);
    return hexText(blowfishEcb(context, true, value), THexLetters::upper);
}

std::string decodeAccountValue(const std::string& stored) {
    TBlowfishContext context;
    bool keyInvalid;
    blowfishInit(accountKey, context, keyInvalid);
    std::string plain = blowfishEcb(context, false, hexDecode(stored));
    // The padding ends the value at its first zero byte, so a stored value cannot itself hold one.
    const size_t zero = plain.find('\0');
    if (zero != std::string::npos)
        plain.resize(zero);
    return plain;
}
