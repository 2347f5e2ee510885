#pragma once
// A script command as its handler sees it, and the reply it gives.

#include "server/base/requestKeys.h"
#include "server/database/database.h"

#include <functional>
#include <string>
#include <utility>

struct TCommandRequest {
    const TRequestKeys& keys;
    const TAccount& account; // authenticated, for the commands of an account
};

struct TReply {
    TReply() = default;
    // A reply of one or more lines of text.
    TReply(std::string text) : text(std::move(text)) {}

    std::string text;        // the body, unless a file is sent
    int fileDescriptor = -1; // an open audio file to stream (the receiver closes it)
    long long fileSize = 0;
    std::string contentType;
    // Called once when a sent file's response ends: delivered when its last byte was handed to
    // the connection. A download is charged only then.
    std::function<void(bool delivered)> finished;
};
