#pragma once
// What the download and upload workers share: the session settings they were given, the
// results the waiting side reads, the thread's life (start, wait, give up) and the libcurl
// setup common to both.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <curl/curl.h>

struct TTransferSettings {
    std::string proxyServer;
    std::string proxyBypass;
    std::string url;
    std::string userName;
    std::string password;
    std::string agent;
    std::uint16_t proxyPort = 0;
    std::int32_t attempts = 0;
    std::int32_t timeout = 0;
    std::int32_t bufferSize = 0;
    bool verbose = false;
};

using TCurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using TCurlHeaders = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

class TTransferThread : public std::enable_shared_from_this<TTransferThread> {
public:
    explicit TTransferThread(TTransferSettings settings);
    virtual ~TTransferThread();
    TTransferThread(const TTransferThread&) = delete;
    TTransferThread& operator=(const TTransferThread&) = delete;

    // Runs Execute on a new thread that keeps this object alive until it ends.
    void start();
    // Waits at most `limit` for the end of Execute; true once it has ended.
    bool waitFinished(std::chrono::milliseconds limit);
    // After the end of Execute: joins the thread.
    void join();
    // Stops waiting for the thread: it notices at its next check or inside curl, ends on its
    // own, closes what it opened and frees itself; nothing it does reaches the caller any more.
    void giveUp();

    // Results: `progress` at any time; the rest only once `finished` is set.
    std::atomic<bool> finished{false};
    std::atomic<bool> success{false};
    std::atomic<double> progress{0.0};
    std::string message;
    std::string response;
    // The network library's code of a failed transfer (a CURLcode), 0 when it failed elsewhere.
    int failureCode = 0;

    // True when the user aborted, the application is shutting down, or the waiting side gave up.
    bool stopRequested() const;

protected:
    virtual void Execute() = 0;
    // Called by giveUp on the waiting side: closes whatever the caller can look at (a target
    // file), so that nothing reaches it once the transfer has been reported as failed.
    virtual void closeCallerFiles() {}
    // A stop check of the worker: true once a stop was requested. The answer is kept, so a
    // later clearing of the shared abort flag (by a nested transfer) cannot turn an abort the
    // worker acted on into some other failure.
    bool noticeStop();
    // Settings of the session handle every transfer shares: agent, proxy or none, patience,
    // credentials, and the abort check inside curl's blocking calls.
    void configureSession(CURL* curl);
    // A configured session handle, or none with `message` set: the transfer was stopped before
    // the handle was made or right after, or libcurl could not make one.
    TCurlHandle openSession();
    // Runs the transfer, trying the connection again up to `attempts` times in all.
    CURLcode performWithAttempts(CURL* curl, const std::atomic<bool>& dataMoved);
    // The opening of a failure text: the system's code when there is one.
    static std::string systemDetail(CURLcode code);
    static std::string errnoDetail(int errorNumber);
    // " " + `text` when verbose messages were asked for.
    std::string suffix(const std::string& text) const;
    static bool connectionFailed(CURL* curl, CURLcode code);
    // curl's receive buffer: the caller's buffer size, but never so small that every few
    // kilobytes cost a system call.
    static long receiveBufferSize(std::int32_t bufferSize);

    TTransferSettings settings;
    // Set by noticeStop on the worker; read only by the worker.
    bool stopNoticed = false;

private:
    void run();
    static int onCurlProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded);
    // True once `moved` (bytes both ways) has stayed the same for the time-out.
    bool stalled(curl_off_t moved);

    // The stall clock of the running attempt (worker only).
    curl_off_t bytesMoved = -1;
    std::chrono::steady_clock::time_point lastMovement;
    bool stallNoticed = false;

    std::atomic<bool> givenUp{false};
    std::mutex finishMutex;
    std::condition_variable finishSignal;
    std::thread worker;
};
