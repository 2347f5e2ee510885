/*
 * Posts one file as multipart/form-data through curl, streaming the body instead of holding it in
 * memory. Execute checks the address and opens the file, then prepareBody picks a boundary absent
 * from the file and every form text and builds the text before and after the file. curl pulls the
 * body through onSend and fillBody in three stretches: head, file and closing. Replies arrive
 * through onReply and onHeader. failureText turns the flags those callbacks set into one message,
 * and success also needs every announced byte to have left.
 */
#include "net/inetUpThread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "net/multipartBody.h"
#include "net/netMessages.h"
#include "net/urlsUnit.h"

TINetUpThread::TINetUpThread(TTransferSettings settings, std::string filePath, std::string fieldName,
                             std::string fileName, std::vector<std::string> fields)
    : TTransferThread(std::move(settings)), filePath(std::move(filePath)), fieldName(std::move(fieldName)),
      fileName(std::move(fileName)), fields(std::move(fields)) {}

TINetUpThread::~TINetUpThread() {
    // Execute returns early after opening the file on several paths without closing it; the
    // destructor releases the descriptor then.
    closeSourceFile();
}

void TINetUpThread::closeSourceFile() {
    if (sourceFile >= 0)
        ::close(sourceFile);
    // Resetting to -1 makes repeat calls harmless: fillBody, Execute and the destructor may each
    // call this.
    sourceFile = -1;
}

size_t TINetUpThread::onSend(char* target, size_t size, size_t count, void* self) {
    return static_cast<TINetUpThread*>(self)->fillBody(target, size * count);
}

// A return short of size * count makes curl fail the transfer, which is how a noticed stop or a
// failed append ends it.
size_t TINetUpThread::onReply(char* data, size_t size, size_t count, void* self) {
    auto& thread = *static_cast<TINetUpThread*>(self);
    if (thread.noticeStop())
        return 0;
    try {
        thread.response.append(data, size * count);
    } catch (...) {
        // Nothing may unwind through curl; appending can only run out of memory.
        thread.outOfMemory = true;
        return 0;
    }
    return size * count;
}

size_t TINetUpThread::onHeader(char*, size_t size, size_t count, void* self) {
    // Only the fact matters: failureText uses it to tell a failure while sending from one while
    // reading the reply.
    static_cast<TINetUpThread*>(self)->headersReceived = true;
    return size * count;
}

size_t TINetUpThread::copyText(const std::string& text, std::size_t& offset, char* target, size_t capacity) {
    // Requires offset <= text.size(); text of 100 bytes at offset 90 with capacity 64 copies 10
    // and leaves offset at 100.
    const size_t count = std::min(capacity, text.size() - offset);
    text.copy(target, count, offset);
    offset += count;
    return count;
}

size_t TINetUpThread::fillBody(char* target, size_t capacity) {
    // Set on curl's first request for body bytes; failureText and performWithAttempts read it to
    // tell whether the request got as far as its body.
    bodyStarted.store(true);
    size_t written = 0;
    // Fills the buffer from head, file and closing in that order, moving on only when one is used
    // up; returning less than capacity, and finally 0, tells curl the body has ended.
    while (written < capacity) {
        if (headOffset < bodyHead.size()) {
            written += copyText(bodyHead, headOffset, target + written, capacity - written);
        } else if (fileRemaining > 0) {
            if (noticeStop())
                return CURL_READFUNC_ABORT;
            // Whole chunks of bufferSize that fit into curl's upload buffer are read with one
            // call: memory stays bounded by that buffer and the system calls stay few.
            const std::uint64_t chunkSize = static_cast<std::uint64_t>(settings.bufferSize);
            // With bufferSize 4096: room 10000 reads 8192, room 3000 reads 3000, and 500 bytes
            // left in the file read 500.
            const std::uint64_t room = capacity - written;
            const std::uint64_t chunk =
                std::min<std::uint64_t>(room >= chunkSize ? room - room % chunkSize : room, fileRemaining);
            const ssize_t count = ::read(sourceFile, target + written, chunk);
            if (count <= 0) {
                // The file shrank or broke while we sent it: the announced length can't be kept.
                fileReadError = count < 0 ? errno : 0;
                return CURL_READFUNC_ABORT;
            }
            written += static_cast<size_t>(count);
            fileRemaining -= static_cast<std::uint64_t>(count);
            // The descriptor is released as soon as the last file byte is read, before the closing
            // and the reply.
            if (fileRemaining == 0)
                closeSourceFile();
        } else if (closingOffset < bodyClosing.size()) {
            written += copyText(bodyClosing, closingOffset, target + written, capacity - written);
        } else {
            break;
        }
    }
    bytesSent += written;
    // total is never zero, since the file part's head is always in it; 500 of 2000 bytes reports
    // 0.25.
    progress.store(static_cast<double>(bytesSent) / static_cast<double>(total));
    return written;
}

// Every text that goes into the body is checked against the boundary: the form field and file
// names and each field's name and value.
bool TINetUpThread::prepareBody(std::string& boundary) {
    std::vector<std::string> texts{fieldName, fileName};
    std::vector<std::pair<std::string, std::string>> namedValues;
    for (const std::string& line : fields) {
        std::string name, value;
        splitFieldLine(line, name, value);
        texts.push_back(name);
        texts.push_back(value);
        namedValues.emplace_back(std::move(name), std::move(value));
    }
    // A non-zero fixedBoundarySeed makes the draws repeatable; otherwise the seed mixes the random
    // device with the clock.
    std::uint32_t seed = fixedBoundarySeed.load();
    if (seed == 0)
        seed = std::random_device{}() ^
               static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::mt19937 random(seed);
    // Any window of 40 bytes or more finds the same occurrences; a larger one reads a big
    // file with far fewer system calls, still in bounded memory.
    const std::size_t searchWindow =
        std::max<std::size_t>(static_cast<std::size_t>(settings.bufferSize), 64 << 10);
    const TBoundarySearch search = findUniqueBoundary(sourceFile, texts, searchWindow, random, boundary);
    if (search == TBoundarySearch::notUnique) {
        message = netMessages::cantCreateBoundary + suffix(filePath);
        return false;
    }
    if (search == TBoundarySearch::seekFailed) {
        message = netMessages::cantSeekFile + suffix(filePath);
        return false;
    }
    if (search == TBoundarySearch::readFailed) {
        // A file that cannot be read cannot be sent: the same as one that cannot be opened.
        message = netMessages::cantOpenFile + suffix(filePath);
        return false;
    }
    // The field parts come first, in the order of `fields`, then the file part's head.
    for (const auto& [name, value] : namedValues)
        bodyHead += fieldPart(boundary, name, value);
    bodyHead += filePartHead(boundary, fieldName, fileName);
    bodyClosing = closingPart(boundary);
    return true;
}

// The checks go from the most specific cause to the stage the request reached, so a stop noticed
// by the worker is reported as an abort even though curl also returns an error for it.
std::string TINetUpThread::failureText(CURL* curl, CURLcode code) const {
    using namespace netMessages;
    const std::string atUrl = suffix(settings.url);
    if (stopNoticed)
        return connectionAborted;
    if (outOfMemory)
        return netMessages::outOfMemory;
    if (fileReadError >= 0)
        return errnoDetail(fileReadError) + ": " + cantWriteUrl + atUrl;
    if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)
        return systemDetail(code) + ": " + cantWriteUrl + atUrl; // the request cannot be created
    if (connectionFailed(curl, code))
        return systemDetail(code) + ": " + cantConnect + suffix(host);
    // Without a body request the failure came before sending; with one but no headers it came
    // while sending; after headers it came while reading the reply.
    if (!bodyStarted.load())
        return systemDetail(code) + ": " + cantOpenUrl + atUrl; // the request cannot be started
    if (!headersReceived)
        return systemDetail(code) + ": " + cantWriteUrl + atUrl;
    return systemDetail(code) + ": " + cantReadUrl + atUrl;
}

void TINetUpThread::Execute() {
    using namespace netMessages;
    std::string scheme, path, port;
    if (!splitUrl(settings.url, scheme, host, path, port)) {
        message = invalidUrl + suffix(settings.url);
        return;
    }
    if (scheme != "http://") {
        message = invalidProtocol + suffix(scheme);
        return;
    }
    // O_CLOEXEC keeps the descriptor out of any process started while the upload runs.
    sourceFile = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat fileStatus {};
    // A folder opens for reading here, but it is no file to send.
    if (sourceFile < 0 || ::fstat(sourceFile, &fileStatus) != 0 || S_ISDIR(fileStatus.st_mode)) {
        message = cantOpenFile + suffix(filePath);
        return;
    }
    std::string boundary;
    if (!prepareBody(boundary))
        return;
    // Taken from the size found at open; fillBody must deliver exactly this many file bytes, or it
    // aborts.
    fileRemaining = static_cast<std::uint64_t>(fileStatus.st_size);
    // This is the Content-Length announced through CURLOPT_POSTFIELDSIZE_LARGE below, so
    // fillBody's three stretches must add up to it exactly.
    total = bodyHead.size() + fileRemaining + bodyClosing.size();

    const TCurlHandle handle = openSession();
    if (!handle)
        return;
    CURL* curl = handle.get();

    TCurlHeaders headers(curl_slist_append(nullptr, contentTypeHeader(boundary).c_str()),
                         &curl_slist_free_all);
    // The whole body follows the headers at once: no pause for "100 Continue".
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    // Keeps caches between here and the server from answering the post themselves.
    headers.reset(curl_slist_append(headers.release(), "Cache-Control: no-cache"));
    const std::string address = transferAddress(scheme, host, port, path);
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(total));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &TINetUpThread::onSend);
    curl_easy_setopt(curl, CURLOPT_READDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TINetUpThread::onReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TINetUpThread::onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, receiveBufferSize(settings.bufferSize));

    const CURLcode code = performWithAttempts(curl, bodyStarted);
    // fillBody may already have closed it; closing again is a no-op.
    closeSourceFile();
    if (code != CURLE_OK) {
        failureCode = code;
        message = failureText(curl, code);
        return;
    }
    // A server may answer before it has taken the whole body and close: then the file did not
    // arrive, whatever the reply says.
    curl_off_t uploaded = 0;
    curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    // Both counts must reach total: ours for what fillBody handed over, curl's for what it says it
    // sent.
    if (bytesSent < total || static_cast<std::uint64_t>(uploaded) < total) {
        message = std::string("Error: ") + cantWriteUrl + suffix(settings.url);
        return;
    }
    success.store(true);
    message = doneRetrieving + suffix(settings.url);
}
