// quarvel-service: the conversion service of the Quarvel client. Here its parts are made, each
// given what it needs.

#include "server/accounts/authenticator.h"
#include "server/base/libraryMessages.h"
#include "server/base/logLines.h"
#include "server/commands/operatorCredit.h"
#include "server/commands/scriptCommands.h"
#include "server/commands/uploadCommand.h"
#include "server/config/serviceConfig.h"
#include "server/http/httpEndpoint.h"
#include "server/http/metricsEndpoint.h"
#include "server/http/servicePages.h"
#include "server/jobs/renderQueue.h"
#include "server/metrics/serviceMetrics.h"
#include "server/node/processControl.h"
#include "server/node/serviceNode.h"
#include "server/render/audioJobRenderer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#ifdef QUARVEL_TEST_HOOKS
// Test builds only: a renderer that fails on purpose on songs made for it.
#include "tests/server/hookedJobRenderer.h"
#endif

namespace {

// After a termination signal: renders stop at once, transfers get the grace, and the workers a
// second more to put their jobs back; the process ends within grace + 1.5 s whatever hangs.
std::chrono::milliseconds workerStopWait() {
    return std::chrono::milliseconds(1000);
}

void armStopDeadline(const TServiceConfig& config) {
    exitAfter(std::chrono::milliseconds(config.stopGraceMs) + std::chrono::milliseconds(1500));
}

// Stops the workers; when some hang, their jobs are released and the process ends here.
void stopQueue(TRenderQueue& queue, std::chrono::milliseconds wait, const TServiceLog& log) {
    if (queue.stop(wait))
        return;
    log.warning("render workers did not stop in time; exiting without them");
    std::_Exit(0);
}

// GET /metrics on its own address when one is set; false when that address can't be served.
bool startMetrics(const TServiceConfig& config, TDatabase& database, TMetricsEndpoint& endpoint,
                  const TServiceLog& log) {
    serviceMetrics().jobsWaiting.readFrom([&database]() -> std::optional<double> {
        const long long waiting = database.waitingJobs();
        return waiting < 0 ? std::nullopt : std::optional<double>(double(waiting));
    });
    if (config.metricsListen.empty())
        return true;
    const std::size_t colon = config.metricsListen.rfind(':');
    const std::string host = config.metricsListen.substr(0, colon);
    const int port = endpoint.start(host, std::atoi(config.metricsListen.c_str() + colon + 1));
    if (port < 0) {
        log.error("can't serve metrics on " + config.metricsListen);
        return false;
    }
    log.write("metrics on http://" + host + ":" + std::to_string(port) + "/metrics");
    return true;
}

// A render node: no HTTP endpoint; renders jobs queued through other services until stopped.
int renderOnly(const TServiceConfig& config, TDatabase& database, TRenderQueue& queue,
               const TTerminationSignals& signals, const TServiceLog& log) {
    const int workers = renderWorkers(config);
    if (workers == 0) {
        log.error("--role render needs at least one render worker");
        return 2;
    }
    TMetricsEndpoint metrics;
    if (!startMetrics(config, database, metrics, log))
        return 1;
    queue.start(workers);
    log.write("rendering only, with " + std::to_string(workers) + " render workers; data in " +
              config.dataFolder);
    signals.wait();
    log.write("stopping");
    armStopDeadline(config);
    queue.beginStop();
    // A render stopped in the middle of storing its audio gets the grace to end it.
    stopQueue(queue, std::chrono::milliseconds(config.stopGraceMs) + workerStopWait(), log);
    return 0;
}

// Answers requests and renders until stopped.
int serve(const TServiceConfig& config, TServiceNode& node, TRenderQueue& queue,
          const TTerminationSignals& signals) {
    TAuthenticator authenticator(config, *node.database);
    TScriptCommands commands(config, authenticator, *node.database, *node.files, node.diskReserve,
                             node.outbox, node.log);
    TUploadCommand uploads(config, authenticator, *node.database, *node.files, node.diskReserve, node.folder,
                           node.log, [&queue] { queue.wake(); });
    TServicePages pages(config, authenticator, *node.database, node.log);
    TReadinessProbe readiness(*node.database, *node.files, std::chrono::milliseconds(config.readyTimeoutMs));
    THttpEndpoint endpoint(config, commands, authenticator, uploads, pages, readiness);
    const int port = endpoint.bind(config.host, config.port);
    if (port < 0) {
        node.log.error("can't listen on " + config.host + ":" + std::to_string(config.port));
        return 1;
    }
    serviceMetrics().guessDelays.readFrom(
        [&authenticator]() -> std::optional<double> { return authenticator.delayedUserIds(); });
    TMetricsEndpoint metrics;
    if (!startMetrics(config, *node.database, metrics, node.log))
        return 1;
    const int workers = renderWorkers(config);
    queue.start(workers);
    // Before the line that says the service is up, which is what watchers wait for.
    if (!config.upgradeUrl.empty()) {
        const std::string problem = upgradeUrlProblem(config.upgradeUrl);
        if (!problem.empty())
            node.log.warning("clients will not offer the upgrade address " + config.upgradeUrl +
                             " to their users: " + problem);
    }
    node.log.write("listening on http://" + config.host + ":" + std::to_string(port) + "/ with " +
                   std::to_string(workers) + " render workers; data in " + config.dataFolder +
                   "; password mails go to " + node.folder.outbox() + "/");
    const bool ran =
        signals.serveUntilStopped([&endpoint] { return endpoint.run(); },
                                  [&] {
                                      armStopDeadline(config);
                                      queue.beginStop();
                                      endpoint.stop(std::chrono::milliseconds(config.stopGraceMs));
                                  },
                                  node.log);
    stopQueue(queue, workerStopWait(), node.log);
    return ran ? 0 : 1;
}

// The renderer of each worker; test builds put their hooks in front of it.
std::unique_ptr<TJobRenderer> makeJobRenderer(const TServiceConfig& config) {
#ifdef QUARVEL_TEST_HOOKS
    return makeHookedJobRenderer(makeAudioJobRenderer(config));
#else
    return makeAudioJobRenderer(config);
#endif
}

} // namespace

int main(int argc, char** argv) {
    TServiceConfig config;
    std::string error;
    switch (parseServiceArguments(argc, argv, config, error)) {
    case TParseOutcome::Help:
        std::fputs(serviceUsage().c_str(), stdout);
        return 0;
    case TParseOutcome::Error:
        std::fprintf(stderr, "quarvel-service: %s\n\n%s", error.c_str(), serviceUsage().c_str());
        return 2;
    case TParseOutcome::Run:
        break;
    }
    setLogFormat(config.logFormat == "json" ? TLogFormat::Json : TLogFormat::Text);
    if (!config.creditAddress.empty())
        return creditAccount(config);

    const TTerminationSignals signals;
    raiseDescriptorLimit();
    TServiceNode node(config);
    if (!node.open(error)) {
        node.log.error(error);
        return 1;
    }
    if (!soundFontReadable(config.soundFont)) {
        node.log.error("can't read the SoundFont " + config.soundFont);
        return 1;
    }
    // FluidSynth's and FFmpeg's own messages: one line each in the service log, or per job.
    routeLibraryMessages([&log = node.log](const std::string& line) { log.warning(line); });
    TRenderQueue queue(config, *node.database, *node.files, node.folder, node.outbox, node.log,
                       node.crashMarks, [&config] { return makeJobRenderer(config); });
    if (config.role == "render")
        return renderOnly(config, *node.database, queue, signals, node.log);
    return serve(config, node, queue, signals);
}
