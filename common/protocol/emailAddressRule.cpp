/*
 * Checks only the rough shape of an e-mail address, counting "@" signs and dots, and not its
 * characters.
 */
#include "protocol/emailAddressRule.h"

bool hasEmailAddressShape(std::string_view address) {
    const std::size_t at = address.find('@');
    if (at == std::string_view::npos || at == 0)
        return false;
    const std::string_view domain = address.substr(at + 1);
    if (domain.find('@') != std::string_view::npos)
        return false;
    const std::size_t dot = domain.find('.');
    return dot != std::string_view::npos && domain.size() - dot - 1 >= 2;
}
