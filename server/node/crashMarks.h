#pragma once
// Marks left by a render that brought the process down. A fatal signal (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT) writes the records being rendered into a file of the data folder, opened at
// start, and the signal then ends the process as it would have. The next start reads the marks:
// only a marked record counts an attempt; a render cut off by a kill or a power loss leaves no
// mark and counts none.
//
// The faulting thread's own record is marked when it renders one; a fault on any other thread
// (a synthesizer's or encoder's helper, say) marks every record the process renders.

#include <string>
#include <vector>

class TCrashMarks {
public:
    // The slots of records being rendered: one per render worker at most.
    static constexpr int maxRenderers = 256;

    // Opens path for the signal handler and installs it. Once per process; false, with the
    // reason, when the file can't be opened.
    bool open(const std::string& path, std::string& error);
    // The records marked by an earlier run of this data folder.
    std::vector<long long> earlier() const;
    // Empties the file once the earlier marks are reported.
    void forgetEarlier();

    // A render worker's slot; -1 when all are taken (its renders are then never marked).
    static int takeSlot();
    // The record the calling thread renders now in its slot (0: none).
    static void rendering(int slot, long long recordId);

private:
    std::string path;
};
