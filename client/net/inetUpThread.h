#pragma once
// The upload worker: posts form fields and one file as multipart/form-data, the body
// written by us and the file streamed from disk.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "net/transferThread.h"

// Non-zero: the seed of every upload's boundary draws, so that a test knows them in advance.
inline std::atomic<std::uint32_t> fixedBoundarySeed{0};

class TINetUpThread : public TTransferThread {
public:
    TINetUpThread(TTransferSettings settings, std::string filePath, std::string fieldName,
                  std::string fileName, std::vector<std::string> fields);
    ~TINetUpThread() override;

protected:
    void Execute() override;

private:
    static size_t onSend(char* target, size_t size, size_t count, void* self);
    static size_t onReply(char* data, size_t size, size_t count, void* self);
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    size_t fillBody(char* target, size_t capacity);
    size_t copyText(const std::string& text, std::size_t& offset, char* target, size_t capacity);
    bool prepareBody(std::string& boundary);
    std::string failureText(CURL* curl, CURLcode code) const;
    void closeSourceFile();

    std::string filePath;
    std::string fieldName;
    std::string fileName;
    std::vector<std::string> fields;
    std::string host;
    int sourceFile = -1;

    // The body: field parts and the file part's head, the file, the closing.
    std::string bodyHead;
    std::string bodyClosing;
    std::uint64_t fileRemaining = 0;
    std::uint64_t total = 0;
    std::uint64_t bytesSent = 0;
    std::size_t headOffset = 0;
    std::size_t closingOffset = 0;

    std::atomic<bool> bodyStarted{false};
    bool headersReceived = false;
    bool outOfMemory = false;
    int fileReadError = -1;
};
