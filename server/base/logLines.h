#pragma once
// The service's log lines: one per event, with its time (UTC), level and node, on standard error
// so that journald or a log shipper takes them. Plain text for people, or one JSON object per
// line for shippers. The process has one standard error, so the format and the node's name are
// set once for all of it.

#include <chrono>
#include <string>

enum class TLogLevel { Info, Warning, Error };
enum class TLogFormat { Text, Json };

struct TLogEvent {
    std::chrono::system_clock::time_point time;
    TLogLevel level = TLogLevel::Info;
    std::string node; // "" until the service knows its name
    std::string message;
};

// One line without its line break. Text: control characters become spaces; JSON: the message
// is escaped, bytes that are no UTF-8 read as Latin-1.
std::string formatLogLine(const TLogEvent& event, TLogFormat format);
const char* logLevelName(TLogLevel level);

void setLogFormat(TLogFormat format);
void setLogNode(const std::string& node);
// Writes the event, stamped now, as one line on standard error.
void writeLog(TLogLevel level, const std::string& message);
