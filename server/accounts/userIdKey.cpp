#include "server/accounts/userIdKey.h"

std::string userIdKey(const std::string& userId) {
    std::string key = userId;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a'); // addresses are ASCII; no locale on this path
    return key;
}
