/*
 * Builds the tab-separated reply lines: an error line with number and text, plus an upgrade notice
 * for a too-old client, and the success line.
 */
#include "server/commands/serviceResponses.h"

std::string errorLine(TServiceError code, const std::string& upgradeUrl) {
    const std::string start = "!ERR " + std::to_string(errorNumber(code)) + "\t" + serviceErrorText(code);
    if (code == TServiceError::clientTooOld)
        return start + "\tPlease upgrade\t" + upgradeUrl + "\n";
    return start + "\t\t\n";
}

std::string successLine() {
    return "!VAL OK\n";
}
