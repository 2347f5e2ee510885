/*
 * Turns an answered request into bounded metric labels, the command name and the error code of its
 * answer, and records the count and duration in the service metrics.
 */
#include "server/http/requestMetrics.h"

#include "protocol/protocolNames.h"
#include "server/metrics/serviceMetrics.h"

#include <cctype>

std::string commandLabel(const TRequestKeys& keys) {
    namespace command = protocol::command;
    // Only these names become labels; anything else, including a missing command, is "unknown".
    static const char* const known[] = {command::signup,     command::confirm,   command::newPassword,
                                        command::viewFunds,  command::viewFees,  command::listMidi,
                                        command::deleteMidi, command::listAudio, command::deleteAudio,
                                        command::getAudio,   command::submitMidi};
    const std::string named = keyValue(keys, protocol::commandKey);
    for (const char* name : known)
        if (named == name)
            return named;
    return "unknown";
}

std::string errorCodeLabel(const std::string& answer) {
    const std::string marker = "!ERR ";
    if (answer.rfind(marker, 0) != 0)
        return "0";
    std::string code;
    for (std::size_t i = marker.size();
         i < answer.size() && std::isdigit(static_cast<unsigned char>(answer[i])); ++i)
        code += answer[i];
    // "!ERR 1005\tbad" gives "1005"; no digits, or more than six, give "0", which keeps the set of
    // codes bounded.
    return code.empty() || code.size() > 6 ? "0" : code;
}

void countRequest(const std::string& command, const std::string& code, double seconds) {
    TServiceMetrics& metrics = serviceMetrics();
    metrics.requests.with({command, code}).add();
    // The duration is labelled by command only, not by error code.
    metrics.requestSeconds.with({command}).observe(seconds);
}
