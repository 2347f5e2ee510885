/*
 * Tests the streaming multipart/form-data parser by feeding bodies in pieces of many sizes, so
 * delimiters and headers get split across feeds. parseInPieces wires the three callbacks to a
 * TCollected, and the name from the latest part begin decides where data is appended. A parse
 * counts as clean only if every feed accepts its bytes and the parser then reports finished.
 * Further tests cover malformed bodies, a callback that refuses, and reading the boundary out of a
 * Content-Type value.
 */
#include "server/http/multipartParser.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// What the callbacks saw: each part's bytes by name, file names only for parts whose header
// carries one, and how many parts ended.
struct TCollected {
    std::map<std::string, std::string> parts;
    std::map<std::string, std::string> fileNames;
    int ends = 0;
};

// Feeds the body in pieces of `piece` bytes; returns whether the parse finished cleanly.
bool parseInPieces(const std::string& boundary, const std::string& body, std::size_t piece,
                   TCollected& collected, std::size_t maxHeader = 8192) {
    std::string current;
    TMultipartParser::Callbacks callbacks;
    callbacks.onPartBegin = [&](const TMultipartPartHeader& header) {
        current = header.name;
        // Creating the entry here lets an empty part still show up, with an empty value.
        collected.parts[current];
        if (header.hasFileName)
            collected.fileNames[current] = header.fileName;
        return true;
    };
    callbacks.onPartData = [&](const char* data, std::size_t size) {
        collected.parts[current].append(data, size);
        return true;
    };
    callbacks.onPartEnd = [&] {
        ++collected.ends;
        return true;
    };
    TMultipartParser parser(boundary, callbacks, maxHeader);
    // The last piece is shorter when the size doesn't divide the body, and a false from feed stops
    // the loop at once.
    for (std::size_t offset = 0; offset < body.size(); offset += piece)
        if (!parser.feed(body.data() + offset, std::min(piece, body.size() - offset)))
            return false;
    // A body that stops before its closing delimiter has fed without error but is not finished, so
    // it counts as a failure.
    return parser.finished();
}

const std::string boundary = "AbC123xyz";

// Three fields the way the client sends them, the last one a file, followed by the closing
// delimiter.
std::string clientBody(const std::string& fileBytes) {
    return "--AbC123xyz\r\nContent-Disposition: form-data; name=\"UID\"\r\n\r\na@b.com\r\n"
           "--AbC123xyz\r\nContent-Disposition: form-data; name=\"FNM\"\r\n\r\nsong.MID\r\n"
           "--AbC123xyz\r\nContent-Disposition: form-data; name=\"BIN\"; filename=\"song.MID\"\r\n"
           "Content-Type: application/upload\r\n\r\n" +
           fileBytes + "\r\n--AbC123xyz--\r\n";
}

} // namespace

TEST(MultipartParser, ClientBodyInEveryPieceSize) {
    // File bytes that look like parts of a delimiter must come through unchanged.
    const std::string file =
        std::string("MThd\0\0\r\n--AbC123xy\r\n--AbC\r\r\n-", 30) + std::string(3000, '\x90');
    const std::string body = clientBody(file);
    // 1 << 20 is longer than the body, so that case arrives in a single feed.
    for (std::size_t piece : {1u, 2u, 3u, 7u, 13u, 64u, 4096u, 1u << 20}) {
        TCollected collected;
        ASSERT_TRUE(parseInPieces(boundary, body, piece, collected)) << piece;
        EXPECT_EQ(collected.parts["UID"], "a@b.com") << piece;
        EXPECT_EQ(collected.parts["FNM"], "song.MID") << piece;
        EXPECT_EQ(collected.parts["BIN"], file) << piece;
        EXPECT_EQ(collected.fileNames["BIN"], "song.MID");
        EXPECT_EQ(collected.fileNames.count("UID"), 0u);
        EXPECT_EQ(collected.ends, 3);
    }
}

// Covers parameters in reverse order, a lower-case header name, a semicolon inside a quoted value,
// an unquoted name, text before the first and after the last delimiter, and an empty file part.
TEST(MultipartParser, PreambleEmptyFileAndQuotedParameters) {
    const std::string body =
        "preamble text\r\n--AbC123xyz\r\ncontent-disposition: form-data; filename=\"a;b.MID\"; "
        "name=BIN\r\n\r\n\r\n--AbC123xyz--\r\nepilogue";
    TCollected collected;
    ASSERT_TRUE(parseInPieces(boundary, body, 5, collected));
    EXPECT_EQ(collected.parts["BIN"], "");
    EXPECT_EQ(collected.fileNames["BIN"], "a;b.MID");
}

TEST(MultipartParser, MalformedBodiesFail) {
    struct Case {
        const char* what;
        std::string body;
    };
    // The endless header runs past the default 8192-byte header limit that parseInPieces passes.
    const std::vector<Case> cases = {
        {"no closing boundary", "--AbC123xyz\r\nContent-Disposition: form-data; name=\"A\"\r\n\r\nvalue"},
        {"garbage after boundary",
         "--AbC123xyzXX\r\nContent-Disposition: form-data; name=\"A\"\r\n\r\nv\r\n--AbC123xyz--"},
        {"header without colon", "--AbC123xyz\r\nBroken header\r\n\r\nv\r\n--AbC123xyz--"},
        {"part without name", "--AbC123xyz\r\nContent-Disposition: form-data\r\n\r\nv\r\n--AbC123xyz--"},
        {"not form-data",
         "--AbC123xyz\r\nContent-Disposition: attachment; name=\"A\"\r\n\r\nv\r\n--AbC123xyz--"},
        {"endless header", "--AbC123xyz\r\nX-Long: " + std::string(20000, 'h')},
        {"no boundary at all", std::string(5000, 'z')},
    };
    for (const Case& c : cases) {
        TCollected collected;
        EXPECT_FALSE(parseInPieces(boundary, c.body, 11, collected)) << c.what;
    }
}

// Once onPartBegin returns false for BIN, feed fails, the parser reports failed, and any later
// feed fails too.
TEST(MultipartParser, CallbackRefusalStopsTheParse) {
    TMultipartParser::Callbacks callbacks;
    callbacks.onPartBegin = [](const TMultipartPartHeader& header) { return header.name != "BIN"; };
    TMultipartParser parser(boundary, callbacks);
    const std::string body = clientBody("data");
    EXPECT_FALSE(parser.feed(body.data(), body.size()));
    EXPECT_TRUE(parser.failed());
    EXPECT_FALSE(parser.feed("more", 4));
}

// The media type matches regardless of case, and the boundary may be quoted or sit among other
// parameters; a missing or empty boundary fails.
TEST(MultipartParser, BoundaryFromContentType) {
    std::string value;
    EXPECT_TRUE(multipartBoundary("multipart/form-data; boundary=AbC123", value));
    EXPECT_EQ(value, "AbC123");
    EXPECT_TRUE(multipartBoundary("Multipart/Form-Data; charset=x; boundary=\"quoted b\"", value));
    EXPECT_EQ(value, "quoted b");
    EXPECT_TRUE(multipartBoundary("multipart/form-data; boundary=abc; charset=utf-8", value));
    EXPECT_EQ(value, "abc");
    EXPECT_FALSE(multipartBoundary("application/x-www-form-urlencoded", value));
    EXPECT_FALSE(multipartBoundary("multipart/form-data", value));
    EXPECT_FALSE(multipartBoundary("multipart/form-data; boundary=", value));
}
