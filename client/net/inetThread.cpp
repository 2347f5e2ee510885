#include "net/inetThread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <new>

#include "net/memoryAdvice.h"
#include "net/netMessages.h"
#include "net/urlsUnit.h"

namespace {
// A length the server announces is trusted this far before the body has arrived; past it the
// reservation grows fourfold at a time, never beyond the announced length.
constexpr std::size_t firstReservation = 16 << 20;
// How long giving the worker up waits for a file operation of the worker to end.
constexpr std::chrono::milliseconds fileCloseWait{1000};
} // namespace

TINetThread::TINetThread(TTransferSettings settings, std::string fileName)
    : TTransferThread(std::move(settings)), fileName(std::move(fileName)) {}

size_t TINetThread::onHeader(char*, size_t size, size_t count, void* self) {
    static_cast<TINetThread*>(self)->headersReceived = true;
    return size * count;
}

size_t TINetThread::onBody(char* data, size_t size, size_t count, void* self) {
    auto& thread = *static_cast<TINetThread*>(self);
    try {
        return thread.storeBody(data, size * count);
    } catch (...) {
        // Nothing may unwind through curl; what storing can throw is running out of memory.
        thread.outOfMemory = true;
        return 0;
    }
}

bool TINetThread::statusAccepted() {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpStatus);
    return httpStatus >= 200 && httpStatus <= 203;
}

void TINetThread::reserveForBody(std::size_t count) {
    const std::size_t needed = response.size() + count;
    if (needed <= response.capacity() || announcedLength <= 0)
        return;
    // One allocation for an announced body instead of repeated growth and copying, but a
    // server that announces more than it sends costs little.
    const std::size_t wanted =
        std::max(needed, std::min(static_cast<std::size_t>(announcedLength),
                                  std::max(firstReservation, response.capacity() * 4)));
    try {
        response.reserve(wanted);
        adviseHugePages(response.data(), response.capacity());
    } catch (const std::bad_alloc&) {
        // Then the body grows step by step as it arrives, as far as memory allows.
    }
}

size_t TINetThread::storeBody(const char* data, size_t count) {
    if (!bodyStarted.load()) {
        // The status is known before the first byte is kept, so an error page never lands
        // in the target file.
        if (!ftp && !statusAccepted()) {
            statusRejected = true;
            return 0;
        }
        curl_off_t length = -1;
        if (!ftp)
            curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        announcedLength = length >= 0 && length <= INT32_MAX ? static_cast<std::int32_t>(length) : -1;
        bodyStarted.store(true);
    }
    if (!fileName.empty()) {
        // Under the lock a given-up worker either writes before the waiting side returns or
        // not at all.
        std::lock_guard lock(fileMutex);
        if (noticeStop() || !openTargetFile())
            return 0;
        errno = 0;
        if (std::fwrite(data, 1, count, localFile.get()) != count) {
            fileWriteError = errno;
            return 0;
        }
    } else {
        if (noticeStop())
            return 0;
        reserveForBody(count);
        response.append(data, count);
    }
    bytesReceived += static_cast<std::uint32_t>(count);
    progress.store(static_cast<double>(bytesReceived) / static_cast<double>(announcedLength));
    return count;
}

std::string TINetThread::failureText(CURL* handle, CURLcode code) {
    using namespace netMessages;
    const std::string atUrl = suffix(settings.url);
    if (stopNoticed)
        return connectionAborted;
    if (outOfMemory)
        return netMessages::outOfMemory;
    if (targetUnopenable)
        return cantOpenFile + suffix(fileName);
    if (statusRejected)
        return "Server error " + std::to_string(httpStatus) + ": " + cantWriteUrl + atUrl;
    if (fileWriteError >= 0)
        return errnoDetail(fileWriteError) + ": " + cantWriteFile + suffix(fileName);
    if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)
        return systemDetail(code) + ": " + cantOpenUrl + atUrl;
    if (connectionFailed(handle, code) || code == CURLE_LOGIN_DENIED)
        return systemDetail(code) + ": " + cantConnect + suffix(host);
    if (ftp && !bodyStarted.load())
        return std::string(cantConnect) + suffix(host); // the remote file cannot be opened
    if (!ftp && !headersReceived)
        return systemDetail(code) + ": " + cantWriteUrl + atUrl;
    return systemDetail(code) + ": " + cantReadUrl + atUrl;
}

bool TINetThread::openTargetFile() {
    if (localFile)
        return true;
    // Opened once: after a give-up closed it, nothing reopens it.
    if (targetOpened)
        return false;
    targetOpened = true;
    std::error_code ignored;
    std::filesystem::remove(fileName, ignored);
    localFile.reset(std::fopen(fileName.c_str(), "wb"));
    targetUnopenable = !localFile;
    return !targetUnopenable;
}

void TINetThread::closeCallerFiles() {
    // Flushes and closes: the file keeps what was received so far and nothing more. A file
    // operation that hangs (a pipe nobody reads, a dead network share) must not hang the
    // window too: then the worker closes the file itself once that operation returns.
    std::unique_lock lock(fileMutex, std::defer_lock);
    if (lock.try_lock_for(fileCloseWait))
        localFile.reset();
}

void TINetThread::Execute() {
    using namespace netMessages;
    std::string scheme, path, port;
    if (!splitUrl(settings.url, scheme, host, path, port)) {
        message = invalidUrl + suffix(settings.url);
        return;
    }
    ftp = scheme == "ftp://";

    // A folder has no file to fetch; the listing curl would bring is none either.
    const std::string remotePath = path.substr(0, path.find('?'));
    if (ftp && (remotePath.empty() || remotePath.back() == '/')) {
        message = cantConnect + suffix(host);
        return;
    }

    const TCurlHandle handle = openSession();
    if (!handle)
        return;
    curl = handle.get();

    const std::string address = transferAddress(scheme, host, port, path);
    TCurlHeaders headers(nullptr, &curl_slist_free_all);
    if (!ftp) {
        // The reply always comes from the server, never from a cache on the way.
        headers.reset(curl_slist_append(nullptr, "Cache-Control: no-cache"));
        headers.reset(curl_slist_append(headers.release(), "Pragma: no-cache"));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        // Redirects are followed as a browser would; only the final reply's status counts.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TINetThread::onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    } else {
        curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
    }
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, receiveBufferSize(settings.bufferSize));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TINetThread::onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);

    const CURLcode code = performWithAttempts(curl, bodyStarted);
    if (code == CURLE_OK && !ftp && !bodyStarted.load() && !statusAccepted())
        statusRejected = true;
    if (code != CURLE_OK || statusRejected) {
        failureCode = code;
        message = failureText(curl, code);
        return;
    }
    if (!fileName.empty()) {
        std::lock_guard lock(fileMutex);
        // An empty body still replaces the target with an empty file.
        if (!localFile && (noticeStop() || !openTargetFile())) {
            message = targetUnopenable ? cantOpenFile + suffix(fileName) : std::string(connectionAborted);
            return;
        }
        errno = 0;
        if (std::fclose(localFile.release()) != 0) {
            message = errnoDetail(errno) + ": " + cantWriteFile + suffix(fileName);
            return;
        }
    }
    success.store(true);
    message = doneRetrieving + suffix(settings.url);
}
