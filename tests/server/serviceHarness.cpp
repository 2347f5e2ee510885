/*
 * Starts the service as a child process, talks to it over HTTP and reads what it leaves on disk. A
 * data folder from makeTemporaryFolder goes to the TServiceProcess constructor, which forks the
 * program with its output in a log file and learns the port from that log. The constructed object
 * then sends commands, uploads and mail lookups to that port and folder; newAccount chains signup,
 * the mailed password and confirmation. stop ends the child and checks its log for sanitizer
 * reports. TStreamedUpload writes one POST by hand over a socket so that a test decides when each
 * part of the body goes out.
 */
#include "tests/server/serviceHarness.h"

#include "tests/server/postgresCluster.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

// Percent-encodes every byte that is not a letter or digit, so '.', '@' and spaces are encoded
// too. For "a@b", '@' is 0x40: c >> 4 is 4 and c & 15 is 0, giving "a%40b".
std::string escaped(const std::string& value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string result;
    for (unsigned char c : value) {
        if (std::isalnum(c)) {
            result += static_cast<char>(c);
        } else {
            result += '%';
            result += digits[c >> 4];
            result += digits[c & 15];
        }
    }
    return result;
}

} // namespace

namespace {
// A function-local static, so the list exists before its first use and is still there when the
// exit handler runs.
std::vector<std::string>& temporaryFolders() {
    static std::vector<std::string> folders;
    return folders;
}
// Errors are ignored so that the cleanup at exit never throws; it also removes the ".sf2" file
// named after each folder.
void removeTemporaryFolders() {
    std::error_code ignored;
    for (const std::string& folder : temporaryFolders()) {
        std::filesystem::remove_all(folder, ignored);
        std::filesystem::remove(folder + ".sf2", ignored);
    }
}
} // namespace

// mkdtemp fills in the six X of the pattern in place. The exit handler is registered only when the
// first folder is added, which the empty list shows.
std::string makeTemporaryFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        ADD_FAILURE() << "mkdtemp failed";
    if (temporaryFolders().empty())
        std::atexit(removeTemporaryFolders);
    temporaryFolders().push_back(pattern);
    return pattern;
}

// A file that can't be opened gives an empty string.
std::string readWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// The error_code overload makes a missing folder count as 0 instead of throwing; every entry
// counts, folders included.
int filesIn(const std::string& folder) {
    int count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error);
         it != std::filesystem::directory_iterator(); ++it)
        ++count;
    return count;
}

// Runs the command through the shell and collects only its standard output; the exit status is
// dropped, and a failed popen gives "".
std::string runCommand(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, count);
    ::pclose(pipe);
    return output;
}

// Launches the service and blocks until it is ready, at most 10 s. A launcher makes the service
// run in its own namespace, which serviceDataFolder accounts for.
TServiceProcess::TServiceProcess(const std::string& dataFolder, std::vector<std::string> extraArguments,
                                 const std::string& listenAddress, std::vector<std::string> launcher,
                                 const std::string& program)
    : dataFolder(dataFolder), listenAddress(listenAddress), ownNamespace(!launcher.empty()) {
    // The clock tick keeps the log paths of several services on one data folder apart.
    logPath =
        dataFolder + ".log." + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    // Listening on port 0 lets the system pick a free port, which is read back from the log below.
    std::vector<std::string> arguments = {program, "--listen", listenAddress + ":0", "--data", dataFolder,
                                          "--password-iterations", "1000", "--workers", "1",
                                          // The tests' accounts start with some funds to spend.
                                          "--demo-credit", "5.00",
                                          // A job put back in the queue is tried again soon.
                                          "--retry-delay-ms", "100", "--retry-delay-max-ms", "1000"};
    // The PostgreSQL database is added only when the caller passed no "--database" of its own.
    if (testsUsePostgres() &&
        std::find(extraArguments.begin(), extraArguments.end(), "--database") == extraArguments.end())
        // Short leases and polls: a job of a killed service is taken again within seconds.
        arguments.insert(arguments.end(), {"--database", postgresDatabaseFor(dataFolder), "--lease-seconds",
                                           "2", "--poll-ms", "200"});
    // Extra arguments follow the defaults; the launcher's words go first, so argv[0] becomes the
    // launcher when there is one.
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    arguments.insert(arguments.begin(), launcher.begin(), launcher.end());
    pid = ::fork();
    // In the child, stdout and stderr both go to the log. _exit(127) on a failed exec skips the
    // parent's exit handlers, such as the folder cleanup.
    if (pid == 0) {
        const int logFile = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(logFile, 2);
        ::dup2(logFile, 1);
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    // The service logs its address once it listens; a render node, that it renders.
    const auto role = std::find(extraArguments.begin(), extraArguments.end(), "--role");
    // Only "--role render" as two adjacent extra arguments marks a render node, which never logs
    // an address and gets port 0.
    const bool renderOnly =
        role != extraArguments.end() && role + 1 != extraArguments.end() && role[1] == "render";
    // Dots in the address are escaped so they match literally; group 1 captures the port.
    const std::regex listening("listening on http://" +
                               std::regex_replace(listenAddress, std::regex("\\."), "\\.") + ":([0-9]+)/");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::smatch match;
        const std::string text = log();
        if (renderOnly ? text.find("rendering only") != std::string::npos
                       : std::regex_search(text, match, listening)) {
            servicePort = renderOnly ? 0 : std::stoi(match[1]);
            return;
        }
        int status = 0;
        // The child ended before it was ready: pid becomes -1 so that stop and killHard do nothing
        // later.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "quarvel-service did not start:\n" << log();
}

// Stopping first means the log is checked before it is deleted.
TServiceProcess::~TServiceProcess() {
    stop();
    std::remove(logPath.c_str());
}

// A service in its own namespace sees its data folder under its root, which the host reaches
// through /proc/<pid>/root.
std::string TServiceProcess::serviceDataFolder() const {
    return ownNamespace ? "/proc/" + std::to_string(pid) + "/root" + dataFolder : dataFolder;
}

std::string TServiceProcess::log() const {
    return readWholeFile(logPath);
}

// SIGTERM, then a blocking wait. pid is -1 before the checks, so a second call, such as from the
// destructor, returns at once. The run fails if the log names a sanitizer or a runtime error, or
// if the exit was not 0.
void TServiceProcess::stop() {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    // Under a sanitizer build the service reports its findings on exit.
    const std::string text = log();
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
    EXPECT_EQ(text.find("runtime error:"), std::string::npos) << text;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
}

// Polls every 10 ms, seconds × 100 times; returns the raw wait status, or -1 when not running or
// still running at the deadline, in which case pid is kept.
int TServiceProcess::waitForExit(int seconds) {
    if (pid <= 0)
        return -1;
    for (int i = 0; i < seconds * 100; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// SIGSTOP freezes the process without ending it; resume continues it with SIGCONT.
void TServiceProcess::pause() {
    if (pid > 0)
        ::kill(pid, SIGSTOP);
}

void TServiceProcess::resume() {
    if (pid > 0)
        ::kill(pid, SIGCONT);
}

// Unlike stop, no log or exit-status checks: a killed service has no clean exit to report.
void TServiceProcess::killHard() {
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

// The first key follows '?' and the rest '&'; {{"CMD","list audio"}} gives
// "/cgi-bin/wmn.pl?CMD=list%20audio". The HTTP status is dropped, so no answer at all reads as "".
std::string TServiceProcess::command(const std::vector<std::pair<std::string, std::string>>& keys) const {
    std::string path = "/cgi-bin/wmn.pl";
    char separator = '?';
    for (const auto& [name, value] : keys) {
        path += separator + name + "=" + escaped(value);
        separator = '&';
    }
    return get(path).second;
}

// A new client each call with a 30 s read timeout; status 0 and an empty body mean no response
// arrived.
std::pair<int, std::string> TServiceProcess::get(const std::string& path) const {
    httplib::Client client(listenAddress, servicePort);
    client.set_read_timeout(30, 0);
    auto result = client.Get(path.c_str());
    if (!result)
        return {0, ""};
    return {result->status, result->body};
}

// Unlike get, this keeps the library's default timeouts.
std::pair<int, std::string> TServiceProcess::postForm(const std::string& path,
                                                      const std::string& body) const {
    httplib::Client client(listenAddress, servicePort);
    auto result = client.Post(path.c_str(), body, "application/x-www-form-urlencoded");
    if (!result)
        return {0, ""};
    return {result->status, result->body};
}

// FNM is sent only when a file name is given.
std::string TServiceProcess::account(const std::string& email, const std::string& password,
                                     const std::string& command, const std::string& fileName,
                                     const std::string& version) const {
    std::vector<std::pair<std::string, std::string>> keys = {
        {"LNG", "us"}, {"VER", version}, {"UID", email}, {"PWD", password}, {"CMD", command}};
    if (!fileName.empty())
        keys.push_back({"FNM", fileName});
    return this->command(keys);
}

// Each field becomes its own part, then the file part, then the closing boundary; the file bytes
// are copied raw, so the boundary must not occur in them.
std::string multipartBody(const std::string& boundary,
                          const std::vector<std::pair<std::string, std::string>>& fields,
                          const std::string& fileField, const std::string& fileName,
                          const std::string& fileBytes) {
    std::string body;
    for (const auto& [name, value] : fields)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                value + "\r\n";
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + fileField + "\"; filename=\"" +
            fileName + "\"\r\nContent-Type: application/upload\r\n\r\n" + fileBytes;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

std::string TServiceProcess::uploadRaw(const std::vector<std::pair<std::string, std::string>>& fields,
                                       const std::string& fileName, const std::string& fileBytes) const {
    const std::string boundary = "Qx7bT2mZ9kLp4WcR8vYd1NsF6hJa3GeU0oXi5Bq";
    httplib::Client client(listenAddress, servicePort);
    client.set_read_timeout(30, 0);
    client.set_write_timeout(30, 0);
    auto result = client.Post("/cgi-bin/wmn.pl", multipartBody(boundary, fields, "BIN", fileName, fileBytes),
                              ("multipart/form-data; boundary=" + boundary).c_str());
    return result ? result->body : std::string();
}

// The file name goes both into the FNM field and into the filename of the file part.
std::string TServiceProcess::upload(const std::string& email, const std::string& password,
                                    const std::string& param, const std::string& fileName,
                                    const std::string& fileBytes, const std::string& version) const {
    return uploadRaw({{"UID", email},
                      {"PWD", password},
                      {"LNG", "us"},
                      {"VER", version},
                      {"CMD", "submitmidi"},
                      {"PRM", param},
                      {"FNM", fileName}},
                     fileName, fileBytes);
}

// Mails are sorted by path and kept only when their first line is "To: " and the exact address.
std::vector<std::string> TServiceProcess::mailsTo(const std::string& email) const {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(serviceDataFolder() + "/outbox", error))
        if (entry.path().extension() == ".eml")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> mails;
    for (const std::filesystem::path& file : files) {
        std::string text = readWholeFile(file.string());
        if (text.rfind("To: " + email + "\n", 0) == 0)
            mails.push_back(std::move(text));
    }
    return mails;
}

// Searches from the last mail backwards, so the most recent password wins; "" when no mail has
// one.
std::string TServiceProcess::mailedPassword(const std::string& email) const {
    const std::vector<std::string> mails = mailsTo(email);
    for (auto mail = mails.rbegin(); mail != mails.rend(); ++mail) {
        const std::size_t line = mail->find("\nPassword: ");
        if (line == std::string::npos)
            continue; // a job result
        // 11 is the length of "\nPassword: ".
        const std::size_t start = line + 11;
        return mail->substr(start, mail->find('\n', start) - start);
    }
    return "";
}

// The password is returned even when a check failed, so the test goes on with its recorded
// failures.
std::string TServiceProcess::newAccount(const std::string& email) const {
    EXPECT_EQ(command({{"LNG", "us"}, {"VER", "1.0"}, {"UID", email}, {"CMD", "signup"}}), "!VAL OK\n");
    const std::string password = mailedPassword(email);
    EXPECT_FALSE(password.empty());
    EXPECT_EQ(account(email, password, "confirm"), "!VAL OK\n");
    return password;
}

// Polls every 20 ms for up to 60 s until the listing has at least count files; after that it
// records a failure and returns the last listing.
std::string TServiceProcess::waitForAudio(const std::string& email, const std::string& password,
                                          int count) const {
    std::string listing;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        listing = account(email, password, "listaudio");
        if (static_cast<int>(audioListing(listing).size()) >= count)
            return listing;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no audio after waiting; log:\n" << log();
    return listing;
}

// Up to 200 tries 10 ms apart; the last answer is returned either way, for the caller to compare
// with expected.
std::string TServiceProcess::settledFunds(const std::string& email, const std::string& password,
                                          const std::string& expected) const {
    std::string funds;
    for (int attempt = 0; attempt < 200; ++attempt) {
        funds = account(email, password, "viewfunds");
        if (funds == expected)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return funds;
}

// "!VAL " lines are skipped; every other line splits at its first tab, so "a.mp3\t1234" gives
// a.mp3 → 1234. Lines without a tab are ignored, and a repeated name keeps its last size.
std::map<std::string, long long> audioListing(const std::string& body) {
    std::map<std::string, long long> files;
    std::istringstream lines(body);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("!VAL ", 0) == 0)
            continue;
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos)
            files[line.substr(0, tab)] = std::stoll(line.substr(tab + 1));
    }
    return files;
}

// Connects and sends only the head, whose Content-Length promises the whole body, so the body goes
// out later in steps the test chooses. MSG_NOSIGNAL turns a closed connection into an error result
// instead of SIGPIPE.
TStreamedUpload::TStreamedUpload(const TServiceProcess& service, std::string body,
                                 const std::string& contentType)
    : body(std::move(body)) {
    socketHandle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(service.port()));
    ::inet_pton(AF_INET, service.address().c_str(), &address.sin_addr);
    if (::connect(socketHandle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "can't connect to the service";
        return;
    }
    // The 30 s receive timeout keeps response() from blocking forever on a silent service.
    const timeval timeout{30, 0};
    ::setsockopt(socketHandle, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const std::string head = "POST /cgi-bin/wmn.pl HTTP/1.1\r\nHost: " + service.address() +
                             "\r\nConnection: close\r\nContent-Type: " + contentType +
                             "\r\nContent-Length: " + std::to_string(this->body.size()) + "\r\n\r\n";
    EXPECT_EQ(::send(socketHandle, head.data(), head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(head.size()));
}

TStreamedUpload::~TStreamedUpload() {
    if (socketHandle >= 0)
        ::close(socketHandle);
}

// end is capped at the body size and only bytes past those already sent go out: with a 100-byte
// body, sendUpTo(40) twice sends 40 bytes, then sendRest sends 60. false on a send error or a zero
// result.
bool TStreamedUpload::sendUpTo(std::size_t end) {
    end = std::min(end, body.size());
    while (sent < end) {
        const ssize_t count = ::send(socketHandle, body.data() + sent, end - sent, MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

bool TStreamedUpload::sendRest() {
    return sendUpTo(body.size());
}

// Half-closes the connection: the service sees the body end early while the reply can still be
// read.
void TStreamedUpload::endWriting() {
    ::shutdown(socketHandle, SHUT_WR);
}

// Reads until the service closes, which the "Connection: close" head asks for, or the timeout
// hits; returns what follows the first blank line, or "" when no head ended.
std::string TStreamedUpload::response() {
    std::string reply;
    char buffer[4096];
    ssize_t count;
    while ((count = ::recv(socketHandle, buffer, sizeof buffer, 0)) > 0)
        reply.append(buffer, static_cast<std::size_t>(count));
    const std::size_t headEnd = reply.find("\r\n\r\n");
    return headEnd == std::string::npos ? std::string() : reply.substr(headEnd + 4);
}
