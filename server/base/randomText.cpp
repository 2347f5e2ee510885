#include "server/base/randomText.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

void randomBytes(unsigned char* data, int size) {
    if (RAND_bytes(data, size) != 1)
        throw std::runtime_error("no random bytes");
}

std::string randomHex(int bytes) {
    std::vector<unsigned char> data(bytes);
    randomBytes(data.data(), bytes);
    return hexText(data.data(), data.size());
}

std::string hexText(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}
