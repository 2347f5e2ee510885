#pragma once
// The download worker: fetches one http:// or ftp:// address into memory or into a file.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "net/transferThread.h"

class TINetThread : public TTransferThread {
public:
    TINetThread(TTransferSettings settings, std::string fileName);

protected:
    void Execute() override;
    void closeCallerFiles() override;

private:
    struct TFileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    size_t storeBody(const char* data, size_t count);
    // Grows `response` ahead of the bytes about to be appended, trusting the announced length
    // only as far as the bytes that really came justify.
    void reserveForBody(std::size_t count);
    // Deletes and creates the target file when the first accepted byte is to be kept (or an
    // empty body was accepted), so that a fetch that brings nothing leaves an earlier file as
    // it was. Called under `fileMutex`, only once per fetch.
    bool openTargetFile();
    bool statusAccepted();
    // The failure text of a fetch that ended with `code`.
    std::string failureText(CURL* curl, CURLcode code);

    std::string fileName;
    // Guards `localFile` between the worker and the waiting side giving the worker up.
    std::timed_mutex fileMutex;
    std::unique_ptr<std::FILE, TFileCloser> localFile;
    std::string host;
    bool ftp = false;
    CURL* curl = nullptr;

    std::atomic<bool> bodyStarted{false};
    bool headersReceived = false;
    bool statusRejected = false;
    bool targetOpened = false;
    bool targetUnopenable = false;
    bool outOfMemory = false;
    int fileWriteError = -1;
    long httpStatus = 0;
    std::int32_t announcedLength = -1;
    std::uint32_t bytesReceived = 0;
};
