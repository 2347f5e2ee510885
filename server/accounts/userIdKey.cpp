#include "server/accounts/userIdKey.h"

#include "text/asciiCase.h"

std::string userIdKey(const std::string& userId) {
    return asciiLowerCase(userId); // addresses are ASCII; no locale on this path
}
