#include "server/node/serviceNode.h"

#include "server/base/logLines.h"
#include "server/node/storedFileSweep.h"

#include <chrono>
#include <filesystem>
#include <set>

namespace {

// Room for deletes on a full disk: each needs a few pages of the database's log.
constexpr long long spaceReserveBytes = 2 * 1024 * 1024;

// Removes the files of folder (of the extension, when given) that are not listed.
void removeUnlisted(const std::string& folder, const std::vector<std::string>& listed,
                    const std::string& extension = "") {
    const std::set<std::string> keep(listed.begin(), listed.end());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (!keep.count(entry.path().filename().string()) &&
            (extension.empty() || entry.path().extension() == extension))
            std::filesystem::remove(entry.path(), error);
}

} // namespace

TServiceNode::TServiceNode(const TServiceConfig& config)
    : folder(config.dataFolder),
      database(makeDatabase(config.database, config.dataFolder, config.databaseConnections)),
      diskReserve(folder.spaceReserve(), spaceReserveBytes), outbox(folder.outbox(), config.sendmail),
      storage(config.storage), sweepInterval(config.sweepSeconds),
      sweepMinimumAge(config.sweepMinimumAgeSeconds) {}

bool TServiceNode::open(std::string& error) {
    if (!folder.claim(error))
        return false;
    setLogNode(folder.nodeId());
    if (!crashMarks.open(folder.crashMarks(), error))
        return false;
    if (!database->open(error))
        return false;
    database->forgetEarlierRun();
    files = makeFileStore(storage, folder.root(), error);
    if (!files || !files->open(error))
        return false;
    database->onDiskFull = [this] {
        const bool released = diskReserve.release();
        if (released)
            log.warning("the data folder's disk is full: the room kept for deletes is used");
        return released;
    };
    diskReserve.restore();
    sweepLeftovers();
    if (sweepInterval.count() > 0)
        periodicSweep =
            std::make_unique<TPeriodicSweep>(sweepInterval, [this] { sweepStoredFiles(sweepMinimumAge); });
    return true;
}

void TServiceNode::sweepStoredFiles(std::chrono::seconds minimumAge) {
    TStoredFileSweep(*database, *files, log).run(minimumAge);
}

// Leftovers of an interrupted run: partial uploads and renders, files whose record never
// committed. They were never acknowledged, so they go.
void TServiceNode::sweepLeftovers() {
    removeUnlisted(folder.incoming(), {});
    // Mails cut short by a crash: never sent, and they hold passwords.
    removeUnlisted(folder.outbox(), {}, ".part");
    // With a shared database the stored files are shared too, and other services' files may be
    // between their storing and their record's commit. A service that owns its database alone
    // has nothing in progress before it serves: whatever no record names goes.
    sweepStoredFiles(database->sharedByNodes() ? sweepMinimumAge : std::chrono::seconds(0));
}
