// quarvel-service: the conversion service of the Quarvel client.

#include "server/base/libraryMessages.h"
#include "server/commands/conversionService.h"
#include "server/commands/operatorCredit.h"
#include "server/config/serviceConfig.h"
#include "server/http/httpEndpoint.h"
#include "server/jobs/renderQueue.h"
#include "server/render/audioJobRenderer.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>

namespace {

// A render node: no HTTP endpoint; renders jobs queued through other services until stopped.
int renderOnly(TConversionService& service, TRenderQueue& queue, sigset_t& signals) {
    const TServiceConfig& config = service.config();
    if (config.workers == 0) {
        service.log("--role render needs at least one render worker");
        return 2;
    }
    queue.start(config.workers);
    service.log("rendering only, with " + std::to_string(config.workers) + " render workers; data in " +
                config.dataFolder);
    int received = 0;
    sigwait(&signals, &received);
    service.log("stopping");
    queue.stop();
    return 0;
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
    if (!config.creditAddress.empty())
        return creditAccount(config);
    if (config.role == "http")
        config.workers = 0;
    else if (config.workers < 0)
        config.workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    // Termination signals are taken by one thread that stops the server cleanly.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Every client connection is a descriptor: take all the process may have.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    TConversionService service(config);
    if (!service.open(error)) {
        std::fprintf(stderr, "quarvel-service: %s\n", error.c_str());
        return 1;
    }
    if (!soundFontReadable(config.soundFont)) {
        std::fprintf(stderr, "quarvel-service: can't read the SoundFont %s\n", config.soundFont.c_str());
        return 1;
    }
    // FluidSynth's and FFmpeg's own messages: one line each in the service log, or per job.
    routeLibraryMessages([&service](const std::string& line) { service.log(line); });
    TRenderQueue queue(service, [&config] { return makeAudioJobRenderer(config); });
    service.onQueued = [&queue] { queue.wake(); };

    if (config.role == "render")
        return renderOnly(service, queue, signals);

    THttpEndpoint endpoint(service);
    const int port = endpoint.bind(config.host, config.port);
    if (port < 0) {
        std::fprintf(stderr, "quarvel-service: can't listen on %s:%d\n", config.host.c_str(), config.port);
        return 1;
    }
    queue.start(config.workers);
    service.log("listening on http://" + config.host + ":" + std::to_string(port) + "/ with " +
                std::to_string(config.workers) + " render workers; data in " + config.dataFolder +
                "; password mails go to " + service.outboxFolder() + "/");

    if (!config.upgradeUrl.empty()) {
        const std::string problem = upgradeUrlProblem(config.upgradeUrl);
        if (!problem.empty())
            service.log("warning: clients will not offer the upgrade address " + config.upgradeUrl +
                        " to their users: " + problem);
    }

    std::atomic<bool> served{false};
    std::thread signalWaiter([&] {
        int received = 0;
        sigwait(&signals, &received);
        if (served.load())
            return; // woken by the end of the run below
        service.log("stopping");
        endpoint.stop();
    });
    const bool ran = endpoint.run();
    // The waiter may still be inside stop(): it ends before the endpoint goes. Woken when the
    // run ended for another reason.
    served = true;
    pthread_kill(signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();
    queue.stop();
    return ran ? 0 : 1;
}
