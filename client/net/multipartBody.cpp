/*
 * Builds a multipart body's texts and draws a 40-character boundary, rejecting any draw found in
 * the form texts and then searching the file for it in overlapping windows. findUniqueBoundary
 * redraws up to ten times for boundaries found in the file and rewinds the file after each search,
 * so the caller can send it from its start.
 */
#include "net/multipartBody.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <unistd.h>

std::string drawBoundary(std::mt19937& random) {
    static const std::string_view kinds[] = {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz",
                                             "0123456789"};
    std::string boundary;
    boundary.reserve(boundaryLength);
    std::uniform_int_distribution<int> kindChoice(0, 2);
    for (std::size_t i = 0; i < boundaryLength; ++i) {
        // The kind is picked first, so digits make up about a third of the characters although
        // they are only 10 of 62.
        const std::string_view kind = kinds[kindChoice(random)];
        std::uniform_int_distribution<std::size_t> characterChoice(0, kind.size() - 1);
        boundary += kind[characterChoice(random)];
    }
    return boundary;
}

namespace {

enum class TFileSearch { found, absent, readFailed };

TFileSearch searchFile(int fileDescriptor, const std::string& boundary, std::size_t bufferSize) {
    const std::size_t overlap = boundaryLength - 1;
    // At least 40 bytes, so one window can always hold a whole boundary.
    std::vector<char> buffer(std::max(bufferSize, boundaryLength));
    const ssize_t first = ::read(fileDescriptor, buffer.data(), buffer.size());
    if (first < 0)
        return TFileSearch::readFailed;
    if (first < static_cast<ssize_t>(boundaryLength))
        return TFileSearch::absent; // too short to hold it
    std::size_t filled = static_cast<std::size_t>(first);
    for (;;) {
        if (std::string_view(buffer.data(), filled).find(boundary) != std::string_view::npos)
            return TFileSearch::found;
        // Keep the last 39 bytes so that a boundary across two windows is still seen whole.
        const std::size_t kept = std::min(overlap, filled);
        // With 1000 bytes filled, bytes 961 to 999 move to the front and the next read fills from
        // offset 39.
        std::memmove(buffer.data(), buffer.data() + filled - kept, kept);
        const ssize_t count = ::read(fileDescriptor, buffer.data() + kept, buffer.size() - kept);
        if (count < 0)
            return TFileSearch::readFailed;
        if (count == 0)
            return TFileSearch::absent;
        filled = kept + static_cast<std::size_t>(count);
    }
}

} // namespace

TBoundarySearch findUniqueBoundary(int fileDescriptor, const std::vector<std::string>& texts,
                                   std::size_t bufferSize, std::mt19937& random, std::string& boundary) {
    // Only draws found in the file count as tries; draws rejected for the texts are redrawn
    // without limit.
    for (int tries = 0;;) {
        // A text that holds the boundary anywhere would end a part early, not only one equal to it.
        do
            boundary = drawBoundary(random);
        while (std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
            return text.find(boundary) != std::string::npos;
        }));
        const TFileSearch search = searchFile(fileDescriptor, boundary, bufferSize);
        if (search == TFileSearch::readFailed)
            return TBoundarySearch::readFailed;
        // Rewinds after every search, the successful one too, so the upload reads the file from
        // its start.
        if (::lseek(fileDescriptor, 0, SEEK_SET) != 0)
            return TBoundarySearch::seekFailed;
        if (search == TFileSearch::absent)
            return TBoundarySearch::unique;
        if (++tries >= maxBoundaryTries)
            return TBoundarySearch::notUnique;
    }
}

// "a=b=c" gives name "a" and value "b=c"; a line without "=" is all name and an empty value.
void splitFieldLine(const std::string& line, std::string& name, std::string& value) {
    const auto equals = line.find('=');
    name = line.substr(0, equals);
    value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
}

std::string contentTypeHeader(const std::string& boundary) {
    return "Content-Type: multipart/form-data; boundary=" + boundary;
}

std::string fieldPart(const std::string& boundary, const std::string& name, const std::string& value) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
           "\r\n";
}

std::string filePartHead(const std::string& boundary, const std::string& fieldName,
                         const std::string& fileName) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + fieldName + "\"; filename=\"" +
           fileName + "\"\r\nContent-Type: application/upload\r\n\r\n";
}

std::string closingPart(const std::string& boundary) {
    // The leading CRLF ends the file's bytes, and the trailing "--" after the boundary marks the
    // last part.
    return "\r\n--" + boundary + "--\r\n";
}
