#include "server/commands/serviceResponses.h"

#include "protocol/serviceErrors.h"

std::string errorText(int code) {
    return serviceErrorText(code);
}

std::string errorLine(int code, const std::string& upgradeUrl) {
    if (code == errorNumber(TServiceError::clientTooOld))
        return "!ERR " + std::to_string(code) + "\t" + errorText(code) + "\tPlease upgrade\t" + upgradeUrl +
               "\n";
    return "!ERR " + std::to_string(code) + "\t" + errorText(code) + "\t\t\n";
}

std::string successLine() {
    return "!VAL OK\n";
}
