#pragma once
// Streaming reader of multipart/form-data bodies. Bytes are fed as they arrive; part data is
// handed on in pieces, so a body is never held whole in memory. Only the part headers and at
// most one boundary's worth of trailing bytes are buffered.

#include <cstddef>
#include <functional>
#include <string>

struct TMultipartPartHeader {
    std::string name;     // form field name
    std::string fileName; // empty when the part is not a file
    bool hasFileName = false;
    std::string contentType;
};

class TMultipartParser {
public:
    // Each callback returns false to stop the parse (the parser then reports failure).
    struct Callbacks {
        std::function<bool(const TMultipartPartHeader&)> onPartBegin;
        std::function<bool(const char*, std::size_t)> onPartData;
        std::function<bool()> onPartEnd;
    };

    TMultipartParser(std::string boundary, Callbacks callbacks, std::size_t maxHeaderBytes = 8192);

    // False once the body is malformed or a callback refused; further calls keep returning false.
    bool feed(const char* data, std::size_t size);
    // True when the closing boundary has been read.
    bool finished() const { return state == State::Done; }
    bool failed() const { return state == State::Failed; }
    const std::string& errorText() const { return error; }

private:
    enum class State { Preamble, AfterBoundary, Headers, Body, Done, Failed };

    bool step();
    bool fail(const std::string& text);
    bool parseHeaders(const std::string& block, TMultipartPartHeader& header);

    std::string delimiter; // "\r\n--" + boundary
    Callbacks callbacks;
    std::size_t maxHeaderBytes;
    State state = State::Preamble;
    std::string buffer;
    std::string error;
};

// Reads the boundary parameter of a "multipart/form-data; boundary=..." Content-Type value.
bool multipartBoundary(const std::string& contentType, std::string& boundary);
