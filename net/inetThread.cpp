/*
 * Downloads one URL over HTTP or FTP with libcurl on a worker thread, into a local file when a
 * file name was given and into the in-memory response otherwise. Execute splits the URL, opens the
 * target file, sets up a curl easy handle and runs the transfer through performWithAttempts.
 * libcurl calls back onHeader and onBody, which reach this object through the user-data pointer,
 * and storeBody checks the status, reserves memory, honours stop requests and updates progress.
 * The flags those callbacks set (headersReceived, bodyStarted, statusRejected, abortedInBody,
 * fileWriteError) are read afterwards by failureText to pick the message left in message.
 */
#include "net/inetThread.h"

#include <cerrno>
#include <filesystem>

#include "net/memoryAdvice.h"
#include "net/netMessages.h"
#include "net/urlsUnit.h"

namespace {
// A length the server announces is trusted this far before the body has arrived.
constexpr std::int32_t maxReservation = 512 << 20;
} // namespace

TINetThread::TINetThread(TTransferSettings settings, std::string fileName)
    : TTransferThread(std::move(settings)), fileName(std::move(fileName)) {}

// Any header line shows that a reply arrived. Returning size * count tells libcurl the whole chunk
// was taken, since any other count would end the transfer.
size_t TINetThread::onHeader(char*, size_t size, size_t count, void* self) {
    static_cast<TINetThread*>(self)->headersReceived = true;
    return size * count;
}

// self is the pointer set with CURLOPT_WRITEDATA. Returning fewer bytes than were given, as
// storeBody does with 0, makes libcurl end the transfer with a write error.
size_t TINetThread::onBody(char* data, size_t size, size_t count, void* self) {
    return static_cast<TINetThread*>(self)->storeBody(data, size * count);
}

bool TINetThread::statusAccepted() {
    // Reads the status of the final reply after redirects. Only 200 to 203 pass, so a 204 or 206
    // counts as rejected.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpStatus);
    return httpStatus >= 200 && httpStatus <= 203;
}

size_t TINetThread::storeBody(const char* data, size_t count) {
    // Only the first chunk runs this block. bodyStarted is also handed to performWithAttempts and
    // read after the transfer.
    if (!bodyStarted.load()) {
        // The status is known before the first byte is kept, so an error page never lands
        // in the target file.
        if (!ftp && !statusAccepted()) {
            // Returning 0 makes libcurl fail the transfer, and statusRejected makes failureText
            // report the server status rather than libcurl's write error.
            statusRejected = true;
            return 0;
        }
        curl_off_t length = -1;
        if (!ftp)
            curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // An unknown length (-1) or one above INT32_MAX becomes -1. For example, 3,000,000,000
        // gives -1 and 1,200 stays 1,200.
        announcedLength = length >= 0 && length <= INT32_MAX ? static_cast<std::int32_t>(length) : -1;
        // One allocation for an announced body instead of repeated growth and copying.
        if (!localFile && announcedLength > 0) {
            // Capped at maxReservation, 512 MiB. An announced 2 GB reserves 536,870,912 bytes, and
            // later appends grow the buffer beyond that.
            response.reserve(
                static_cast<std::size_t>(std::min<std::int32_t>(announcedLength, maxReservation)));
            adviseHugePages(response.data(), response.capacity());
        }
        bodyStarted.store(true);
    }
    // Checked on every chunk. abortedInBody lets failureText report connectionAborted instead of
    // the write error libcurl returns.
    if (stopRequested()) {
        abortedInBody = true;
        return 0;
    }
    if (localFile) {
        // errno is cleared so that fileWriteError holds only what fwrite set. failureText treats
        // any value of 0 or more as a file write failure.
        errno = 0;
        if (std::fwrite(data, 1, count, localFile.get()) != count) {
            fileWriteError = errno;
            return 0;
        }
    } else {
        response.append(data, count);
    }
    bytesReceived += static_cast<std::uint32_t>(count);
    // Progress is the fraction of the announced length received so far.
    progress.store(static_cast<double>(bytesReceived) / static_cast<double>(announcedLength));
    return count;
}

// Picks the message by priority: a stop by the user, a rejected status, a file write error, a bad
// URL, a failed connection or login, and last whether the failure came before or after any part of
// the reply.
std::string TINetThread::failureText(CURL* handle, CURLcode code) {
    using namespace netMessages;
    const std::string atUrl = suffix(settings.url);
    if (abortedInBody || (code == CURLE_ABORTED_BY_CALLBACK && stopRequested()))
        return connectionAborted;
    if (statusRejected)
        return "Server error " + std::to_string(httpStatus) + ": " + cantWriteUrl + atUrl;
    if (fileWriteError >= 0)
        return errnoDetail(fileWriteError) + ": " + cantWriteFile + suffix(fileName);
    if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)
        return systemDetail(code) + ": " + cantOpenUrl + atUrl;
    if (connectionFailed(handle, code) || code == CURLE_LOGIN_DENIED)
        return systemDetail(code) + ": " + cantConnect + suffix(host);
    // For FTP the connection worked but the transfer never started.
    if (ftp && !bodyStarted.load())
        return std::string(cantConnect) + suffix(host); // the remote file cannot be opened
    // For HTTP no header ever came, so the request got no answer.
    if (!ftp && !headersReceived)
        return systemDetail(code) + ": " + cantWriteUrl + atUrl;
    return systemDetail(code) + ": " + cantReadUrl + atUrl;
}

void TINetThread::Execute() {
    using namespace netMessages;
    std::string scheme, path, port;
    if (!splitUrl(settings.url, scheme, host, path, port)) {
        message = invalidUrl + suffix(settings.url);
        return;
    }
    // Decides whether HTTP status checks and HTTP options apply.
    ftp = scheme == "ftp://";

    if (!fileName.empty()) {
        std::error_code ignored;
        // An earlier file is removed first, and the error is ignored so a missing file is fine;
        // fopen with "wb" then creates it anew.
        std::filesystem::remove(fileName, ignored);
        localFile.reset(std::fopen(fileName.c_str(), "wb"));
        if (!localFile) {
            message = cantOpenFile + suffix(fileName);
            return;
        }
    }

    // Stops are checked between setup steps, so a stop before the transfer reports
    // connectionAborted without contacting the server.
    if (stopRequested()) {
        message = connectionAborted;
        return;
    }
    TCurlHandle handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) {
        message = std::string("Error: ") + cantOpenSession;
        return;
    }
    // The member is used by statusAccepted and storeBody during the transfer. The handle still
    // owns it and cleans it up when Execute returns.
    curl = handle.get();
    if (stopRequested()) {
        message = connectionAborted;
        return;
    }
    configureSession(curl);

    const std::string address = scheme + host + (port.empty() ? "" : ":" + port) + path;
    // The header list has to live until the transfer ends, so it is held here until Execute
    // returns.
    TCurlHeaders headers(nullptr, &curl_slist_free_all);
    if (!ftp) {
        // The reply always comes from the server, never from a cache on the way.
        headers.reset(curl_slist_append(nullptr, "Cache-Control: no-cache"));
        // release hands the list to curl_slist_append, which returns the new head, and reset takes
        // ownership of it again.
        headers.reset(curl_slist_append(headers.release(), "Pragma: no-cache"));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        // Redirects are followed as a browser would; only the final reply's status counts.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TINetThread::onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    } else {
        // FTP transfers run in binary mode.
        curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
    }
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, receiveBufferSize(settings.bufferSize));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TINetThread::onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);

    const CURLcode code = performWithAttempts(curl, bodyStarted);
    // An HTTP reply with no body never calls onBody, so its status is checked here. For example, a
    // 404 with an empty body still ends up rejected.
    if (code == CURLE_OK && !ftp && !bodyStarted.load() && !statusAccepted())
        statusRejected = true;
    if (code != CURLE_OK || statusRejected) {
        message = failureText(curl, code);
        return;
    }
    if (localFile) {
        errno = 0;
        // The file is released before fclose so the holder does not close it a second time. fclose
        // flushes, so late write errors show up here.
        if (std::fclose(localFile.release()) != 0) {
            message = errnoDetail(errno) + ": " + cantWriteFile + suffix(fileName);
            return;
        }
    }
    // success is set only once the data is complete and the file is closed.
    success.store(true);
    message = doneRetrieving + suffix(settings.url);
}
