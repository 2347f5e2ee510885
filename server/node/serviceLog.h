#pragma once
// The service's log, handed to the parts that report events: one line per event on standard
// error, with its time, level and node (server/base/logLines.h).

#include <string>

class TServiceLog {
public:
    void write(const std::string& line) const; // an event of the normal course
    void warning(const std::string& line) const;
    void error(const std::string& line) const;
};
