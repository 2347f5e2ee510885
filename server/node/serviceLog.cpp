/*
 * Forwards each line to writeLog at the level its method names: info, warning or error.
 */
#include "server/node/serviceLog.h"

#include "server/base/logLines.h"

void TServiceLog::write(const std::string& line) const {
    writeLog(TLogLevel::Info, line);
}

void TServiceLog::warning(const std::string& line) const {
    writeLog(TLogLevel::Warning, line);
}

void TServiceLog::error(const std::string& line) const {
    writeLog(TLogLevel::Error, line);
}
