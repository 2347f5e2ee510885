#include "server/node/serviceLog.h"

#include "server/base/libraryMessages.h"

#include <cstdio>
#include <ctime>

void TServiceLog::write(const std::string& line) const {
    const std::time_t now = std::time(nullptr);
    char stamp[32];
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &utc);
    std::fprintf(stderr, "%s quarvel-service: %s\n", stamp, oneLine(line).c_str());
    std::fflush(stderr);
}
