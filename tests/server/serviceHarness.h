#pragma once
// Test support: runs quarvel-service as a child process over a temporary data folder and
// speaks its protocol the way the client does.

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

std::string makeTemporaryFolder(const std::string& prefix);

class TServiceProcess {
public:
    // Starts on the loopback address with a free port; extra arguments are appended. With
    // "--role render" it serves nothing and is ready once it renders. Fails the
    // test on error. The client's address rules want a last label of two digits (127.0.0.10).
    // A launcher (a program and its arguments) runs the service when given, e.g. in a namespace
    // of its own; it must end by executing its remaining arguments in the same process.
    // The program is the service built for users unless another is named (the hooked service of
    // the crash tests).
    explicit TServiceProcess(const std::string& dataFolder, std::vector<std::string> extraArguments = {},
                             const std::string& listenAddress = "127.0.0.1",
                             std::vector<std::string> launcher = {},
                             const std::string& program = QUARVEL_SERVICE_BINARY);
    ~TServiceProcess();
    TServiceProcess(const TServiceProcess&) = delete;
    TServiceProcess& operator=(const TServiceProcess&) = delete;

    bool running() const { return pid > 0; }
    int port() const { return servicePort; }
    // The data folder as the service sees it (through its namespace when a launcher gave it one).
    std::string serviceDataFolder() const;
    const std::string& address() const { return listenAddress; }
    std::string log() const;
    void stop(); // SIGTERM and wait
    // Waits up to `seconds` for the process to end by itself; its wait status, -1 when it did not.
    int waitForExit(int seconds);
    void killHard(); // SIGKILL and wait
    void pause();    // SIGSTOP
    void resume();   // SIGCONT

    // GET /cgi-bin/wmn.pl with the keys in the given order (values escaped); the body.
    std::string command(const std::vector<std::pair<std::string, std::string>>& keys) const;
    // The standard request of an account command: LNG, VER, UID, PWD, CMD [, FNM].
    std::string account(const std::string& email, const std::string& password, const std::string& command,
                        const std::string& fileName = "", const std::string& version = "1.0") const;
    // The upload as the client posts it: fields in order, then the file as part BIN.
    std::string upload(const std::string& email, const std::string& password, const std::string& param,
                       const std::string& fileName, const std::string& fileBytes,
                       const std::string& version = "1.0") const;
    std::string uploadRaw(const std::vector<std::pair<std::string, std::string>>& fields,
                          const std::string& fileName, const std::string& fileBytes) const;
    // Raw GET of any path: status and body.
    std::pair<int, std::string> get(const std::string& path) const;
    std::pair<int, std::string> postForm(const std::string& path, const std::string& body) const;

    // The outbox mails to the address, oldest first, each with its header lines.
    std::vector<std::string> mailsTo(const std::string& email) const;
    // The password in the newest password mail to the address ("" when none).
    std::string mailedPassword(const std::string& email) const;
    // Signs up and confirms; returns the password.
    std::string newAccount(const std::string& email) const;
    // viewfunds once it answers `expected` (a download is charged just after its last byte
    // went out, which the client may see first); the last answer after a bounded wait.
    std::string settledFunds(const std::string& email, const std::string& password,
                             const std::string& expected) const;
    // Polls listaudio until it lists `count` files (bounded); returns the last listing.
    std::string waitForAudio(const std::string& email, const std::string& password, int count) const;

    const std::string dataFolder;

private:
    std::string listenAddress;
    bool ownNamespace = false;
    pid_t pid = -1;
    int servicePort = 0;
    std::string logPath;
};

// An upload written piece by piece over a plain socket, to watch the service while its body
// streams in.
class TStreamedUpload {
public:
    // Connects and sends the request head (the content type names the boundary).
    TStreamedUpload(const TServiceProcess& service, std::string body, const std::string& contentType);
    ~TStreamedUpload();
    TStreamedUpload(const TStreamedUpload&) = delete;
    TStreamedUpload& operator=(const TStreamedUpload&) = delete;

    bool sendUpTo(std::size_t end); // the body up to this offset
    bool sendRest();
    void endWriting(); // the client stops sending (the body stays short of its length)
    // The response body, read until the service closes the connection or 30 s passed.
    std::string response();

    const std::string body;

private:
    int socketHandle = -1;
    std::size_t sent = 0;
};

std::string readWholeFile(const std::string& path);
// Entries in a folder; 0 for a missing one.
int filesIn(const std::string& folder);
// multipart/form-data body in the client's layout.
std::string multipartBody(const std::string& boundary,
                          const std::vector<std::pair<std::string, std::string>>& fields,
                          const std::string& fileField, const std::string& fileName,
                          const std::string& fileBytes);
// Runs a shell command and returns its standard output.
std::string runCommand(const std::string& command);
// Lines "name\tsize" of a listaudio body as a map.
std::map<std::string, long long> audioListing(const std::string& body);
