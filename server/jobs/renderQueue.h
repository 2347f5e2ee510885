#pragma once
// Workers that take MIDI records first in, first out, render and encode them, and list the
// result. Each worker owns its renderer (synthesizers and SoundFont stay loaded between jobs).

#include "server/config/serviceConfig.h"
#include "server/database/database.h"
#include "server/files/fileStore.h"
#include "server/node/crashMarks.h"
#include "server/node/dataFolder.h"
#include "server/node/mailOutbox.h"
#include "server/node/serviceLog.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Turns one MIDI file into one audio file of the preset given by its parameter string.
class TJobRenderer {
public:
    virtual ~TJobRenderer() = default;
    // Writes the audio to outputPath; extension receives "MP3", "OGG", "WMA" or "WAV".
    virtual bool render(const std::string& midiPath, const std::string& param, const std::string& outputPath,
                        std::string& extension, std::string& error) = 0;
    // A render stops early (and fails) once this flag is set.
    void setCancelFlag(const std::atomic<bool>* flag) { cancel = flag; }
    // One line on what the libraries said during the last render, "" when nothing.
    std::string takeNotes() { return std::exchange(notes, {}); }

protected:
    bool cancelled() const { return cancel && cancel->load(); }
    const std::atomic<bool>* cancelFlag() const { return cancel; }
    std::string notes;

private:
    const std::atomic<bool>* cancel = nullptr;
};

// How a job ends unrendered: its own fault (a bad song, an encoder error on it, a budget it
// passed) fails it, refunded; a fault not its own (the store or the database did not answer, the
// disk was full) puts it back in the queue after a growing wait, not counted as an attempt; a
// shutdown releases it at once; a lease lost to another renderer leaves it to that one.
class TRenderQueue {
public:
    // Renders of one record that brought the process down (see crashMarks.h) before the record
    // fails: a file that crashes the renderer must not do so on every start.
    static constexpr int maxRenderAttempts = 3;
    // Renders of one record cut off in any way (a kill, a power loss, a crash without a mark)
    // before it fails: the bound for what leaves no mark.
    static constexpr int maxInterruptions = 10;

    using TRendererFactory = std::function<std::unique_ptr<TJobRenderer>()>;
    TRenderQueue(const TServiceConfig& config, TDatabase& database, TFileStore& files,
                 const TDataFolder& folder, TMailOutbox& outbox, const TServiceLog& log,
                 TCrashMarks& crashMarks, TRendererFactory factory);
    ~TRenderQueue();

    // Counts the renders an earlier run's crash marks name, puts back (or fails) what renderers
    // that are gone left taken, and starts the workers.
    void start(int workers);
    // Takes no more jobs and cancels the running renders now; their jobs go back to the queue as
    // they end. Returns at once.
    void beginStop();
    // beginStop, then waits up to `wait` for the workers. False when some were still busy: their
    // jobs were released from here and they are left running (the process must end soon).
    bool stop(std::chrono::milliseconds wait = std::chrono::hours(24));
    // Tells one idle worker (or all of them) that a job was queued.
    void wake(bool everyIdleWorker = false);

    // The rules of jobs put back in the queue, from the options.
    TRetryRules retryRules() const;

private:
    // Renews a job's lease while it renders; cancels the render when the lease is lost (then
    // another renderer has the job, and this one must not finish it).
    class TLeaseKeeper {
    public:
        TLeaseKeeper(TRenderQueue& queue, long long recordId, std::atomic<bool>& cancelled);
        ~TLeaseKeeper();
        bool leaseLost() const { return lost; }

    private:
        void keep();
        TRenderQueue& queue;
        long long recordId;
        std::atomic<bool>& cancelled;
        std::atomic<bool> lost{false};
        std::mutex mutex;
        std::condition_variable signal;
        bool done = false;
        std::thread thread;
    };

    // Why a job goes back to the queue: a label of the requeue metric.
    enum class TReturnCause { store, database, diskFull };

    void work();
    void reportCrashMarks();
    void recoverInterruptedJobs();
    void runJob(TJobRenderer& renderer, const TMidiRecord& job, const TLeaseKeeper& keeper);
    // A render that did not finish: lost to another renderer, stopped by a shutdown, short of
    // room, or failed by itself.
    void endUnrendered(const TMidiRecord& job, const TLeaseKeeper& keeper, const std::string& error);
    // The job goes back to the queue after its next wait, not counted; one log line says why.
    void putBack(const TMidiRecord& job, TReturnCause cause, const std::string& reason);
    // Jobs that could not be put back (the database did not answer) are tried again.
    void putBackPending();
    struct TListedAudio {
        std::string name;
        long long size = 0;
    };
    // Stores the rendered file and lists it in the job's account; nothing when it could not.
    std::optional<TListedAudio> listRendered(const TMidiRecord& job, const TLeaseKeeper& keeper,
                                             const std::string& storedName, const std::string& temporaryPath,
                                             const std::string& extension);
    // Removes a stored file no record names; one the store keeps is left to the sweep.
    void removeStored(TFileKind kind, const std::string& storedName);
    // Fails the job (its upload fee is refunded), removes its MIDI file and tells its account
    // toldReason.
    void failJob(const TMidiRecord& job, const std::string& reason, const std::string& toldReason);
    // Tells the record's account about the result, through the outbox.
    void mailAccount(long long recordId, const std::function<TMailText(const TJobAccount&)>& compose);

    const TServiceConfig& config;
    TDatabase& database;
    TFileStore& files;
    const TDataFolder& folder; // renders are written in its incoming folder
    TMailOutbox& outbox;
    const TServiceLog& log;
    TCrashMarks& crashMarks;
    TRendererFactory factory;
    std::string leaseHolder; // this run's name on the jobs it renders
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable signal;
    std::atomic<bool> stopping{false};
    unsigned long long wakeups = 0;
    // Under mutex: the cancel flag and job of each busy worker, and workers still running.
    std::map<std::atomic<bool>*, long long> running;
    int workersLeft = 0;
    // Under mutex: jobs to put back once the database answers again, with when to give up.
    struct TPendingReturn {
        TMidiRecord job;
        TReturnCause cause;
        std::chrono::steady_clock::time_point until;
    };
    std::vector<TPendingReturn> pendingReturns;
};
