// Input: a byte choosing the content coding and what is done to the body, a byte choosing the
// piece size the body is fed in, a byte choosing the limit, then the body. The body is fed as
// it is, or first compressed (so that whole streams are decoded), or compressed and cut short.
// It is decoded once in pieces and once whole: both end in the same state, hand on the same
// bytes, never more than the limit, and a compressed body comes back as it was.

#include "server/http/bodyDecoder.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using TState = TBodyDecoder::TState;
using TCoding = TBodyDecoder::TCoding;

struct TRun {
    TState state;
    std::string output;
};

TRun decode(TCoding coding, std::size_t limit, const std::string& body, std::size_t piece) {
    TBodyDecoder decoder(coding, limit);
    TRun run{TState::Taking, {}};
    bool stopped = false;
    const auto take = [&](const char* data, std::size_t count) {
        // Nothing is handed on once the body was refused, and nothing past the limit.
        if (stopped || data == nullptr || count == 0 || run.output.size() + count > limit)
            __builtin_trap();
        run.output.append(data, count);
    };
    for (std::size_t offset = 0; offset < body.size(); offset += piece) {
        const std::size_t count = piece < body.size() - offset ? piece : body.size() - offset;
        run.state = decoder.feed(body.data() + offset, count, take);
        stopped = run.state != TState::Taking;
    }
    if (run.state != TState::TooLarge)
        run.state = decoder.finish();
    return run;
}

std::string compressed(const std::string& bytes, TCoding coding) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, coding == TCoding::Gzip ? 31 : 15, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        __builtin_trap();
    std::string output(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        __builtin_trap();
    output.resize(stream.total_out);
    deflateEnd(&stream);
    return output;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const TCoding codings[] = {TCoding::Identity, TCoding::Gzip, TCoding::Deflate};
    const TCoding coding = codings[data[0] % 3];
    const int treatment = data[0] / 3 % 3; // 0 as it is, 1 compressed, 2 compressed and cut short
    const std::size_t piece = 1 + data[1] % 97;
    const std::size_t limit = std::size_t{data[2]} * 997;
    const std::string original(reinterpret_cast<const char*>(data + 3), size - 3);
    std::string body = original;
    if (coding != TCoding::Identity && treatment > 0) {
        body = compressed(original, coding);
        if (treatment == 2)
            body.resize(body.size() - 1 - piece % body.size());
    }

    const TRun pieces = decode(coding, limit, body, piece);
    const TRun whole = decode(coding, limit, body, body.empty() ? 1 : body.size());
    if (pieces.state != whole.state)
        __builtin_trap();
    if (pieces.state != TState::TooLarge && pieces.output != whole.output)
        __builtin_trap();
    const bool fits = original.size() <= limit && body.size() <= limit;
    if (coding == TCoding::Identity || treatment == 1) {
        // Whole bodies come back as they were, or are refused for their size.
        if (fits ? pieces.state != TState::Taking || pieces.output != original
                 : pieces.state != TState::TooLarge)
            __builtin_trap();
    } else if (treatment == 2 && pieces.state == TState::Taking) {
        __builtin_trap(); // a stream cut short is never taken as whole
    }
    return 0;
}
