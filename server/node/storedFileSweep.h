#pragma once
// The sweep of the stored files: MIDI and audio files that no record names (an upload or a
// render whose record never committed, a file whose removal failed) go. One run lists the
// records, then the store, and removes the unnamed files that are at least a minimum age old:
// a younger one may be an upload or a render whose record is being committed now. It logs one
// line: what it removed and what it could not check.

#include "server/database/database.h"
#include "server/files/fileStore.h"
#include "server/node/serviceLog.h"

#include <chrono>
#include <string>

class TStoredFileSweep {
public:
    TStoredFileSweep(TDatabase& database, TFileStore& files, const TServiceLog& log);

    // One run; skipped (and logged) while another service sweeps the same files.
    void run(std::chrono::seconds minimumAge);

private:
    TDatabase& database;
    TFileStore& files;
    const TServiceLog& log;
};

// The log line's account of one kind: "2 MIDI files removed (a.mid, b.mid)". At most
// shownNames names, then how many more.
std::string sweptFilesText(const char* what, const std::vector<std::string>& removed,
                           std::size_t shownNames = 5);
