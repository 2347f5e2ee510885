/*
 * Turns a Content-Encoding value into a coding, then decodes a body fed in pieces: identity bytes
 * pass straight to the sink, and gzip or zlib-wrapped deflate is inflated by zlib through a 16 KB
 * stack buffer. Two counters bound the work against one limit: received counts the raw bytes fed,
 * and decoded counts the bytes handed to the sink. feed may be called any number of times, and
 * finish is called once the body ended to catch a compressed stream that was cut short.
 */
#include "server/http/bodyDecoder.h"

#include "text/asciiCase.h"
#include "text/trimming.h"

#include <zlib.h>

#include <algorithm>
#include <string_view>

namespace {

// Bytes inflated per step: the most that is held beyond what the sink takes.
constexpr std::size_t outputStep = 16 * 1024;

} // namespace

std::optional<TBodyDecoder::TCoding> TBodyDecoder::codingNamed(const char* contentEncoding) {
    const std::string name = trimBlanksAndTabs(contentEncoding ? contentEncoding : "");
    if (name.empty() || equalsIgnoringAsciiCase(name, "identity"))
        return TCoding::Identity;
    if (equalsIgnoringAsciiCase(name, "gzip") || equalsIgnoringAsciiCase(name, "x-gzip"))
        return TCoding::Gzip;
    if (equalsIgnoringAsciiCase(name, "deflate"))
        return TCoding::Deflate;
    return std::nullopt;
}

void TBodyDecoder::TInflateEnd::operator()(z_stream_s* stream) const {
    inflateEnd(stream);
    delete stream;
}

TBodyDecoder::TBodyDecoder(TCoding coding, std::size_t limit) : coding(coding), limit(limit) {
    if (coding == TCoding::Identity)
        return;
    auto* created = new z_stream{};
    // gzip has its own header and trailer (15 + 16); deflate in HTTP is the zlib format.
    if (inflateInit2(created, coding == TCoding::Gzip ? 15 + 16 : 15) != Z_OK) {
        // A decoder whose zlib state could not be set up has no stream, and feed returns at its
        // Malformed check before it would touch one.
        delete created;
        state = TState::Malformed;
        return;
    }
    stream.reset(created);
}

TBodyDecoder::~TBodyDecoder() = default;
TBodyDecoder::TBodyDecoder(TBodyDecoder&&) noexcept = default;
TBodyDecoder& TBodyDecoder::operator=(TBodyDecoder&&) noexcept = default;

TBodyDecoder::TState TBodyDecoder::feed(const char* data, std::size_t size, const TSink& sink) {
    if (state == TState::TooLarge)
        return state;
    received += size;
    if (received > limit)
        return state = TState::TooLarge;
    if (state == TState::Malformed || size == 0)
        return state;
    if (coding == TCoding::Identity) {
        decoded += size;
        sink(data, size);
        return state;
    }
    // zlib counts in 32 bits.
    constexpr std::size_t maxStep = std::size_t{1} << 30;
    // Pieces of at most 2^30 bytes keep avail_in within zlib's 32-bit uInt, so a 3 GB feed becomes
    // three pieces, and the loop stops at the first piece that leaves Taking.
    for (std::size_t offset = 0; offset < size && state == TState::Taking; offset += maxStep)
        state = inflatePiece(data + offset, std::min(maxStep, size - offset), sink);
    return state;
}

TBodyDecoder::TState TBodyDecoder::inflatePiece(const char* data, std::size_t size, const TSink& sink) {
    unsigned char output[outputStep];
    // zlib reads next_in without writing through it, and the cast only fits its non-const field
    // type.
    stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream->avail_in = static_cast<uInt>(size);
    for (;;) {
        if (streamEnded) {
            if (stream->avail_in == 0)
                return TState::Taking;
            // gzip bodies may hold several members one after the other; anything else after
            // the end is not part of the body.
            if (coding != TCoding::Gzip || inflateReset(stream.get()) != Z_OK)
                return TState::Malformed;
            streamEnded = false;
        }
        stream->next_out = output;
        stream->avail_out = sizeof output;
        const int result = inflate(stream.get(), Z_NO_FLUSH);
        const std::size_t produced = sizeof output - stream->avail_out;
        // decoded never exceeds limit, so the subtraction cannot wrap: with limit 100 and decoded
        // 90, a step producing 16 bytes returns TooLarge and none of those 16 reach the sink.
        if (produced > limit - decoded)
            return TState::TooLarge;
        decoded += produced;
        if (produced > 0)
            sink(reinterpret_cast<const char*>(output), produced);
        if (result == Z_STREAM_END)
            streamEnded = true;
        else if (result == Z_BUF_ERROR)
            return TState::Taking; // all taken, nothing more to put out until more comes
        else if (result != Z_OK)
            return TState::Malformed;
        else if (stream->avail_in == 0 && stream->avail_out > 0)
            return TState::Taking;
    }
}

TBodyDecoder::TState TBodyDecoder::finish() {
    // Identity bodies have no end marker and never become Malformed here, and a TooLarge or
    // Malformed state is returned unchanged.
    if (state == TState::Taking && coding != TCoding::Identity && !streamEnded)
        state = TState::Malformed;
    return state;
}
