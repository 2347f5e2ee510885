/*
 * Looks up a key, giving an empty string when it is absent.
 */
#include "server/base/requestKeys.h"

std::string keyValue(const TRequestKeys& keys, const std::string& name) {
    auto found = keys.find(name);
    return found == keys.end() ? std::string() : found->second;
}
