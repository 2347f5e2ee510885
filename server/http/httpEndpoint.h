#pragma once
// HTTP side of the service: the service script at /cgi-bin/wmn.pl (GET commands and the
// multipart upload) and the web pages. Event-driven (libmicrohttpd): a connection costs a
// socket, not a thread, so slow or idle clients cannot take the service away from others.

#include "server/accounts/authenticator.h"
#include "server/commands/scriptCommands.h"
#include "server/commands/uploadCommand.h"
#include "server/config/serviceConfig.h"
#include "server/http/servicePages.h"
#include "server/node/readinessProbe.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <queue>
#include <set>
#include <thread>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

class THttpEndpoint {
public:
    THttpEndpoint(const TServiceConfig& config, TScriptCommands& commands, TAuthenticator& authenticator,
                  TUploadCommand& uploads, TServicePages& pages, TReadinessProbe& readiness);
    ~THttpEndpoint();
    THttpEndpoint(const THttpEndpoint&) = delete;
    THttpEndpoint& operator=(const THttpEndpoint&) = delete;

    // Binds host:port (port 0 picks a free one) with a long listen queue; returns the bound
    // port or -1.
    int bind(const std::string& host, int port);
    // Serves until stop().
    bool run();
    // Takes no new connections, gives the requests in progress up to `grace` to end, then makes
    // run() return (its connections are closed when the endpoint goes).
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(0));

    // Called by the library's callbacks (public for them only).
    struct TRequest;
    int answer(MHD_Connection* connection, const char* url, const char* method, const char* uploadData,
               std::size_t* uploadDataSize, void** requestContext);
    void requestDone(MHD_Connection* connection, void** requestContext, bool completedOk);
    void connectionOpened(MHD_Connection* connection);
    void connectionClosed(MHD_Connection* connection);

private:
    using TClock = std::chrono::steady_clock;
    // The first call for a request: what it asks for, and whether its body may come.
    int beginRequest(MHD_Connection* connection, const char* url, const char* method, void** requestContext);
    int answerScript(MHD_Connection* connection, TRequest& request);
    // A piece of a request body, taken within the request's limit.
    int takeBody(MHD_Connection* connection, TRequest& request, const char* data, std::size_t* size);
    // The answer to a request whose body still arrives; what follows of the body is dropped.
    int answerMidBody(MHD_Connection* connection, TRequest& request, const std::string& line);
    int dropBody(TRequest& request, std::size_t* size);
    static TServiceError tooLargeCode(const TRequest& request);
    int answerUpload(MHD_Connection* connection, TRequest& request);
    int answerFundsForm(MHD_Connection* connection, TRequest& request);
    // GET /healthz (the process answers) and /readyz (it can take work); never logged.
    int answerHealth(MHD_Connection* connection, const std::string& path);
    // A line queued as the request's answer; its error code goes to the metrics.
    int answerLine(MHD_Connection* connection, TRequest& request, const std::string& line,
                   unsigned status = 200);
    // Holds the connection (suspended, no thread waits) until the password check may run;
    // true when it was held.
    bool holdUntilCheck(MHD_Connection* connection, TRequest& request, const std::string& email,
                        const std::string& password);
    // The request's password check is over (or will not come): its turn ends.
    void endCheck(TRequest& request);
    // The connection is cut once `wait` passed from now (nullopt: no deadline).
    void setDeadline(MHD_Connection* connection, std::optional<TClock::duration> wait);
    // A body must bring bodyWindowShare bytes within each window, else it is cut.
    std::chrono::milliseconds bodyRateWindow() const;
    std::size_t bodyWindowShare() const;
    void timerLoop();
    void releaseHeld();
    // Under timerMutex: held connections whose client hung up are resumed early (into due).
    void releaseGoneHeld(std::vector<MHD_Connection*>& due);
    bool clientGone(MHD_Connection* connection);

    const TServiceConfig& config;
    TScriptCommands& commands;
    TAuthenticator& authenticator; // the turns of password checks
    TUploadCommand& uploads;
    TServicePages& pages;
    TReadinessProbe& readiness;
    MHD_Daemon* daemon = nullptr;
    int listenSocket = -1;

    // Open connections with their deadline (a request head that has not yet come in, a body
    // dropped after an early answer); and connections held back until their password check
    // may run. One thread serves both clocks.
    struct TOpenConnection {
        int socket = -1;
        bool cutPending = true;
        TClock::time_point cutAt;
    };
    std::mutex timerMutex;
    std::condition_variable timerWake;
    std::map<MHD_Connection*, TOpenConnection> connections;
    using THeld = std::pair<TClock::time_point, MHD_Connection*>;
    std::set<THeld> held;
    std::set<MHD_Connection*> gone; // resumed because the client hung up while held
    bool stopping = false;          // the timer thread ends
    bool holdingEnded = false;      // the endpoint stops: nothing is held any more
    std::thread timer;

    std::mutex runMutex;
    std::condition_variable runWake;
    bool stopRequested = false;
    bool quiesced = false;
    std::atomic<int> requestsInProgress{0};
};
