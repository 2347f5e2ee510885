/*
 * Runs MIDI-to-audio renders on worker threads, taking records from the store one at a time. start
 * first fails records that used up their attempts in earlier runs, then launches the workers. Each
 * worker claims a job, renders it to a temporary file, commits and lists the audio, then mails the
 * owner. wake lets a new upload skip the poll wait, and stop sets the shared stopping flag, which
 * ends the worker loops and is also handed to each renderer as its cancel flag. The mutex guards
 * stopping and the wakeup counter that waiting workers compare against.
 */
#include "server/renderQueue.h"

#include "server/durableFile.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>

TRenderQueue::TRenderQueue(TConversionService& service, TRendererFactory factory)
    : service(service), factory(std::move(factory)), runId(randomHex(8)) {}

TRenderQueue::~TRenderQueue() {
    // stop clears the thread list after joining, so calling it here after an explicit stop joins
    // nothing.
    stop();
}

void TRenderQueue::start(int workers) {
    // Done before any worker starts, so claimJob cannot take a record that has already brought the
    // service down maxRenderAttempts times.
    for (const long long id : service.store().failInterruptedJobs(runId, maxRenderAttempts)) {
        service.log("MIDI record " + std::to_string(id) + " failed: the service stopped during each of its " +
                    std::to_string(maxRenderAttempts) + " renders; the upload fee is refunded");
        mailOwner(id, [](const TJobOwner& owner) {
            return renderFailedMail(owner.midiName, "the conversion was interrupted several times",
                                    owner.feeCents > 0);
        });
    }
    for (int i = 0; i < workers; ++i)
        threads.emplace_back([this] { work(); });
}

void TRenderQueue::stop() {
    {
        std::lock_guard lock(mutex);
        // Set under the mutex so a worker between checking its wait predicate and sleeping cannot
        // miss it.
        stopping = true;
    }
    signal.notify_all();
    for (std::thread& thread : threads)
        if (thread.joinable())
            thread.join();
    threads.clear();
}

void TRenderQueue::wake() {
    {
        std::lock_guard lock(mutex);
        ++wakeups;
    }
    signal.notify_one();
}

void TRenderQueue::work() {
    // Each worker builds and owns its renderer, so no renderer is shared between threads.
    std::unique_ptr<TJobRenderer> renderer = factory();
    renderer->setCancelFlag(&stopping);
    while (!stopping) {
        unsigned long long seen;
        {
            std::lock_guard lock(mutex);
            // The counter is read before claiming: a wake that arrives while claimJob finds
            // nothing changes wakeups, so the wait below returns at once instead of sleeping up to
            // two seconds.
            seen = wakeups;
        }
        if (auto job = service.store().claimJob(runId)) {
            runJob(*renderer, *job);
            continue;
        }
        std::unique_lock lock(mutex);
        // The timeout only covers records queued by another process on the same database.
        signal.wait_for(lock, std::chrono::seconds(2), [&] { return stopping || wakeups != seen; });
    }
}

void TRenderQueue::runJob(TJobRenderer& renderer, const TMidiRecord& job) {
    const std::string midiPath = service.midiFolder() + "/" + job.storedName;
    // The random stored name is rendered under the incoming folder with a .part suffix and moved
    // to the audio folder only once complete.
    const std::string storedName = randomHex(12) + ".audio";
    const std::string finalPath = service.audioFolder() + "/" + storedName;
    const std::string temporaryPath = service.incomingFolder() + "/" + storedName + ".part";
    std::string extension, error;
    const auto started = std::chrono::steady_clock::now();
    service.log("rendering MIDI record " + std::to_string(job.id) + " (" + job.param + ")");
    const bool rendered = renderer.render(midiPath, job.param, temporaryPath, extension, error);
    const std::string notes = renderer.takeNotes();
    if (!notes.empty())
        service.log("MIDI record " + std::to_string(job.id) + ": " + notes);
    if (!rendered) {
        std::remove(temporaryPath.c_str());
        if (stopping) {
            // Still taken by this run: the next start finds it interrupted and renders it again.
            service.store().releaseJob(job.id);
            service.log("render of MIDI record " + std::to_string(job.id) +
                        " stopped by shutdown; it starts again with the service");
            return;
        }
        if (service.store().failJob(job.id, error))
            mailOwner(job.id, [&](const TJobOwner& owner) {
                return renderFailedMail(owner.midiName, error, owner.feeCents > 0);
            });
        service.log("render of MIDI record " + std::to_string(job.id) + " failed: " + error);
        return;
    }
    struct stat status;
    // stat supplies the size recorded by finishJob; commitFile moves the finished file into the
    // audio folder.
    if (::stat(temporaryPath.c_str(), &status) != 0 || !commitFile(temporaryPath, finalPath)) {
        std::remove(temporaryPath.c_str());
        if (service.store().failJob(job.id, "can't store the audio file"))
            mailOwner(job.id, [](const TJobOwner& owner) {
                return renderFailedMail(owner.midiName, "the audio file could not be stored",
                                        owner.feeCents > 0);
            });
        service.log("can't store the audio of MIDI record " + std::to_string(job.id));
        return;
    }
    // finishJob returns the name it listed, a free name derived from the MIDI name, which is what
    // the log and the mail use.
    const auto name = service.store().finishJob(job, extension, status.st_size, storedName);
    if (!name) {
        // Without a listing the committed audio could not be reached, so it is removed; the MIDI
        // file stays.
        std::remove(finalPath.c_str());
        service.log("can't list the audio of MIDI record " + std::to_string(job.id));
        return;
    }
    // The MIDI file is deleted only after the audio is listed, so every earlier failure leaves it
    // in place.
    std::remove(midiPath.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char took[32];
    std::snprintf(took, sizeof took, "%.2f", seconds);
    service.log("rendered MIDI record " + std::to_string(job.id) + " to " + *name + " in " + took + " s");
    mailOwner(job.id, [&](const TJobOwner& owner) {
        return audioReadyMail(owner.midiName, *name, static_cast<long long>(status.st_size));
    });
}

void TRenderQueue::mailOwner(long long recordId, const std::function<TMailText(const TJobOwner&)>& compose) {
    // A missing owner only skips the mail; the job's outcome in the store is already recorded.
    const std::optional<TJobOwner> owner = service.store().jobOwner(recordId);
    if (!owner) {
        service.log("no owner found for MIDI record " + std::to_string(recordId) + " to mail the result to");
        return;
    }
    const TMailText mail = compose(*owner);
    // An empty location means the mail could not be written.
    const std::string where = service.mailOutbox().send(owner->email, mail.subject, mail.body);
    service.log(where.empty() ? "could not write the result mail of MIDI record " + std::to_string(recordId)
                              : "result mail of MIDI record " + std::to_string(recordId) + " for " +
                                    owner->email + " written to " + where);
}
