#include "server/jobs/renderQueue.h"

#include "server/base/randomText.h"
#include "server/metrics/serviceMetrics.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>

namespace {

// The target format of a job ("MP3" of "MP3,128,44100,C,2"), a metric's label.
std::string formatOf(const TMidiRecord& job) {
    return job.param.substr(0, job.param.find(','));
}

// A failed job's upload fee goes back to its account.
void countRefund(const TJobAccount& account) {
    if (account.feeCents > 0)
        serviceMetrics().refunds.with().add();
}

} // namespace

TRenderQueue::TRenderQueue(const TServiceConfig& config, TDatabase& database, TFileStore& files,
                           const TDataFolder& folder, TMailOutbox& outbox, const TServiceLog& log,
                           TRendererFactory factory)
    : config(config), database(database), files(files), folder(folder), outbox(outbox), log(log),
      factory(std::move(factory)), leaseHolder(randomHex(8)) {}

TRenderQueue::~TRenderQueue() {
    stop();
}

void TRenderQueue::failInterruptedJobs() {
    for (const long long id : database.failInterruptedJobs(leaseHolder, maxRenderAttempts)) {
        log.error("MIDI record " + std::to_string(id) + " failed: the service stopped during each of its " +
                  std::to_string(maxRenderAttempts) + " renders; the upload fee is refunded");
        mailAccount(id, [](const TJobAccount& account) {
            countRefund(account);
            return renderFailedMail(account.midiName, "the conversion was interrupted several times",
                                    account.feeCents > 0);
        });
    }
}

void TRenderQueue::start(int workers) {
    failInterruptedJobs();
    for (int i = 0; i < workers; ++i)
        threads.emplace_back([this] { work(); });
    // Jobs queued by other services: every idle worker looks, the first one takes it.
    if (workers > 0)
        database.watchQueuedJobs([this] { wake(true); });
}

void TRenderQueue::stop() {
    database.watchQueuedJobs({});
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    signal.notify_all();
    for (std::thread& thread : threads)
        if (thread.joinable())
            thread.join();
    threads.clear();
}

void TRenderQueue::wake(bool everyIdleWorker) {
    {
        std::lock_guard lock(mutex);
        ++wakeups;
    }
    if (everyIdleWorker)
        signal.notify_all();
    else
        signal.notify_one();
}

void TRenderQueue::work() {
    std::unique_ptr<TJobRenderer> renderer = factory();
    std::atomic<bool> cancelled{false};
    renderer->setCancelFlag(&cancelled);
    const int leaseSeconds = config.leaseSeconds;
    while (!stopping) {
        unsigned long long seen;
        {
            std::lock_guard lock(mutex);
            seen = wakeups;
        }
        if (auto job = database.claimJob(leaseHolder, leaseSeconds, maxRenderAttempts)) {
            cancelled = false;
            TLeaseKeeper keeper(*this, job->id, cancelled);
            serviceMetrics().jobsRendering.with().add(1);
            runJob(*renderer, *job, keeper);
            serviceMetrics().jobsRendering.with().add(-1);
            continue;
        }
        // On a shared database, renderers of other services may die at any time.
        if (database.sharedByNodes())
            failInterruptedJobs();
        std::unique_lock lock(mutex);
        // The timeout covers records queued by other services on the same database.
        signal.wait_for(lock, std::chrono::milliseconds(config.pollMs),
                        [&] { return stopping || wakeups != seen; });
    }
}

TRenderQueue::TLeaseKeeper::TLeaseKeeper(TRenderQueue& queue, long long recordId,
                                         std::atomic<bool>& cancelled)
    : queue(queue), recordId(recordId), cancelled(cancelled) {
    thread = std::thread([this] { keep(); });
}

TRenderQueue::TLeaseKeeper::~TLeaseKeeper() {
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    signal.notify_all();
    thread.join();
}

void TRenderQueue::TLeaseKeeper::keep() {
    // Renewed at a third of its length, so one slow renewal does not lose it; a shutdown
    // cancels the render within a tenth of a second.
    const auto renewEvery = std::chrono::milliseconds(queue.config.leaseSeconds * 1000 / 3);
    auto nextRenewal = std::chrono::steady_clock::now() + renewEvery;
    std::unique_lock lock(mutex);
    while (!done) {
        signal.wait_for(lock, std::chrono::milliseconds(100));
        if (done)
            break;
        if (queue.stopping)
            cancelled = true;
        if (std::chrono::steady_clock::now() < nextRenewal)
            continue;
        nextRenewal = std::chrono::steady_clock::now() + renewEvery;
        lock.unlock();
        const bool held = queue.database.renewLease(recordId, queue.leaseHolder, queue.config.leaseSeconds);
        lock.lock();
        if (!held) {
            lost = true;
            cancelled = true;
        }
    }
}

void TRenderQueue::runJob(TJobRenderer& renderer, const TMidiRecord& job, const TLeaseKeeper& keeper) {
    const std::string storedName = randomHex(12) + ".audio";
    const std::string temporaryPath = folder.incoming() + "/" + storedName + ".part";
    // A remote MIDI file is read from a local copy, removed when the job ends.
    const std::string copyPath = folder.incoming() + "/" + storedName + ".mid";
    struct TCopyRemover {
        std::string path;
        ~TCopyRemover() { std::remove(path.c_str()); }
    } copyRemover{files.remote() ? copyPath : ""};
    std::string midiPath = files.localPath(TFileKind::Midi, job.storedName, copyPath);
    std::string extension, error;
    const auto started = std::chrono::steady_clock::now();
    log.write("rendering MIDI record " + std::to_string(job.id) + " (" + job.param + ")");
    if (midiPath.empty())
        midiPath = copyPath; // unreadable: the render fails as for a missing file
    const bool rendered = renderer.render(midiPath, job.param, temporaryPath, extension, error);
    const std::string notes = renderer.takeNotes();
    if (!notes.empty())
        log.write("MIDI record " + std::to_string(job.id) + ": " + notes);
    if (!rendered) {
        std::remove(temporaryPath.c_str());
        endUnrendered(job, keeper, error);
        return;
    }
    if (const auto listed = listRendered(job, keeper, storedName, temporaryPath, extension)) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        char took[32];
        std::snprintf(took, sizeof took, "%.2f", seconds);
        serviceMetrics().renderSeconds.with({formatOf(job)}).observe(seconds);
        log.write("rendered MIDI record " + std::to_string(job.id) + " to " + listed->name + " in " + took +
                  " s");
        mailAccount(job.id, [&](const TJobAccount& account) {
            return audioReadyMail(account.midiName, listed->name, listed->size);
        });
    }
}

void TRenderQueue::endUnrendered(const TMidiRecord& job, const TLeaseKeeper& keeper,
                                 const std::string& error) {
    if (keeper.leaseLost()) {
        serviceMetrics().leaseTakeovers.with().add();
        log.warning("render of MIDI record " + std::to_string(job.id) +
                    " stopped: its lease went to another renderer");
        return;
    }
    if (stopping) {
        // Still taken by this run: the next start finds it interrupted and renders it again.
        database.releaseJob(job.id, leaseHolder);
        log.write("render of MIDI record " + std::to_string(job.id) +
                  " stopped by shutdown; it starts again with the service");
        return;
    }
    failJob(job, error, error);
    log.error("render of MIDI record " + std::to_string(job.id) + " failed: " + error);
}

std::optional<TRenderQueue::TListedAudio>
TRenderQueue::listRendered(const TMidiRecord& job, const TLeaseKeeper& keeper, const std::string& storedName,
                           const std::string& temporaryPath, const std::string& extension) {
    struct stat status;
    if (::stat(temporaryPath.c_str(), &status) != 0 ||
        !files.store(TFileKind::Audio, storedName, temporaryPath)) {
        std::remove(temporaryPath.c_str());
        failJob(job, "can't store the audio file", "the audio file could not be stored");
        log.error("can't store the audio of MIDI record " + std::to_string(job.id));
        return std::nullopt;
    }
    std::optional<std::string> name =
        database.finishJob(job, extension, status.st_size, storedName, leaseHolder);
    if (!name) {
        // A commit whose answer was lost may have listed the audio all the same: then its file
        // stays. Without an answer the sweep decides later.
        TAudioRecord listed;
        const TServiceError named = database.audioNamingStored(storedName, listed);
        if (named == TServiceError::none) {
            name = listed.name;
        } else {
            if (named == TServiceError::noSuchAudioFile)
                removeStored(TFileKind::Audio, storedName);
            log.error("can't list the audio of MIDI record " + std::to_string(job.id) +
                      (keeper.leaseLost() ? ": its lease went to another renderer" : ""));
            return std::nullopt;
        }
    }
    removeStored(TFileKind::Midi, job.storedName);
    return TListedAudio{*name, static_cast<long long>(status.st_size)};
}

void TRenderQueue::removeStored(TFileKind kind, const std::string& storedName) {
    if (!files.remove(kind, storedName))
        log.write("can't remove the stored file " + storedName + " now; the sweep removes it later");
}

void TRenderQueue::failJob(const TMidiRecord& job, const std::string& reason, const std::string& toldReason) {
    serviceMetrics().renderFailures.with({formatOf(job)}).add();
    if (!database.failJob(job.id, reason, leaseHolder))
        return;
    // No record names a failed job's MIDI file any more.
    removeStored(TFileKind::Midi, job.storedName);
    mailAccount(job.id, [&](const TJobAccount& account) {
        countRefund(account);
        return renderFailedMail(account.midiName, toldReason, account.feeCents > 0);
    });
}

void TRenderQueue::mailAccount(long long recordId,
                               const std::function<TMailText(const TJobAccount&)>& compose) {
    const std::optional<TJobAccount> account = database.jobAccount(recordId);
    if (!account) {
        log.warning("no account found for MIDI record " + std::to_string(recordId) +
                    " to mail the result to");
        return;
    }
    const TMailText mail = compose(*account);
    const std::string where = outbox.send(account->email, mail.subject, mail.body);
    log.write(where.empty() ? "could not write the result mail of MIDI record " + std::to_string(recordId)
                            : "result mail of MIDI record " + std::to_string(recordId) + " for " +
                                  account->email + " written to " + where);
}
