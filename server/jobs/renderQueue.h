#pragma once
// Workers that take MIDI records first in, first out, render and encode them, and list the
// result. Each worker owns its renderer (synthesizers and SoundFont stay loaded between jobs).

#include "server/commands/conversionService.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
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
    TRenderQueue(TConversionService& service, TRendererFactory factory);
    ~TRenderQueue();

    void start(int workers);
    void stop();
    void wake();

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
    // Tells the record's account about the result, through the outbox.
    void mailAccount(long long recordId, const std::function<TMailText(const TJobAccount&)>& compose);

    TConversionService& service;
    TRendererFactory factory;
    std::string leaseHolder; // this run's name on the jobs it renders
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable signal;
    std::atomic<bool> stopping{false};
    unsigned long long wakeups = 0;
};
