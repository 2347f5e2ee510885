#pragma once
// What one running service keeps for itself, opened at its start: its log, its data folder
// (locked), the database and the file store (with what an interrupted run left swept away), the
// room kept for deletes on a full disk and the mail outbox. The program's start hands each of
// them to the parts that need it; no part is given the node.

#include "server/config/serviceConfig.h"
#include "server/database/database.h"
#include "server/files/fileStore.h"
#include "server/node/crashMarks.h"
#include "server/node/dataFolder.h"
#include "server/node/diskReserve.h"
#include "server/node/mailOutbox.h"
#include "server/node/periodicSweep.h"
#include "server/node/serviceLog.h"

#include <memory>
#include <string>

struct TServiceNode {
    explicit TServiceNode(const TServiceConfig& config);
    TServiceNode(const TServiceNode&) = delete;
    TServiceNode& operator=(const TServiceNode&) = delete;

    // Claims the data folder, opens the database and the file store, sweeps leftovers and starts
    // the periodic sweep of the stored files; false, with the reason, when the service can't run
    // on them.
    bool open(std::string& error);

    TServiceLog log;
    TDataFolder folder;
    const std::unique_ptr<TDatabase> database;
    std::unique_ptr<TFileStore> files; // set by open()
    TDiskReserve diskReserve;
    TMailOutbox outbox;
    TCrashMarks crashMarks; // opened by open()

private:
    void sweepLeftovers();
    void sweepStoredFiles(std::chrono::seconds minimumAge);

    const std::string storage;
    const std::chrono::seconds sweepInterval, sweepMinimumAge;
    // Last: it stops before the database and the store it sweeps go.
    std::unique_ptr<TPeriodicSweep> periodicSweep;
};
