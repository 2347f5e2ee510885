/*
 * Holds one session's settings and online state and runs each transfer on a worker thread. get and
 * post only build the settings and the worker; runTransfer starts it through their factory and
 * keeps the caller's window working while it waits. After a stop it allows a grace period and
 * otherwise gives the worker up. Status text goes out through setStatus and onStatus, progress
 * through onProgress.
 */
#include "net/netUnit.h"

#include <mutex>

#include <curl/curl.h>

#include "net/inetThread.h"
#include "net/inetUpThread.h"
#include "net/netMessages.h"
#include "net/percentEncoding.h"

namespace {

void initialiseCurlOnce() {
    static std::once_flag once;
    // curl_global_init must not race with other curl use, so it runs once per process however many
    // sessions transfer.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

std::string urlEscape(const std::string& text) {
    return percentEncoded(text);
}

void TNet::assign(const TNet& other) {
    connected = other.connected;
    dialedUp = other.dialedUp;
    proxyServer = other.proxyServer;
    proxyBypass = other.proxyBypass;
    status = other.status;
    proxyPort = other.proxyPort;
    attempts = other.attempts;
    timeout = other.timeout;
    onStatus = other.onStatus;
    onProgress = other.onProgress;
    processMessages = other.processMessages;
}

void TNet::setStatus(const std::string& text) {
    status = text;
    if (onStatus)
        onStatus(*this);
}

void TNet::goOnline() {
    if (connected)
        return;
    dialedUp = false;
    connected = true;
    setStatus(netMessages::connected);
}

void TNet::hangUp() {
    if (!connected)
        return;
    if (dialedUp) {
        setStatus(netMessages::hangingUp);
        dialedUp = false;
    }
    connected = false;
    setStatus(netMessages::disconnected);
}

void TNet::abort() {
    abortRequested.store(true);
}

void TNet::processPendingMessages() {
    if (processMessages)
        processMessages();
}

bool TNet::get(const std::string& url, const std::string& userName, const std::string& password,
               const std::string& agent, int bufferSize, bool hangUp, bool verbose, std::string& response,
               const std::string& fileName) {
    // Captures the arguments by reference; it is called only inside runTransfer, while they are
    // still alive.
    auto createThread = [&]() -> std::shared_ptr<TTransferThread> {
        TTransferSettings settings{proxyServer, proxyBypass, url,     userName,   password, agent,
                                   proxyPort,   attempts,    timeout, bufferSize, verbose};
        auto thread = std::make_shared<TINetThread>(std::move(settings), fileName);
        thread->start();
        return thread;
    };
    return runTransfer(url, createThread, false, hangUp, response);
}

bool TNet::post(const std::string& url, const std::string& userName, const std::string& password,
                const std::string& agent, const std::string& filePath, const std::string& fieldName,
                const std::string& fileName, const std::vector<std::string>& fields, int bufferSize,
                bool hangUp, bool verbose, std::string& response) {
    auto createThread = [&]() -> std::shared_ptr<TTransferThread> {
        TTransferSettings settings{proxyServer, proxyBypass, url,     userName,   password, agent,
                                   proxyPort,   attempts,    timeout, bufferSize, verbose};
        auto thread =
            std::make_shared<TINetUpThread>(std::move(settings), filePath, fieldName, fileName, fields);
        thread->start();
        return thread;
    };
    return runTransfer(url, createThread, true, hangUp, response);
}

bool TNet::runTransfer(const std::string& url,
                       const std::function<std::shared_ptr<TTransferThread>()>& createThread,
                       bool progressOnEveryPass, bool hangUpAfterwards, std::string& response) {
    // Clears an abort left over from an earlier transfer, so it cannot stop this one.
    abortRequested.store(false);
    lastFailure = {0, url, proxyServer, proxyPort, timeout};
    // Stays the reply on every failing path that doesn't set its own text.
    response = netMessages::connectionError;
    goOnline();
    processPendingMessages();
    if (!connected)
        return false;

    bool result = false;
    std::string message;
    std::shared_ptr<TTransferThread> thread;
    try {
        initialiseCurlOnce();
        thread = createThread();
        // Each pass hands the window its events and then sleeps on the worker for a few
        // milliseconds at most, so a long transfer neither freezes the window nor burns a core.
        while (!applicationTerminated.load() && !abortRequested.load() && !thread->finished.load()) {
            const double progress = thread->progress.load();
            // Downloads report only once progress is above zero, while uploads, which pass true,
            // report on every pass.
            if (onProgress && (progressOnEveryPass || progress > 0))
                onProgress(progress);
            processPendingMessages();
            thread->waitFinished(netTimings::waitSlice);
        }
        // Reached after an abort or termination: the worker gets gracePeriod to notice and finish
        // while the window keeps handling events.
        if (!thread->finished.load()) {
            const auto deadline = std::chrono::steady_clock::now() + netTimings::gracePeriod;
            while (!thread->finished.load()) {
                const auto now = std::chrono::steady_clock::now();
                if (now >= deadline)
                    break;
                processPendingMessages();
                // The extra millisecond keeps truncation from asking for a zero wait: 2.4 ms left
                // waits 3 ms, not 2.
                thread->waitFinished(std::min<std::chrono::milliseconds>(
                    netTimings::waitSlice,
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                        std::chrono::milliseconds(1)));
            }
        }
        if (thread->finished.load()) {
            // Joined only once finished, so join never blocks the window for long.
            thread->join();
            result = thread->success.load();
            message = thread->message;
            lastFailure.systemCode = result ? 0 : thread->failureCode;
            response = result ? std::move(thread->response) : message;
        } else {
            // A worker that outlived the grace period is left running, and its message and reply
            // are not read.
            thread->giveUp();
            result = false;
            message = netMessages::connectionAborted;
            response = message;
        }
    } catch (...) {
        // The worker may be running still: from here on it must change nothing the caller sees.
        if (thread)
            thread->giveUp();
        result = false;
        message = netMessages::outOfMemory;
        response = message;
    }
    thread.reset();
    // The status gets the worker's message, or the abort or memory text, even when the transfer
    // succeeded.
    setStatus(message);
    if (hangUpAfterwards)
        hangUp();
    return result;
}
