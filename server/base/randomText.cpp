/*
 * Fills buffers from OpenSSL's RAND_bytes and throws on failure; randomHex turns n random bytes
 * into 2n lower-case hex characters.
 */
#include "server/base/randomText.h"

#include "text/hexText.h"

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
    return hexText(data.data(), data.size(), THexLetters::lower);
}
