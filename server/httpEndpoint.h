#pragma once
// HTTP side of the service: the service script at /cgi-bin/wmn.pl (GET commands and the
// multipart upload) and the web pages. Event-driven (libmicrohttpd): a connection costs a
// socket, not a thread, so slow or idle clients cannot take the service away from others.

#include "server/conversionService.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

class THttpEndpoint {
public:
    explicit THttpEndpoint(TConversionService& service);
    ~THttpEndpoint();
    THttpEndpoint(const THttpEndpoint&) = delete;
    THttpEndpoint& operator=(const THttpEndpoint&) = delete;

    // Binds host:port (port 0 picks a free one) with a long listen queue; returns the bound
    // port or -1.
    int bind(const std::string& host, int port);
    // Serves until stop().
    bool run();
    void stop();

    // Called by the library's callbacks (public for them only).
    struct TRequest;
    int answer(MHD_Connection* connection, const char* url, const char* method, const char* uploadData,
               std::size_t* uploadDataSize, void** requestContext);
    void requestDone(MHD_Connection* connection, void** requestContext, bool completedOk);
    void connectionOpened(MHD_Connection* connection);
    void connectionClosed(MHD_Connection* connection);

private:
    using TClock = std::chrono::steady_clock;
    int answerScript(MHD_Connection* connection, TRequest& request);
    int answerUpload(MHD_Connection* connection, TRequest& request, const char* data, std::size_t* size);
    int answerFundsForm(MHD_Connection* connection, TRequest& request, const char* data, std::size_t* size);
    // Holds the connection (suspended, no thread waits) until the password check may run;
    // true when it was held.
    bool holdUntilCheck(MHD_Connection* connection, TRequest& request, const std::string& email,
                        const std::string& password);
    // The request's password check is over (or will not come): its turn ends.
    void endCheck(TRequest& request);
    void markHeadStart(MHD_Connection* connection, bool waitingForHead);
    void timerLoop();

    TConversionService& service;
    MHD_Daemon* daemon = nullptr;
    int listenSocket = -1;

    // Connections whose request head has not yet come in, with its deadline; and connections
    // held back until their password check may run. One thread serves both clocks.
    struct TOpenConnection {
        int socket = -1;
        bool waitingForHead = true;
        TClock::time_point headDeadline;
    };
    std::mutex timerMutex;
    std::condition_variable timerWake;
    std::map<MHD_Connection*, TOpenConnection> connections;
    using THeld = std::pair<TClock::time_point, MHD_Connection*>;
    std::priority_queue<THeld, std::vector<THeld>, std::greater<THeld>> held;
    bool stopping = false;     // the timer thread ends
    bool holdingEnded = false; // the endpoint stops: nothing is held any more
    std::thread timer;

    std::mutex runMutex;
    std::condition_variable runWake;
    bool stopRequested = false;
};
