/*
 * Formats and writes log lines. writeLog trims the message and stamps it with the current time and
 * the node set by setLogNode. It then formats the line as text or JSON according to setLogFormat,
 * adds a syslog priority when standard error is the journal's stream, and writes it with one call.
 * Format and node are process-wide: the node string is guarded by a mutex and the format is
 * atomic.
 */
#include "server/base/logLines.h"

#include "server/base/libraryMessages.h"
#include "text/trimming.h"
#include "text/utf8Text.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace {

std::atomic<TLogFormat> currentFormat{TLogFormat::Text};
std::mutex nodeMutex;
std::string currentNode;

// RFC 3339 in UTC with milliseconds: what journald, Loki and Elasticsearch read as it is.
std::string timeStamp(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char stamp[40];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    // strftime gives the seconds and the milliseconds follow as three digits, so 7 ms ends the
    // stamp in '.007Z'.
    std::snprintf(stamp + length, sizeof stamp - length, ".%03dZ", static_cast<int>(milliseconds));
    return stamp;
}

std::string jsonString(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : utf8OrLatin1(text)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + '"';
}

// Under systemd, standard error may be the journal's stream: a "<N>" prefix gives it the
// line's syslog priority (and is taken off the line).
bool stderrIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat status {};
    if (!stream || ::fstat(2, &status) != 0)
        return false;
    // systemd sets JOURNAL_STREAM to 'device:inode' of the stream it connected; standard error is
    // the journal only when descriptor 2 matches both numbers.
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) == stream;
}

int syslogPriority(TLogLevel level) {
    switch (level) {
    case TLogLevel::Error:
        // Syslog priorities: 3 for error, 4 for warning, 6 for info.
        return 3;
    case TLogLevel::Warning:
        return 4;
    case TLogLevel::Info:
        break;
    }
    return 6;
}

} // namespace

const char* logLevelName(TLogLevel level) {
    switch (level) {
    case TLogLevel::Error:
        return "error";
    case TLogLevel::Warning:
        return "warning";
    case TLogLevel::Info:
        break;
    }
    return "info";
}

std::string formatLogLine(const TLogEvent& event, TLogFormat format) {
    const std::string stamp = timeStamp(event.time);
    if (format == TLogFormat::Json)
        return "{\"time\":\"" + stamp + "\",\"level\":\"" + logLevelName(event.level) +
               "\",\"node\":" + (event.node.empty() ? "null" : jsonString(event.node)) +
               ",\"message\":" + jsonString(event.message) + "}";
    // Text lines pass the message through oneLine, so control characters become spaces. An empty
    // node shows as '-' in text and as null in JSON.
    return stamp + " " + logLevelName(event.level) + " node=" + (event.node.empty() ? "-" : event.node) +
           " quarvel-service: " + oneLine(event.message);
}

void setLogFormat(TLogFormat format) {
    currentFormat = format;
}

void setLogNode(const std::string& node) {
    std::lock_guard lock(nodeMutex);
    currentNode = node;
}

void writeLog(TLogLevel level, const std::string& message) {
    // Checked once per process, on the first line written.
    static const bool journal = stderrIsJournal();
    // Library messages end in a line break of their own.
    TLogEvent event{
        std::chrono::system_clock::now(), level, {}, std::string(withoutTrailing(message, " \t\r\n"))};
    {
        std::lock_guard lock(nodeMutex);
        event.node = currentNode;
    }
    std::string line = formatLogLine(event, currentFormat);
    // For example, a warning goes out as '<4>' followed by the line.
    if (journal)
        line = "<" + std::to_string(syslogPriority(level)) + ">" + line;
    line += '\n';
    // One write per line: lines of several threads do not mix.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
