/*
 * Hashes passwords with PBKDF2-HMAC-SHA256 and a random 16-byte salt, checks them, and generates
 * random passwords. TPasswordCache keeps keyed HMAC digests of passwords that passed: verify maps
 * each stored hash to a digest so a repeated password skips PBKDF2, and rememberFor and knownFor
 * do the same per user key. Each cache has its own random key, and digest keeps one HMAC context
 * per thread, re-keyed whenever the thread moves to another cache.
 */
#include "server/accounts/passwords.h"

#include "server/base/randomText.h"
#include "text/hexText.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <atomic>
#include <vector>

namespace {

std::string pbkdf2(const std::string& password, const std::string& salt, int iterations) {
    // 32 bytes of SHA-256 output give 64 hex characters.
    unsigned char out[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                      iterations, EVP_sha256(), sizeof out, out);
    return hexText(out, sizeof out, THexLetters::lower);
}

bool sameText(const std::string& a, const std::string& b) {
    // CRYPTO_memcmp takes the same time whatever bytes differ; only the lengths are compared
    // first.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

std::string generatePassword() {
    // No look-alikes (0/O, 1/l/I): the password is typed from a mail.
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    // 56 symbols: 24 lowercase, 24 uppercase and 8 digits.
    const int count = sizeof alphabet - 1;
    std::string password;
    while (password.size() < 12) {
        unsigned char byte;
        randomBytes(&byte, 1);
        // 256 % 56 is 32, so only bytes below 224 are used, which gives each symbol exactly four
        // byte values.
        if (byte < 256 - 256 % count) // no modulo bias
            password += alphabet[byte % count];
    }
    return password;
}

TPasswordHash hashPassword(const std::string& password, int iterations) {
    unsigned char salt[16];
    randomBytes(salt, sizeof salt);
    TPasswordHash result;
    // The salt is stored as hex but hashed as raw bytes; verifyPassword decodes it back.
    result.salt = hexText(salt, sizeof salt, THexLetters::lower);
    result.iterations = iterations;
    result.hash = pbkdf2(password, std::string(reinterpret_cast<const char*>(salt), sizeof salt), iterations);
    return result;
}

bool verifyPassword(const std::string& password, const TPasswordHash& stored) {
    std::string salt;
    // Any result from readHexPairs other than npos, an empty salt or a count of zero or less fails
    // without running PBKDF2.
    if (readHexPairs(stored.salt, salt) != std::string::npos || salt.empty() || stored.iterations <= 0)
        return false;
    return sameText(pbkdf2(password, salt, stored.iterations), stored.hash);
}

TPasswordCache::TPasswordCache() : key(randomHex(32)) {
    static std::atomic<unsigned long long> caches{0};
    // The serial tells the thread-local contexts in digest which cache they were keyed for.
    serial = ++caches;
}

std::string TPasswordCache::digest(const std::string& password, const TPasswordHash& stored) const {
    // One keyed context per thread, set up once: a digest is on every request's path.
    struct TThreadContext {
        unsigned long long owner = 0;
        EVP_MAC_CTX* context = nullptr;
        ~TThreadContext() { EVP_MAC_CTX_free(context); }
    };
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    thread_local TThreadContext local;
    char digestName[] = "SHA256";
    const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string("digest", digestName, 0),
                                     OSSL_PARAM_construct_end()};
    // The context is re-keyed when this thread last served another cache.
    if (local.owner != serial) {
        EVP_MAC_CTX_free(local.context);
        local.context = EVP_MAC_CTX_new(mac);
        local.owner = serial;
        EVP_MAC_init(local.context, reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                     parameters);
    } else {
        // A null key reuses the key already set.
        EVP_MAC_init(local.context, nullptr, 0, nullptr); // the same key again
    }
    EVP_MAC_update(local.context, reinterpret_cast<const unsigned char*>(stored.hash.data()),
                   stored.hash.size());
    // The separator keeps the hash and the password apart within the digest.
    EVP_MAC_update(local.context, reinterpret_cast<const unsigned char*>(":"), 1);
    EVP_MAC_update(local.context, reinterpret_cast<const unsigned char*>(password.data()), password.size());
    unsigned char out[32];
    std::size_t length = 0;
    EVP_MAC_final(local.context, out, &length, sizeof out);
    return hexText(out, length, THexLetters::lower);
}

bool TPasswordCache::verify(const std::string& password, const TPasswordHash& stored) {
    const std::string check = digest(password, stored);
    {
        std::lock_guard lock(mutex);
        auto found = verified.find(stored.hash);
        // A digest that matches the one stored under this hash proves the same password passed
        // before, so PBKDF2 is skipped.
        if (found != verified.end() && sameText(found->second, check))
            return true;
    }
    if (!verifyPassword(password, stored))
        return false;
    std::lock_guard lock(mutex);
    // Past 100,000 entries the map is emptied rather than grown.
    if (verified.size() > 100000)
        verified.clear();
    verified[stored.hash] = check;
    return true;
}

void TPasswordCache::rememberFor(const std::string& userKey, const std::string& password) {
    // The user key takes the place of the stored hash, so the digest ties the password to that
    // user.
    const std::string check = digest(password, {userKey, "", 0});
    std::lock_guard lock(mutex);
    if (verifiedForUser.size() > 100000)
        verifiedForUser.clear();
    verifiedForUser[userKey] = check;
}

bool TPasswordCache::knownFor(const std::string& userKey, const std::string& password) {
    const std::string check = digest(password, {userKey, "", 0});
    std::lock_guard lock(mutex);
    const auto found = verifiedForUser.find(userKey);
    return found != verifiedForUser.end() && sameText(found->second, check);
}

void TPasswordCache::forgetFor(const std::string& userKey) {
    std::lock_guard lock(mutex);
    // After this, knownFor is false for the user until rememberFor runs again.
    verifiedForUser.erase(userKey);
}
