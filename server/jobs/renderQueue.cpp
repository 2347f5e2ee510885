/*
 * Runs a pool of render workers over jobs claimed from the database under a lease held in this
 * queue's random holder name. Each worker claims a job and renders it while a TLeaseKeeper thread
 * renews the lease and raises the cancel flag if it is lost. It then stores the audio, lists it
 * with `finishJob`, removes the MIDI file and mails the account. A failed render is left alone
 * when the lease was lost, released on shutdown, put back without counting an attempt on a full
 * disk or store or database trouble, and otherwise failed with a mail. Put-backs the database does
 * not take wait in `pendingReturns`, which each worker retries before claiming. `mutex` guards
 * `wakeups`, `running`, `workersLeft` and `pendingReturns`.
 */
#include "server/jobs/renderQueue.h"

#include "server/base/randomText.h"
#include "server/metrics/serviceMetrics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// The target format of a job ("MP3" of "MP3,128,44100,C,2"), a metric's label.
std::string formatOf(const TMidiRecord& job) {
    // With no comma, `find` gives npos and the whole param is the label.
    return job.param.substr(0, job.param.find(','));
}

// A failed job's upload fee goes back to its account.
void countRefund(const TJobAccount& account) {
    // Only jobs whose account paid a fee count toward the refunds metric; this function does
    // nothing else.
    if (account.feeCents > 0)
        serviceMetrics().refunds.with().add();
}

// The renderer says why it failed in words; those of a full disk or a spent quota (as strerror
// and FFmpeg, which asks strerror, put them) mean the file was not at fault.
bool ranOutOfRoom(const std::string& error) {
    for (const int code : {ENOSPC, EDQUOT})
        if (error.find(std::strerror(code)) != std::string::npos)
            return true;
    return false;
}

std::string seconds(long long milliseconds) {
    char text[32];
    // For example, 1500 gives "1.5 s".
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(milliseconds) / 1000.0);
    return text;
}

// How long a job that could not be put back is tried again before it is left to recovery (the
// next start, or its lease running out).
constexpr auto pendingReturnTime = std::chrono::minutes(10);

} // namespace

TRenderQueue::TRenderQueue(const TServiceConfig& config, TDatabase& database, TFileStore& files,
                           const TDataFolder& folder, TMailOutbox& outbox, const TServiceLog& log,
                           TCrashMarks& crashMarks, TRendererFactory factory)
    : config(config), database(database), files(files), folder(folder), outbox(outbox), log(log),
      crashMarks(crashMarks), factory(std::move(factory)), leaseHolder(randomHex(8)) {}

TRenderQueue::~TRenderQueue() {
    stop();
}

TRetryRules TRenderQueue::retryRules() const {
    // The maximum delay is never below the base: a base of 2000 with a configured maximum of 500
    // gives 2000 for both.
    return {config.retryDelayMs, std::max<long long>(config.retryDelayMs, config.retryDelayMaxMs),
            maxRenderAttempts, maxInterruptions};
}

void TRenderQueue::reportCrashMarks() {
    bool reported = true;
    for (const long long id : crashMarks.earlier()) {
        // If any mark is not taken, `reported` stays false and every mark is kept, including those
        // already counted here.
        if (!database.countCrashedRender(id)) {
            reported = false;
            continue;
        }
        log.warning("the render of MIDI record " + std::to_string(id) +
                    " brought the service down; that counts as one of its " +
                    std::to_string(maxRenderAttempts) + " attempts");
    }
    // Kept for the next start when the database did not take them all.
    if (reported)
        crashMarks.forgetEarlier();
}

void TRenderQueue::recoverInterruptedJobs() {
    // Each returned job is either back in the queue with a delay or failed; only failed ones are
    // mailed.
    for (const TInterruptedJob& job : database.recoverInterruptedJobs(leaseHolder, retryRules())) {
        if (!job.failed) {
            serviceMetrics().requeues.with({"interrupted"}).add();
            log.warning("MIDI record " + std::to_string(job.id) +
                        " was left by a renderer that is gone; back in the queue in " + seconds(job.delayMs) +
                        ", not counted as an attempt");
            continue;
        }
        log.error("MIDI record " + std::to_string(job.id) + " failed: " + job.reason +
                  "; the upload fee is refunded");
        mailAccount(job.id, [](const TJobAccount& account) {
            countRefund(account);
            return renderFailedMail(account.midiName, "the conversion was interrupted several times",
                                    account.feeCents > 0);
        });
    }
}

void TRenderQueue::start(int workers) {
    // Cleared first, so a queue that was stopped can be started again.
    stopping = false;
    reportCrashMarks();
    recoverInterruptedJobs();
    {
        std::lock_guard lock(mutex);
        // Set before any thread starts, so a `stop` waiting for zero accounts for every worker.
        workersLeft = workers;
    }
    for (int i = 0; i < workers; ++i)
        threads.emplace_back([this] { work(); });
    // Jobs queued by other services: every idle worker looks, the first one takes it.
    if (workers > 0)
        database.watchQueuedJobs([this] { wake(true); });
}

void TRenderQueue::beginStop() {
    std::lock_guard lock(mutex);
    stopping = true;
    // Running renders stop at their next look at the flag (a synthesis or encoding block).
    for (auto& [cancelled, job] : running)
        cancelled->store(true);
    signal.notify_all();
}

bool TRenderQueue::stop(std::chrono::milliseconds wait) {
    // The watch is removed first, so no new wakes arrive while workers wind down.
    database.watchQueuedJobs({});
    beginStop();
    std::unique_lock lock(mutex);
    // Each worker lowers `workersLeft` under the lock and notifies as its last step, which ends
    // this wait.
    const bool ended = signal.wait_for(lock, wait, [this] { return workersLeft == 0; });
    if (!ended) {
        // Workers stuck where a render can't be cancelled (a SoundFont being loaded, a database
        // that does not answer): their jobs go back from here, and the threads are left.
        std::vector<long long> jobs;
        for (const auto& [cancelled, job] : running)
            jobs.push_back(job);
        lock.unlock();
        for (const long long job : jobs)
            if (database.releaseJob(job, leaseHolder))
                log.write("render of MIDI record " + std::to_string(job) +
                          " stopped by shutdown; it starts again with the service");
        for (std::thread& thread : threads)
            thread.detach();
        threads.clear();
        return false;
    }
    lock.unlock();
    for (std::thread& thread : threads)
        if (thread.joinable())
            thread.join();
    threads.clear();
    return true;
}

void TRenderQueue::wake(bool everyIdleWorker) {
    {
        std::lock_guard lock(mutex);
        // The counter lets a worker tell that a wake came between its read of `wakeups` and its
        // wait, so the wake is not lost while it was claiming.
        ++wakeups;
    }
    if (everyIdleWorker)
        signal.notify_all();
    else
        signal.notify_one();
}

void TRenderQueue::work() {
    // Each worker has its own renderer and cancel flag; the flag's address is its key in
    // `running`.
    std::unique_ptr<TJobRenderer> renderer = factory();
    std::atomic<bool> cancelled{false};
    renderer->setCancelFlag(&cancelled);
    // The slot holds the id of the job this worker is rendering (0 when none); `reportCrashMarks`
    // reads the marks left by an earlier run.
    const int crashSlot = TCrashMarks::takeSlot();
    const int leaseSeconds = config.leaseSeconds;
    while (!stopping) {
        unsigned long long seen;
        {
            std::lock_guard lock(mutex);
            seen = wakeups;
        }
        // Put-backs still waiting are retried before each claim.
        putBackPending();
        if (auto job = database.claimJob(leaseHolder, leaseSeconds)) {
            {
                std::lock_guard lock(mutex);
                // `beginStop` only flags jobs already in `running`, so a stop that came between
                // the claim and here cancels this job now.
                cancelled = stopping.load();
                running[&cancelled] = job->id;
            }
            TCrashMarks::rendering(crashSlot, job->id);
            {
                // The keeper is scoped so its renewal thread is joined before the job leaves
                // `running` and the crash mark is cleared.
                TLeaseKeeper keeper(*this, job->id, cancelled);
                serviceMetrics().jobsRendering.with().add(1);
                runJob(*renderer, *job, keeper);
                serviceMetrics().jobsRendering.with().add(-1);
            }
            TCrashMarks::rendering(crashSlot, 0);
            std::lock_guard lock(mutex);
            running.erase(&cancelled);
            continue;
        }
        // On a shared database, renderers of other services may die at any time.
        if (database.sharedByNodes())
            recoverInterruptedJobs();
        // The timeout covers records queued by other services on the same database, and the
        // first record whose wait ends (workers do not look for it before).
        auto wait = std::chrono::milliseconds(config.pollMs);
        if (const std::optional<long long> retry = database.nextRetryInMs())
            wait = std::min(wait, std::chrono::milliseconds(std::max(*retry, 0LL) + 5));
        std::unique_lock lock(mutex);
        signal.wait_for(lock, wait, [&] { return stopping || wakeups != seen; });
    }
    std::lock_guard lock(mutex);
    // Decremented under the lock as the worker's last act, so `stop` sees zero only when no worker
    // touches the queue's state any more.
    --workersLeft;
    signal.notify_all();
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
    // Renewed at a third of its length, so one slow renewal does not lose it.
    const auto renewEvery = std::chrono::milliseconds(queue.config.leaseSeconds * 1000 / 3);
    auto nextRenewal = std::chrono::steady_clock::now() + renewEvery;
    std::unique_lock lock(mutex);
    while (!done) {
        signal.wait_until(lock, nextRenewal, [this] { return done; });
        if (done || queue.stopping)
            break;
        nextRenewal = std::chrono::steady_clock::now() + renewEvery;
        // The lock is dropped during the database call, so the destructor can set `done` without
        // waiting for a slow renewal.
        lock.unlock();
        const bool held = queue.database.renewLease(recordId, queue.leaseHolder, queue.config.leaseSeconds);
        lock.lock();
        if (!held) {
            // The render sees the cancel flag and stops; `endUnrendered` and `listRendered` then
            // check `leaseLost`.
            lost = true;
            cancelled = true;
        }
    }
}

void TRenderQueue::runJob(TJobRenderer& renderer, const TMidiRecord& job, const TLeaseKeeper& keeper) {
    // The random name serves both the temporary output in the incoming folder and the name in the
    // store.
    const std::string storedName = randomHex(12) + ".audio";
    const std::string temporaryPath = folder.incoming() + "/" + storedName + ".part";
    // A remote MIDI file is read from a local copy, removed when the job ends.
    const std::string copyPath = folder.incoming() + "/" + storedName + ".mid";
    struct TCopyRemover {
        std::string path;
        ~TCopyRemover() { std::remove(path.c_str()); }
    } copyRemover{files.remote() ? copyPath : ""};
    log.write("rendering MIDI record " + std::to_string(job.id) + " (" + job.param + ")");
    const std::string midiPath = files.localPath(TFileKind::Midi, job.storedName, copyPath);
    if (midiPath.empty()) {
        // Gone from the store for good, or a store that did not answer.
        long long size = 0;
        bool missing = false;
        // `storedSize` tells a file that is gone from a store that did not answer; only the first
        // fails the job.
        files.storedSize(TFileKind::Midi, job.storedName, size, missing);
        if (missing) {
            failJob(job, "its MIDI file is missing from the store", "the uploaded file could not be read");
            log.error("render of MIDI record " + std::to_string(job.id) +
                      " failed: its MIDI file is missing from the store");
        } else {
            putBack(job, TReturnCause::store, "its MIDI file could not be read from the store");
        }
        return;
    }
    std::string extension, error;
    const auto started = std::chrono::steady_clock::now();
    const bool rendered = renderer.render(midiPath, job.param, temporaryPath, extension, error);
    // The local copy is done with: it goes before the audio is listed.
    if (files.remote())
        std::remove(copyPath.c_str());
    const std::string notes = renderer.takeNotes();
    if (!notes.empty())
        log.write("MIDI record " + std::to_string(job.id) + ": " + notes);
    if (!rendered) {
        // Partial output of a failed render is removed at once.
        std::remove(temporaryPath.c_str());
        endUnrendered(job, keeper, error);
        return;
    }
    if (const auto listed = listRendered(job, keeper, storedName, temporaryPath, extension)) {
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        char tookText[32];
        std::snprintf(tookText, sizeof tookText, "%.2f", took);
        serviceMetrics().renderSeconds.with({formatOf(job)}).observe(took);
        log.write("rendered MIDI record " + std::to_string(job.id) + " to " + listed->name + " in " +
                  tookText + " s");
        mailAccount(job.id, [&](const TJobAccount& account) {
            return audioReadyMail(account.midiName, listed->name, listed->size);
        });
    }
}

void TRenderQueue::endUnrendered(const TMidiRecord& job, const TLeaseKeeper& keeper,
                                 const std::string& error) {
    // Checked first: another renderer now owns the job, so this one neither releases, requeues nor
    // fails it.
    if (keeper.leaseLost()) {
        serviceMetrics().leaseTakeovers.with().add();
        log.warning("render of MIDI record " + std::to_string(job.id) +
                    " stopped: its lease went to another renderer");
        return;
    }
    if (stopping) {
        // No fault of the file: back in the queue at once, for this service's next start or
        // another node.
        if (database.releaseJob(job.id, leaseHolder))
            log.write("render of MIDI record " + std::to_string(job.id) +
                      " stopped by shutdown; it starts again with the service");
        else
            log.warning("render of MIDI record " + std::to_string(job.id) +
                        " stopped by shutdown; it could not be put back now and is recovered later");
        return;
    }
    // A full disk is not the file's fault, so the job goes back without counting an attempt.
    if (ranOutOfRoom(error)) {
        putBack(job, TReturnCause::diskFull, error);
        return;
    }
    failJob(job, error, error);
    log.error("render of MIDI record " + std::to_string(job.id) + " failed: " + error);
}

void TRenderQueue::putBack(const TMidiRecord& job, TReturnCause cause, const std::string& reason) {
    // Indexed by the TReturnCause value, so the enum's order must match store, database, diskFull.
    static const char* const labels[] = {"store", "database", "disk_full"};
    // Empty when the database did not answer; otherwise the delay before the job is due again.
    const std::optional<long long> delay = database.requeueJob(job.id, leaseHolder, retryRules());
    if (!delay) {
        log.warning("MIDI record " + std::to_string(job.id) + " could not go back to the queue (" + reason +
                    "): tried again while the database does not answer");
        std::lock_guard lock(mutex);
        pendingReturns.push_back({job, cause, std::chrono::steady_clock::now() + pendingReturnTime});
        return;
    }
    serviceMetrics().requeues.with({labels[static_cast<int>(cause)]}).add();
    log.warning("MIDI record " + std::to_string(job.id) + " back in the queue in " + seconds(*delay) + ": " +
                reason + "; not counted as an attempt");
}

void TRenderQueue::putBackPending() {
    std::vector<TPendingReturn> due;
    {
        std::lock_guard lock(mutex);
        // The swap empties the list under the lock, so the database calls run unlocked. An entry
        // whose ten minutes have passed is not added back and is left to recovery.
        due.swap(pendingReturns);
    }
    const auto now = std::chrono::steady_clock::now();
    for (const TPendingReturn& pending : due) {
        if (database.requeueJob(pending.job.id, leaseHolder, retryRules())) {
            serviceMetrics().requeues.with({"database"}).add();
            log.warning("MIDI record " + std::to_string(pending.job.id) +
                        " back in the queue now that the database answers; not counted as an attempt");
        } else if (now < pending.until) {
            std::lock_guard lock(mutex);
            pendingReturns.push_back(pending);
        }
    }
}

std::optional<TRenderQueue::TListedAudio>
TRenderQueue::listRendered(const TMidiRecord& job, const TLeaseKeeper& keeper, const std::string& storedName,
                           const std::string& temporaryPath, const std::string& extension) {
    struct stat status;
    // The size comes from `stat` before storing; if either step fails, the output is removed and
    // the job goes back.
    if (::stat(temporaryPath.c_str(), &status) != 0 ||
        !files.store(TFileKind::Audio, storedName, temporaryPath)) {
        std::remove(temporaryPath.c_str());
        putBack(job, TReturnCause::store, "its audio file could not be stored");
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
            if (keeper.leaseLost())
                log.error("can't list the audio of MIDI record " + std::to_string(job.id) +
                          ": its lease went to another renderer");
            else
                putBack(job, TReturnCause::database, "its audio could not be listed");
            return std::nullopt;
        }
    }
    // The MIDI file is removed only after the audio is listed, so a failure before this leaves it
    // for the next attempt.
    removeStored(TFileKind::Midi, job.storedName);
    return TListedAudio{*name, static_cast<long long>(status.st_size)};
}
void TRenderQueue::removeStored(TFileKind kind, const std::string& storedName) {
    if (!files.remove(kind, storedName))
        log.write("can't remove the stored file " + storedName + " now; the sweep removes it later");
}

void TRenderQueue::failJob(const TMidiRecord& job, const std::string& reason, const std::string& toldReason) {
    serviceMetrics().renderFailures.with({formatOf(job)}).add();
    // If the database did not record the failure, the MIDI file stays and no mail goes out.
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
        log.warning("can't find the account of MIDI record " + std::to_string(recordId) +
                    " to mail the result to (the database did not answer, or the record is gone)");
        return;
    }
    const TMailText mail = compose(*account);
    const std::string where = outbox.send(account->email, mail.subject, mail.body);
    // An empty `where` means the mail was not written.
    log.write(where.empty() ? "could not write the result mail of MIDI record " + std::to_string(recordId)
                            : "result mail of MIDI record " + std::to_string(recordId) + " for " +
                                  account->email + " written to " + where);
}
