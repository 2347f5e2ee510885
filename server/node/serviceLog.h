#pragma once
// The service's log: one line per entry on standard error, stamped with the time (UTC).

#include <string>

class TServiceLog {
public:
    // Line breaks in the entry become spaces: every entry stays one line.
    void write(const std::string& line) const;
};
