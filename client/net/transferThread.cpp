/*
 * Runs one transfer on its own thread and gives the waiting side ways to wait for it, join it or
 * give up on it. start pins the object through a shared pointer held by the thread. run calls the
 * subclass's Execute, then sets finished under finishMutex and signals waitFinished. Inside curl,
 * the progress callback checks for a stop request and a stall on each call. performWithAttempts
 * reads the flags it leaves to tell a time-out from an abort and to decide on another attempt.
 */
#include "net/transferThread.h"

#include <algorithm>
#include <cstring>

#include "net/netMessages.h"
#include "net/proxyBypass.h"
#include "net/transferState.h"

int TTransferThread::onCurlProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t,
                                    curl_off_t uploaded) {
    // A non-zero return ends the running curl call with CURLE_ABORTED_BY_CALLBACK.
    auto& thread = *static_cast<TTransferThread*>(self);
    // noticeStop runs first; once it is true, the stall clock is no longer advanced.
    return thread.noticeStop() || thread.stalled(downloaded + uploaded) ? 1 : 0;
}

bool TTransferThread::stalled(curl_off_t moved) {
    const auto now = std::chrono::steady_clock::now();
    // bytesMoved is reset to -1 for each attempt, so the first call always starts the clock.
    if (moved != bytesMoved) {
        bytesMoved = moved;
        lastMovement = now;
        return false;
    }
    if (settings.timeout > 0 && now - lastMovement >= std::chrono::milliseconds(settings.timeout))
        stallNoticed = true;
    return stallNoticed;
}

TTransferThread::TTransferThread(TTransferSettings settings) : settings(std::move(settings)) {}

TTransferThread::~TTransferThread() {
    // Only reached from the worker itself (joined or given up), never with a joinable thread
    // owned by someone else.
    if (worker.joinable())
        worker.detach();
}

void TTransferThread::start() {
    // shared_from_this needs the object to be owned by a shared_ptr already; the copy held by the
    // lambda keeps it alive until run returns.
    auto self = shared_from_this();
    worker = std::thread([self] { self->run(); });
}

void TTransferThread::run() {
    try {
        Execute();
    } catch (...) {
        // Only memory can run out here; the text fits the string's own storage.
        success.store(false);
        message = netMessages::outOfMemory;
    }
    {
        // Setting finished under the mutex keeps waitFinished from testing its predicate just
        // before the store and then missing the notification.
        std::lock_guard lock(finishMutex);
        finished.store(true);
    }
    finishSignal.notify_all();
}

bool TTransferThread::waitFinished(std::chrono::milliseconds limit) {
    std::unique_lock lock(finishMutex);
    return finishSignal.wait_for(lock, limit, [this] { return finished.load(); });
}

void TTransferThread::join() {
    if (worker.joinable())
        worker.join();
}

void TTransferThread::giveUp() {
    // The flag is set before the files are closed, so the worker's next stop check already sees
    // it.
    givenUp.store(true);
    closeCallerFiles();
    if (worker.joinable())
        worker.detach();
}

bool TTransferThread::stopRequested() const {
    return abortRequested.load() || applicationTerminated.load() || givenUp.load();
}

bool TTransferThread::noticeStop() {
    if (!stopNoticed && stopRequested())
        stopNoticed = true;
    return stopNoticed;
}

TCurlHandle TTransferThread::openSession() {
    if (stopRequested()) {
        message = netMessages::connectionAborted;
        return TCurlHandle(nullptr, &curl_easy_cleanup);
    }
    TCurlHandle handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) {
        message = std::string("Error: ") + netMessages::cantOpenSession;
        return handle;
    }
    // This catches a stop that arrived during curl_easy_init; the handle just made is freed when
    // it goes out of scope.
    if (stopRequested()) {
        message = netMessages::connectionAborted;
        return TCurlHandle(nullptr, &curl_easy_cleanup);
    }
    configureSession(handle.get());
    return handle;
}

void TTransferThread::configureSession(CURL* curl) {
    if (!settings.agent.empty())
        curl_easy_setopt(curl, CURLOPT_USERAGENT, settings.agent.c_str());
    if (settings.proxyServer.empty()) {
        // An empty proxy also keeps curl from taking one from the environment.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    } else {
        const std::string proxy = settings.proxyServer + ":" + std::to_string(settings.proxyPort);
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
        const std::string bypass = proxyBypassForCurl(settings.proxyBypass);
        curl_easy_setopt(curl, CURLOPT_NOPROXY, bypass.c_str());
    }
    if (settings.timeout > 0) {
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.timeout));
        // A transfer that moves no byte for the time-out ends (curl counts whole seconds). curl
        // judges by the rate of the last few seconds, which a burst keeps high for a while
        // after the transfer stalled; the progress callback's own stall clock covers that.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // Milliseconds are rounded up to whole seconds: 1500 ms gives 2 s, and 1 ms gives 1 s.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>((settings.timeout + 999) / 1000));
    }
    if (!settings.userName.empty())
        curl_easy_setopt(curl, CURLOPT_USERNAME, settings.userName.c_str());
    if (!settings.password.empty())
        curl_easy_setopt(curl, CURLOPT_PASSWORD, settings.password.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onCurlProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
}

CURLcode TTransferThread::performWithAttempts(CURL* curl, const std::atomic<bool>& dataMoved) {
    const int tries = settings.attempts > 0 ? settings.attempts : 1;
    CURLcode code = CURLE_OK;
    for (int attempt = 1;; ++attempt) {
        // Each attempt gets a fresh stall clock.
        bytesMoved = -1;
        stallNoticed = false;
        code = curl_easy_perform(curl);
        // A callback abort caused only by the stall is reported as a time-out; one caused by a
        // stop stays an abort.
        if (code == CURLE_ABORTED_BY_CALLBACK && stallNoticed && !stopNoticed)
            code = CURLE_OPERATION_TIMEDOUT; // the time-out, as curl would have reported it
        // Another attempt follows only when no data has moved, no stop is pending and the failure
        // came before a connection was made. An attempts value of 0 or less means a single try.
        if (code == CURLE_OK || attempt >= tries || dataMoved.load() || stopNoticed || stopRequested() ||
            !connectionFailed(curl, code))
            return code;
    }
}

bool TTransferThread::connectionFailed(CURL* curl, CURLcode code) {
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
        code == CURLE_COULDNT_RESOLVE_PROXY)
        return true;
    curl_off_t connectTime = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectTime);
    // A connect time of zero after a failure means the connection was never made.
    return code != CURLE_OK && connectTime == 0;
}

std::string TTransferThread::systemDetail(CURLcode code) {
    if (code == CURLE_OK)
        return "Error";
    return "System error " + std::to_string(static_cast<int>(code)) + " (" + curl_easy_strerror(code) + ")";
}

std::string TTransferThread::errnoDetail(int errorNumber) {
    if (errorNumber == 0)
        return "Error";
    return "System error " + std::to_string(errorNumber) + " (" + std::strerror(errorNumber) + ")";
}

std::string TTransferThread::suffix(const std::string& text) const {
    return settings.verbose ? " " + text : std::string();
}

long TTransferThread::receiveBufferSize(std::int32_t bufferSize) {
    // CURL_MAX_WRITE_SIZE is curl's largest write chunk, so the buffer is at least four such
    // chunks however small the caller's size.
    return std::max<long>(bufferSize, CURL_MAX_WRITE_SIZE * 4);
}
