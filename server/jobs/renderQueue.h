#pragma once
// Workers that take MIDI records first in, first out, render and encode them, and list the
// result. Each worker owns its renderer (synthesizers and SoundFont stay loaded between jobs).

#include "server/config/serviceConfig.h"
#include "server/database/database.h"
#include "server/files/fileStore.h"
#include "server/node/dataFolder.h"
#include "server/node/mailOutbox.h"
#include "server/node/serviceLog.h"

#include <atomic>
#include <condition_variable>
#include <functional>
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
    std::string notes;

private:
    const std::atomic<bool>* cancel = nullptr;
};

class TRenderQueue {
public:
    // Renders of one record that may be cut off by the service going down (a crash or kill)
    // before the record fails: a file that crashes the renderer must not do so on every start.
    static constexpr int maxRenderAttempts = 3;

    using TRendererFactory = std::function<std::unique_ptr<TJobRenderer>()>;
    TRenderQueue(const TServiceConfig& config, TDatabase& database, TFileStore& files,
                 const TDataFolder& folder, TMailOutbox& outbox, const TServiceLog& log,
                 TRendererFactory factory);
    ~TRenderQueue();

    void start(int workers);
    void stop();
    // Tells one idle worker (or all of them) that a job was queued.
    void wake(bool everyIdleWorker = false);

private:
    // Renews a job's lease while it renders; cancels the render on shutdown or when the lease
    // is lost (then another renderer has the job, and this one must not finish it).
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

    void work();
    void failInterruptedJobs();
    void runJob(TJobRenderer& renderer, const TMidiRecord& job, const TLeaseKeeper& keeper);
    // A render that did not finish: lost to another renderer, stopped by a shutdown, or failed.
    void endUnrendered(const TMidiRecord& job, const TLeaseKeeper& keeper, const std::string& error);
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
    TRendererFactory factory;
    std::string leaseHolder; // this run's name on the jobs it renders
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable signal;
    std::atomic<bool> stopping{false};
    unsigned long long wakeups = 0;
};
