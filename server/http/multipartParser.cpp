/*
 * Parses a multipart/form-data body incrementally, one state at a time: preamble, boundary line,
 * part headers, part body, then back to the boundary line until the closing "--". feed appends
 * each piece to a buffer and runs step until a state needs more bytes. Part data goes to
 * onPartData as soon as it can no longer be the start of a delimiter. A malformed body or a
 * refusing callback moves the parser to Failed for good. multipartBoundary reads the boundary from
 * the Content-Type that the constructor needs.
 */
#include "server/http/multipartParser.h"

#include "text/asciiCase.h"
#include "text/trimming.h"

#include <algorithm>
#include <utility>

namespace {

// Splits "form-data; name=\"a\"; filename=\"b\"" into its parameters; quoted values may hold ';'.
void dispositionParameters(const std::string& value, TMultipartPartHeader& header) {
    // Parameters begin after the first ';'; the leading "form-data" token is skipped. A later name
    // or filename overwrites an earlier one, and unknown keys are ignored.
    std::size_t position = value.find(';');
    while (position != std::string::npos && position < value.size()) {
        ++position;
        while (position < value.size() && (value[position] == ' ' || value[position] == '\t'))
            ++position;
        const std::size_t equals = value.find('=', position);
        // A parameter without '=' ends the parse; whatever was read before it is kept.
        if (equals == std::string::npos)
            return;
        const std::string key = asciiLowerCase(trimBlanksAndTabs(value.substr(position, equals - position)));
        std::string parameter;
        std::size_t next = equals + 1;
        if (next < value.size() && value[next] == '"') {
            // Quoted values end at the next quote and have no escapes. Text between the closing
            // quote and the next ';' is ignored.
            const std::size_t closing = value.find('"', next + 1);
            if (closing == std::string::npos)
                return;
            parameter = value.substr(next + 1, closing - next - 1);
            next = value.find(';', closing);
        } else {
            const std::size_t end = value.find(';', next);
            parameter = trimBlanksAndTabs(
                value.substr(next, end == std::string::npos ? std::string::npos : end - next));
            next = end;
        }
        if (key == "name")
            header.name = parameter;
        else if (key == "filename") {
            header.fileName = parameter;
            header.hasFileName = true;
        }
        position = next;
    }
}

} // namespace

TMultipartParser::TMultipartParser(std::string boundary, Callbacks callbacks, std::size_t maxHeaderBytes)
    : delimiter("\r\n--" + boundary), callbacks(std::move(callbacks)), maxHeaderBytes(maxHeaderBytes) {
    // The first boundary may open the body directly, without the line break of the delimiter.
    buffer = "\r\n";
    // An empty boundary, or one over 200 characters, fails at once, so every feed then returns
    // false.
    if (boundary.empty() || boundary.size() > 200)
        fail("bad boundary");
}

bool TMultipartParser::fail(const std::string& text) {
    state = State::Failed;
    error = text;
    buffer.clear();
    return false;
}

bool TMultipartParser::feed(const char* data, std::size_t size) {
    if (state == State::Failed)
        return false;
    // Once the closing boundary is read, further bytes are accepted and dropped.
    if (state == State::Done)
        return true; // the epilogue is ignored
    buffer.append(data, size);
    while (step()) {
    }
    return state != State::Failed;
}

// Runs one state transition on the buffer; false when it needs more bytes or is finished.
bool TMultipartParser::step() {
    switch (state) {
    case State::Preamble: {
        const std::size_t found = buffer.find(delimiter);
        // Without a match, only the last delimiter.size()-1 bytes are kept; with boundary "ab"
        // (delimiter size 6), a 10-byte buffer keeps its last 5, enough to complete a delimiter
        // split across feeds.
        if (found == std::string::npos) {
            if (buffer.size() >= delimiter.size())
                buffer.erase(0, buffer.size() - (delimiter.size() - 1));
            return false;
        }
        buffer.erase(0, found + delimiter.size());
        state = State::AfterBoundary;
        return true;
    }
    case State::AfterBoundary: {
        std::size_t position = 0;
        // "--" right after a delimiter closes the body; everything after it is the epilogue.
        if (buffer.size() >= 2 && buffer.compare(0, 2, "--") == 0) {
            state = State::Done;
            buffer.clear();
            return false;
        }
        while (position < buffer.size() && (buffer[position] == ' ' || buffer[position] == '\t'))
            ++position;
        // Blanks before the line break are allowed, but more than 256 fail rather than keep
        // growing the buffer.
        if (position > 256)
            return fail("malformed boundary line");
        if (buffer.size() < position + 2)
            return false;
        if (buffer.compare(position, 2, "\r\n") != 0)
            return fail("malformed boundary line");
        buffer.erase(0, position + 2);
        state = State::Headers;
        return true;
    }
    case State::Headers: {
        std::size_t end;
        std::size_t skip;
        // A part may have no headers; it is then refused later because it has no name.
        if (buffer.size() >= 2 && buffer.compare(0, 2, "\r\n") == 0) {
            end = 0;
            skip = 2;
        } else {
            end = buffer.find("\r\n\r\n");
            skip = 4;
        }
        if (end == std::string::npos) {
            // Checked while waiting too, so a header block that never ends cannot grow the buffer
            // past the limit.
            if (buffer.size() > maxHeaderBytes)
                return fail("part header too long");
            return false;
        }
        if (end > maxHeaderBytes)
            return fail("part header too long");
        TMultipartPartHeader header;
        if (!parseHeaders(buffer.substr(0, end), header))
            return fail("malformed part header");
        buffer.erase(0, end + skip);
        if (callbacks.onPartBegin && !callbacks.onPartBegin(header))
            return fail("part refused");
        state = State::Body;
        return true;
    }
    case State::Body: {
        const std::size_t found = buffer.find(delimiter);
        if (found == std::string::npos) {
            // Keep the bytes that could still be the start of a delimiter.
            if (buffer.size() >= delimiter.size()) {
                const std::size_t ready = buffer.size() - (delimiter.size() - 1);
                if (callbacks.onPartData && !callbacks.onPartData(buffer.data(), ready))
                    return fail("part data refused");
                buffer.erase(0, ready);
            }
            return false;
        }
        if (found > 0 && callbacks.onPartData && !callbacks.onPartData(buffer.data(), found))
            return fail("part data refused");
        buffer.erase(0, found + delimiter.size());
        // onPartEnd runs only after the part's final bytes, which stop just before the delimiter's
        // line break.
        if (callbacks.onPartEnd && !callbacks.onPartEnd())
            return fail("part refused");
        state = State::AfterBoundary;
        return true;
    }
    case State::Done:
    case State::Failed:
        return false;
    }
    return false;
}

bool TMultipartParser::parseHeaders(const std::string& block, TMultipartPartHeader& header) {
    bool sawDisposition = false;
    std::size_t position = 0;
    // The <= bound lets the last line, which has no trailing line break, be read as well.
    while (position <= block.size()) {
        std::size_t end = block.find("\r\n", position);
        if (end == std::string::npos)
            end = block.size();
        const std::string line = block.substr(position, end - position);
        position = end + 2;
        if (line.empty())
            continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            return false;
        const std::string name = asciiLowerCase(trimBlanksAndTabs(line.substr(0, colon)));
        const std::string value = trimBlanksAndTabs(line.substr(colon + 1));
        if (name == "content-disposition") {
            // The disposition type is compared case-insensitively on its first nine characters.
            if (asciiLowerCase(value.substr(0, 9)) != "form-data")
                return false;
            dispositionParameters(value, header);
            sawDisposition = true;
        } else if (name == "content-type") {
            header.contentType = value;
        }
    }
    // A part counts only with a form-data disposition and a non-empty field name.
    return sawDisposition && !header.name.empty();
}

bool multipartBoundary(const std::string& contentType, std::string& boundary) {
    const std::string lower = asciiLowerCase(contentType);
    if (lower.rfind("multipart/form-data", 0) != 0)
        return false;
    const std::size_t key = lower.find("boundary=");
    if (key == std::string::npos)
        return false;
    // The key is found in the lowered copy but the value is taken from the original text, so the
    // boundary keeps its case.
    std::string value = contentType.substr(key + 9);
    if (!value.empty() && value.front() == '"') {
        const std::size_t closing = value.find('"', 1);
        if (closing == std::string::npos)
            return false;
        value = value.substr(1, closing - 1);
    } else {
        const std::size_t end = value.find(';');
        if (end != std::string::npos)
            value = value.substr(0, end);
        value = trimBlanksAndTabs(value);
    }
    // The same 1 to 200 character range as the constructor checks.
    if (value.empty() || value.size() > 200)
        return false;
    boundary = value;
    return true;
}
