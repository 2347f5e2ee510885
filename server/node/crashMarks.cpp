#include "server/node/crashMarks.h"

#include "fileio/readWholeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace {

std::atomic<long long> renderingRecords[TCrashMarks::maxRenderers];
std::atomic<int> slotsTaken{0};
thread_local long long recordOfThisThread = 0;
int marksFile = -1;

const int fatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// One "ID\n" line with write(2) only: no allocation, no locks, no stdio.
void writeMark(long long recordId) {
    char line[24];
    int at = sizeof line;
    line[--at] = '\n';
    do {
        line[--at] = static_cast<char>('0' + recordId % 10);
        recordId /= 10;
    } while (recordId > 0 && at > 0);
    const ssize_t ignored = ::write(marksFile, line + at, sizeof line - at);
    (void)ignored;
}

extern "C" void markAndDie(int signal) {
    const long long own = recordOfThisThread;
    if (own > 0) {
        writeMark(own);
    } else {
        for (std::atomic<long long>& slot : renderingRecords)
            if (const long long id = slot.load(std::memory_order_relaxed); id > 0)
                writeMark(id);
    }
    // The handler was reset to the default when it was called: the signal ends the process as
    // it would have without us (with a core dump where those are kept).
    ::raise(signal);
}

} // namespace

bool TCrashMarks::open(const std::string& markPath, std::string& error) {
    path = markPath;
    marksFile = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (marksFile < 0) {
        error = "can't open " + path;
        return false;
    }
    struct sigaction action {};
    action.sa_handler = markAndDie;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (const int signal : fatalSignals)
        ::sigaction(signal, &action, nullptr);
    return true;
}

std::vector<long long> TCrashMarks::earlier() const {
    std::string text;
    std::vector<long long> records;
    if (readWholeFile(path, text) != TWholeFileRead::read)
        return records;
    // Whole lines of 1 to 18 digits; a line cut short by the crash has no line end and is left.
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (line.empty() || line.size() > 18 || line.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (const long long id = std::stoll(line); id > 0)
            records.push_back(id);
    }
    return records;
}

void TCrashMarks::forgetEarlier() {
    if (marksFile >= 0) {
        const int ignored = ::ftruncate(marksFile, 0);
        (void)ignored;
    }
}

int TCrashMarks::takeSlot() {
    const int slot = slotsTaken.fetch_add(1);
    return slot < maxRenderers ? slot : -1;
}

void TCrashMarks::rendering(int slot, long long recordId) {
    recordOfThisThread = recordId;
    if (slot >= 0)
        renderingRecords[slot].store(recordId);
}
