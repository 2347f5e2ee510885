#include "server/http/httpEndpoint.h"

#include "protocol/protocolNames.h"
#include "server/accounts/requestSource.h"
#include "server/commands/serviceResponses.h"
#include "server/http/bodyDecoder.h"
#include "server/http/formFields.h"
#include "server/http/listeningSocket.h"
#include "server/http/metricsEndpoint.h"
#include "server/http/requestMetrics.h"
#include "server/http/servicePages.h"
#include "server/http/uploadIntake.h"
#include "server/metrics/serviceMetrics.h"

#include <microhttpd.h>

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace {

constexpr std::size_t multipartOverhead = 64 * 1024; // fields, part heads and boundaries
constexpr std::size_t maxFormBytes = 8 * 1024;
constexpr int listenBacklog = 4096;
// The longest a connection thread waits for a remote store that has sent nothing yet (ms).
constexpr int storeWaitMs = 5;
// Per connection, for its request head: addresses up to about 30 KB reach our handler (a
// command needs well under 1 KB); the library answers longer ones with its own 414. The library
// clears this memory for every request: more costs every request.
constexpr std::size_t connectionMemory = 32 * 1024;
// After an answer given while the body still arrives, what the client sent meanwhile is read
// and dropped for this long and up to this much, then the connection closes.
constexpr auto dropTime = std::chrono::seconds(2);
constexpr std::size_t maxDroppedBytes = 16 * 1024 * 1024;
// For load balancers and orchestrators.
constexpr const char* healthPath = "/healthz";
constexpr const char* readyPath = "/readyz";
constexpr const char* metricsPath = "/metrics";

// The parts of an audio file response: the open file, and the settlement of the download once
// the response ended (charged only when all of it went out).
struct TFileBody {
    int descriptor = -1;
    ~TFileBody() {
        if (descriptor >= 0)
            ::close(descriptor);
    }
};

MHD_Result queueText(MHD_Connection* connection, unsigned status, const std::string& text,
                     const char* contentType) {
    MHD_Response* response =
        MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result queueLine(MHD_Connection* connection, const std::string& line, unsigned status = MHD_HTTP_OK) {
    return queueText(connection, status, line, "text/plain");
}

MHD_Result queuePage(MHD_Connection* connection, const std::string& page) {
    return queueText(connection, MHD_HTTP_OK, page, "text/html; charset=utf-8");
}

// A whole response written on the connection's socket: the library takes no response while a
// body is still arriving. An error status, as HTTP clients stop sending the body on one.
bool writeTooLarge(MHD_Connection* connection, const std::string& line) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info)
        return false;
    const std::string reply = "HTTP/1.1 413 Content Too Large\r\nConnection: close\r\n"
                              "Content-Type: text/plain\r\nContent-Length: " +
                              std::to_string(line.size()) + "\r\n\r\n" + line;
    // The socket's send buffer is empty while a request body is read: it takes this at once.
    if (::send(info->connect_fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
        static_cast<ssize_t>(reply.size()))
        return false;
    // Nothing else is sent on this connection; the client sees the end of the answer.
    ::shutdown(info->connect_fd, SHUT_WR);
    return true;
}

} // namespace

struct THttpEndpoint::TRequest {
    enum class TKind { Script, Upload, Page, FundsForm, Health, Metrics, Unknown };
    TKind kind = TKind::Unknown;
    TRequestKeys keys;
    std::unique_ptr<TUploadIntake> intake;
    TBodyDecoder body;
    bool bodyMalformed = false;
    bool answered = false; // answered while the body arrived: the rest is dropped
    std::size_t droppedBytes = 0;
    TClock::time_point dropUntil;
    std::string form;
    bool checkCleared = false; // held until the password check's turn, or never needed
    std::string checkedUserId; // whose turn this request took
    TClock::time_point checkTurn;
    std::string source;          // the client's address, as guesses are counted
    std::size_t windowBytes = 0; // body bytes since the body's rate window began
    std::function<void(bool delivered)> finished;
    // For the metrics, once answered.
    TClock::time_point started = TClock::now();
    std::string command = "unknown";
    std::string code = "0";
};

namespace {

MHD_Result onAnswer(void* endpoint, MHD_Connection* connection, const char* url, const char* method,
                    const char*, const char* uploadData, std::size_t* uploadDataSize, void** requestContext) {
    return static_cast<THttpEndpoint*>(endpoint)->answer(connection, url, method, uploadData, uploadDataSize,
                                                         requestContext)
               ? MHD_YES
               : MHD_NO;
}

void onCompleted(void* endpoint, MHD_Connection* connection, void** requestContext,
                 MHD_RequestTerminationCode code) {
    static_cast<THttpEndpoint*>(endpoint)->requestDone(connection, requestContext,
                                                       code == MHD_REQUEST_TERMINATED_COMPLETED_OK);
}

void onConnection(void* endpoint, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<THttpEndpoint*>(endpoint);
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        self->connectionOpened(connection);
    else
        self->connectionClosed(connection);
}

// With their lengths: a value with an escaped NUL ("%00") keeps it, and is refused where it
// matters, rather than cut short there.
MHD_Result collectKey(void* keys, MHD_ValueKind, const char* key, std::size_t keySize, const char* value,
                      std::size_t valueSize) {
    static_cast<TRequestKeys*>(keys)->emplace(key ? std::string(key, keySize) : "",
                                              value ? std::string(value, valueSize) : "");
    return MHD_YES;
}

ssize_t readFile(void* body, uint64_t position, char* buffer, std::size_t size) {
    const int descriptor = static_cast<TFileBody*>(body)->descriptor;
    ssize_t count = ::pread(descriptor, buffer, size, static_cast<off_t>(position));
    if (count > 0)
        serviceMetrics().downloadBytes.with().add(double(count));
    // A file streamed from a remote store comes through a pipe that does not block: nothing
    // there yet means later. The library asks again at once, so a short wait for the store
    // keeps a stalled transfer from spinning a thread; it holds the thread's other connections
    // back by no more than that.
    if (count < 0 && errno == ESPIPE) {
        count = ::read(descriptor, buffer, size);
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{descriptor, POLLIN, 0};
            if (::poll(&ready, 1, storeWaitMs) <= 0)
                return 0;
            count = ::read(descriptor, buffer, size);
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return 0;
        }
        if (count > 0)
            serviceMetrics().downloadBytes.with().add(double(count));
    }
    return count > 0 ? count : MHD_CONTENT_READER_END_WITH_ERROR;
}

void closeFile(void* body) {
    delete static_cast<TFileBody*>(body);
}

} // namespace

THttpEndpoint::THttpEndpoint(const TServiceConfig& config, TScriptCommands& commands,
                             TAuthenticator& authenticator, TUploadCommand& uploads, TServicePages& pages,
                             TReadinessProbe& readiness)
    : config(config), commands(commands), authenticator(authenticator), uploads(uploads), pages(pages),
      readiness(readiness) {}

THttpEndpoint::~THttpEndpoint() {
    stop();
    if (daemon)
        MHD_stop_daemon(daemon);
    if (timer.joinable()) {
        {
            std::lock_guard lock(timerMutex);
            stopping = true;
        }
        timerWake.notify_all();
        timer.join();
    }
    if (listenSocket >= 0)
        ::close(listenSocket);
}

int THttpEndpoint::bind(const std::string& host, int port) {
    // A long queue: bursts of clients connecting at once are taken, not reset.
    const TListeningSocket socket = openListeningSocket(host, port, listenBacklog);
    if (socket.handle < 0)
        return -1;
    listenSocket = socket.handle;
    return socket.port;
}

bool THttpEndpoint::run() {
    if (listenSocket < 0)
        return false;
    const unsigned threads = std::max(8u, std::thread::hardware_concurrency() * 4);
    timer = std::thread([this] { timerLoop(); });
    MHD_Daemon* started = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_TURBO |
            MHD_USE_ITC,
        0, nullptr, nullptr, &onAnswer, this, MHD_OPTION_LISTEN_SOCKET, listenSocket,
        MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_CONNECTION_LIMIT, 60000u,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(config.connectionsPerAddress),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(config.idleTimeoutSeconds),
        MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, this, MHD_OPTION_NOTIFY_CONNECTION, &onConnection, this,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, connectionMemory, MHD_OPTION_END);
    if (!started)
        return false;
    std::unique_lock lock(runMutex);
    daemon = started;
    listenSocket = -1; // the daemon closes it
    runWake.wait(lock, [this] { return stopRequested; });
    return true;
}

void THttpEndpoint::stop(std::chrono::milliseconds grace) {
    // No new connections from now on; the listening socket is ours to close again.
    std::unique_lock lock(runMutex);
    if (daemon && !quiesced) {
        quiesced = true;
        if (const MHD_socket listening = MHD_quiesce_daemon(daemon); listening != MHD_INVALID_SOCKET)
            ::close(listening);
    }
    lock.unlock();
    releaseHeld();
    // Transfers in progress get the grace to end; then every connection is closed.
    lock.lock();
    runWake.wait_for(lock, grace, [this] { return requestsInProgress.load() == 0; });
    stopRequested = true;
    lock.unlock();
    runWake.notify_all();
    releaseHeld();
}

void THttpEndpoint::releaseHeld() {
    // Held connections go back to the daemon so that it can answer and end them; none is held
    // from now on. The library is called outside our lock: its callbacks take that lock.
    std::vector<MHD_Connection*> released;
    {
        std::lock_guard lock(timerMutex);
        holdingEnded = true;
        for (const auto& [turn, connection] : held)
            released.push_back(connection);
        held.clear();
    }
    for (MHD_Connection* connection : released)
        MHD_resume_connection(connection);
}

void THttpEndpoint::connectionOpened(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    serviceMetrics().connectionsOpen.with().add(1);
    std::lock_guard lock(timerMutex);
    TOpenConnection& open = connections[connection];
    open.socket = info ? info->connect_fd : -1;
    open.cutPending = true;
    open.cutAt = TClock::now() + std::chrono::milliseconds(config.headTimeoutMs);
}

void THttpEndpoint::connectionClosed(MHD_Connection* connection) {
    serviceMetrics().connectionsOpen.with().add(-1);
    // The daemon closes the socket after this: while the entry exists, the socket is ours.
    std::lock_guard lock(timerMutex);
    connections.erase(connection);
    gone.erase(connection);
}

std::chrono::milliseconds THttpEndpoint::bodyRateWindow() const {
    return std::chrono::milliseconds(config.bodyRateWindowMs);
}

std::size_t THttpEndpoint::bodyWindowShare() const {
    return static_cast<std::size_t>(static_cast<long long>(config.bodyMinRate) * config.bodyRateWindowMs /
                                    1000);
}

void THttpEndpoint::setDeadline(MHD_Connection* connection, std::optional<TClock::duration> wait) {
    std::lock_guard lock(timerMutex);
    const auto found = connections.find(connection);
    if (found == connections.end())
        return;
    found->second.cutPending = wait.has_value();
    found->second.cutAt = TClock::now() + wait.value_or(TClock::duration::zero());
}

void THttpEndpoint::timerLoop() {
    const auto sweepInterval = std::clamp(std::chrono::milliseconds(config.headTimeoutMs / 4),
                                          std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
    std::unique_lock lock(timerMutex);
    auto nextSweep = TClock::now() + sweepInterval;
    while (!stopping) {
        auto wakeAt = nextSweep;
        if (!held.empty())
            wakeAt = std::min(wakeAt, held.begin()->first);
        timerWake.wait_until(lock, wakeAt);
        const auto now = TClock::now();
        std::vector<MHD_Connection*> due;
        for (; !held.empty() && held.begin()->first <= now; held.erase(held.begin()))
            due.push_back(held.begin()->second);
        if (now >= nextSweep) {
            // Deadlines passed (a request head that did not come in time, a dropped body that
            // did not end): the daemon sees the connection end and closes it.
            for (auto& [connection, open] : connections)
                if (open.cutPending && open.cutAt <= now && open.socket >= 0) {
                    ::shutdown(open.socket, SHUT_RDWR);
                    open.cutPending = false;
                }
            releaseGoneHeld(due);
            nextSweep = now + sweepInterval;
        }
        if (!due.empty()) {
            lock.unlock(); // a held connection stays until resumed: the pointers hold
            for (MHD_Connection* connection : due)
                MHD_resume_connection(connection);
            lock.lock();
        }
    }
}

void THttpEndpoint::releaseGoneHeld(std::vector<MHD_Connection*>& due) {
    for (auto entry = held.begin(); entry != held.end();) {
        const auto open = connections.find(entry->second);
        pollfd peer{open == connections.end() ? -1 : open->second.socket, POLLRDHUP, 0};
        if (peer.fd >= 0 && ::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            // The client hung up while waiting: its turn goes back and its check never runs.
            gone.insert(entry->second);
            due.push_back(entry->second);
            entry = held.erase(entry);
        } else {
            ++entry;
        }
    }
}

bool THttpEndpoint::clientGone(MHD_Connection* connection) {
    std::lock_guard lock(timerMutex);
    return gone.erase(connection) > 0;
}

bool THttpEndpoint::holdUntilCheck(MHD_Connection* connection, TRequest& request, const std::string& email,
                                   const std::string& password) {
    if (request.checkCleared)
        return false;
    request.checkCleared = true;
    if (email.empty() || password.empty())
        return false;
    const auto turn = authenticator.reservePasswordCheck(request.source, email, password);
    if (!turn)
        return false;
    request.checkedUserId = email;
    request.checkTurn = *turn;
    if (*turn <= TClock::now())
        return false;
    MHD_suspend_connection(connection);
    bool queued = false;
    {
        std::lock_guard lock(timerMutex);
        if (!holdingEnded) {
            held.insert({*turn, connection});
            queued = true;
        }
    }
    if (queued)
        timerWake.notify_all();
    else
        MHD_resume_connection(connection); // stopping: answered without waiting
    return true;
}

int THttpEndpoint::beginRequest(MHD_Connection* connection, const char* url, const char* method,
                                void** requestContext) {
    setDeadline(connection, std::nullopt);
    auto* request = new TRequest;
    *requestContext = request;
    ++requestsInProgress;
    const MHD_ConnectionInfo* client =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    request->source = requestSourceOf(client ? client->client_addr : nullptr);
    const std::string path = url;
    const std::string verb = method;
    const bool get = verb == "GET" || verb == "HEAD";
    // The script answers GET only: a HEAD of a download would count as delivered.
    if (path == protocol::scriptPath && verb == "GET") {
        request->kind = TRequest::TKind::Script;
        MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, &collectKey, &request->keys);
        request->command = commandLabel(request->keys);
    } else if (path == protocol::scriptPath && verb == "POST") {
        request->kind = TRequest::TKind::Upload;
        request->command = "upload";
        const char* type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Type");
        request->intake = std::make_unique<TUploadIntake>(uploads, config.maxMidiBytes, type ? type : "");
    } else if ((path == "/" || path == protocol::addFundsPagePath) && get) {
        request->kind = TRequest::TKind::Page;
        request->command = "page";
    } else if ((path == healthPath || path == readyPath) && get) {
        request->kind = TRequest::TKind::Health;
        request->command = "health";
    } else if (path == metricsPath && get && config.metricsListen.empty()) {
        request->kind = TRequest::TKind::Metrics;
        request->command = "metrics";
    } else if (path == protocol::addFundsPagePath && verb == "POST") {
        request->kind = TRequest::TKind::FundsForm;
        request->command = "addfunds";
    }
    const std::size_t limit = request->kind == TRequest::TKind::Upload
                                  ? static_cast<std::size_t>(config.maxMidiBytes) + multipartOverhead
                                  : maxFormBytes;
    // A body announced too large is refused before a byte of it is read.
    const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
    if (length && std::strtoull(length, nullptr, 10) > limit && request->kind != TRequest::TKind::Script)
        return answerLine(connection, *request, errorLine(tooLargeCode(*request)));
    // The library knows the chunked transfer coding only: with any other a body would end
    // only with the connection.
    const char* transfer = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Transfer-Encoding");
    if (transfer && ::strcasecmp(transfer, "chunked") != 0)
        return answerLine(connection, *request, errorLine(TServiceError::malformedUpload),
                          MHD_HTTP_NOT_IMPLEMENTED);
    // Bodies that are read are decoded as they come; the others are only counted.
    const bool bodyRead =
        request->kind == TRequest::TKind::Upload || request->kind == TRequest::TKind::FundsForm;
    const auto coding = TBodyDecoder::codingNamed(
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Encoding"));
    if (bodyRead && !coding)
        return answerLine(connection, *request, errorLine(TServiceError::malformedUpload),
                          MHD_HTTP_UNSUPPORTED_MEDIA_TYPE);
    request->body = TBodyDecoder(bodyRead ? *coding : TBodyDecoder::TCoding::Identity, limit);
    // The idle time-out ends only silent connections: a body that trickles is cut when a window
    // passes without its share of bytes.
    setDeadline(connection, bodyRateWindow());
    // The answer comes on the next call: one queued now would end the connection.
    return MHD_YES;
}

int THttpEndpoint::answer(MHD_Connection* connection, const char* url, const char* method,
                          const char* uploadData, std::size_t* uploadDataSize, void** requestContext) {
    auto* request = static_cast<TRequest*>(*requestContext);
    if (!request)
        return beginRequest(connection, url, method, requestContext);
    if (request->answered)
        return dropBody(*request, uploadDataSize);
    if (request->checkCleared && clientGone(connection)) {
        endCheck(*request);
        return MHD_NO;
    }
    const TRequestSource source(request->source);
    if (*uploadDataSize > 0)
        return takeBody(connection, *request, uploadData, uploadDataSize);
    setDeadline(connection, std::nullopt); // the whole request is in
    if (request->body.finish() == TBodyDecoder::TState::Malformed)
        request->bodyMalformed = true;
    switch (request->kind) {
    case TRequest::TKind::Script:
        return answerScript(connection, *request);
    case TRequest::TKind::Upload:
        return answerUpload(connection, *request);
    case TRequest::TKind::FundsForm:
        return answerFundsForm(connection, *request);
    case TRequest::TKind::Page:
        return queuePage(connection, std::string(url) == "/" ? pages.home() : pages.addFunds());
    case TRequest::TKind::Health:
        return answerHealth(connection, url);
    case TRequest::TKind::Metrics:
        return queueText(connection, MHD_HTTP_OK, serviceMetrics().render(), metricsContentType);
    case TRequest::TKind::Unknown:
        break;
    }
    // Anything else gets the protocol's error line, which clients show.
    return answerLine(connection, *request, errorLine(TServiceError::unknownCommand), MHD_HTTP_NOT_FOUND);
}

int THttpEndpoint::answerScript(MHD_Connection* connection, TRequest& request) {
    if (holdUntilCheck(connection, request, keyValue(request.keys, protocol::userIdKey),
                       keyValue(request.keys, protocol::passwordKey)))
        return MHD_YES;
    TReply reply = commands.handle(request.keys);
    endCheck(request);
    request.code = errorCodeLabel(reply.text);
    if (reply.fileDescriptor < 0)
        return queueLine(connection, reply.text);
    auto* body = new TFileBody;
    body->descriptor = reply.fileDescriptor;
    MHD_Response* response = MHD_create_response_from_callback(static_cast<uint64_t>(reply.fileSize),
                                                               64 * 1024, &readFile, body, &closeFile);
    if (!response) {
        delete body;
        if (reply.finished)
            reply.finished(false);
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
    request.finished = std::move(reply.finished);
    const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued;
}

int THttpEndpoint::takeBody(MHD_Connection* connection, TRequest& request, const char* data,
                            std::size_t* size) {
    const std::size_t count = std::exchange(*size, 0);
    request.windowBytes += count;
    if (request.windowBytes >= bodyWindowShare()) {
        request.windowBytes = 0;
        setDeadline(connection, bodyRateWindow());
    }
    if (request.kind == TRequest::TKind::Upload)
        serviceMetrics().uploadBytes.with().add(double(count));
    const auto take = [&request](const char* decoded, std::size_t decodedSize) {
        if (request.kind == TRequest::TKind::Upload) {
            // A malformed body is read to its end (within the limit) to answer it.
            if (!request.bodyMalformed && !request.intake->feed(decoded, decodedSize))
                request.bodyMalformed = true;
        } else if (request.kind == TRequest::TKind::FundsForm) {
            request.form.append(decoded, decodedSize);
        }
    };
    // Limits apply as the bytes arrive, whatever the transfer or content encoding: a body that
    // outgrows them is answered at once and not stored, decoded or parsed further.
    switch (request.body.feed(data, count, take)) {
    case TBodyDecoder::TState::TooLarge:
        return answerMidBody(connection, request, errorLine(tooLargeCode(request)));
    case TBodyDecoder::TState::Malformed:
        request.bodyMalformed = true;
        break;
    case TBodyDecoder::TState::Taking:
        break;
    }
    return MHD_YES;
}

int THttpEndpoint::answerMidBody(MHD_Connection* connection, TRequest& request, const std::string& line) {
    request.code = errorCodeLabel(line);
    if (!writeTooLarge(connection, line))
        return MHD_NO;
    // Closing now, with the client's bytes unread, would reset the connection and could
    // take the answer with it before the client read it.
    request.answered = true;
    request.dropUntil = TClock::now() + dropTime;
    setDeadline(connection, dropTime);
    return MHD_YES;
}

int THttpEndpoint::dropBody(TRequest& request, std::size_t* size) {
    const std::size_t count = std::exchange(*size, 0);
    request.droppedBytes += count;
    // The body ended, or the bounds are reached: the connection closes (it was answered).
    const bool more =
        count > 0 && request.droppedBytes <= maxDroppedBytes && TClock::now() < request.dropUntil;
    return more ? MHD_YES : MHD_NO;
}

TServiceError THttpEndpoint::tooLargeCode(const TRequest& request) {
    return request.kind == TRequest::TKind::Upload ? TServiceError::fileTooLarge
                                                   : TServiceError::malformedUpload;
}

int THttpEndpoint::answerUpload(MHD_Connection* connection, TRequest& request) {
    if (request.bodyMalformed)
        return answerLine(connection, request, request.intake->finish(false, false));
    if (holdUntilCheck(connection, request, request.intake->field(protocol::userIdKey),
                       request.intake->field(protocol::passwordKey)))
        return MHD_YES;
    const std::string answer = request.intake->finish(true, false);
    endCheck(request);
    return answerLine(connection, request, answer);
}

int THttpEndpoint::answerFundsForm(MHD_Connection* connection, TRequest& request) {
    if (request.bodyMalformed)
        return queueLine(connection, errorLine(TServiceError::malformedUpload));
    const TRequestKeys fields = formFields(request.form);
    if (config.testPayments &&
        holdUntilCheck(connection, request, keyValue(fields, "email"), keyValue(fields, "password")))
        return MHD_YES;
    const std::string page = pages.submitAddFunds(keyValue(fields, "email"), keyValue(fields, "password"),
                                                  keyValue(fields, "amount"));
    endCheck(request);
    return queuePage(connection, page);
}

int THttpEndpoint::answerHealth(MHD_Connection* connection, const std::string& path) {
    if (path == healthPath)
        return queueLine(connection, "ok\n");
    const std::string problem = readiness.problem();
    return problem.empty() ? queueLine(connection, "ready\n")
                           : queueLine(connection, problem + "\n", MHD_HTTP_SERVICE_UNAVAILABLE);
}

int THttpEndpoint::answerLine(MHD_Connection* connection, TRequest& request, const std::string& line,
                              unsigned status) {
    request.code = errorCodeLabel(line);
    return queueLine(connection, line, status);
}

void THttpEndpoint::endCheck(TRequest& request) {
    if (!request.checkedUserId.empty())
        authenticator.passwordCheckEnded(request.source, std::exchange(request.checkedUserId, std::string()),
                                         request.checkTurn);
}

void THttpEndpoint::requestDone(MHD_Connection* connection, void** requestContext, bool completedOk) {
    std::unique_ptr<TRequest> request(static_cast<TRequest*>(*requestContext));
    *requestContext = nullptr;
    if (request && request->finished)
        request->finished(completedOk);
    if (request) {
        if (--requestsInProgress == 0) {
            { std::lock_guard lock(runMutex); }
            runWake.notify_all();
        }
        endCheck(*request);
        countRequest(request->command, request->code,
                     std::chrono::duration<double>(TClock::now() - request->started).count());
    }
    // A kept-alive connection now waits for its next request head.
    setDeadline(connection, std::chrono::milliseconds(config.headTimeoutMs));
}
