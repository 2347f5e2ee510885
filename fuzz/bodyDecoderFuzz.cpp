// Input: a byte choosing the content coding and the piece size the body is fed in, a byte
// choosing the limit, then the body. The body is decoded once in pieces and once whole: both
// end in the same state, hand on the same bytes, and never more than the limit.

#include "server/bodyDecoder.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

struct TRun {
    TBodyDecoder::TState state;
    std::string output;
};

TRun decode(TBodyDecoder::TCoding coding, std::size_t limit, const char* body, std::size_t size,
            std::size_t piece) {
    TBodyDecoder decoder(coding, limit);
    TRun run{TBodyDecoder::TState::Taking, {}};
    bool stopped = false;
    const auto take = [&](const char* data, std::size_t count) {
        // Nothing is handed on once the body was refused, and nothing past the limit.
        if (stopped || data == nullptr || count == 0 || run.output.size() + count > limit)
            __builtin_trap();
        run.output.append(data, count);
    };
    for (std::size_t offset = 0; offset < size; offset += piece) {
        const std::size_t count = piece < size - offset ? piece : size - offset;
        run.state = decoder.feed(body + offset, count, take);
        stopped = run.state != TBodyDecoder::TState::Taking;
    }
    if (run.state != TBodyDecoder::TState::TooLarge)
        run.state = decoder.finish();
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const TBodyDecoder::TCoding codings[] = {TBodyDecoder::TCoding::Identity, TBodyDecoder::TCoding::Gzip,
                                             TBodyDecoder::TCoding::Deflate};
    const TBodyDecoder::TCoding coding = codings[data[0] % 3];
    const std::size_t piece = 1 + (data[0] / 3) % 61;
    const std::size_t limit = std::size_t{data[1]} * 997;
    const char* body = reinterpret_cast<const char*>(data + 2);
    const std::size_t bodySize = size - 2;

    const TRun pieces = decode(coding, limit, body, bodySize, piece);
    const TRun whole = decode(coding, limit, body, bodySize, bodySize == 0 ? 1 : bodySize);
    if (pieces.state != whole.state)
        __builtin_trap();
    if (pieces.state != TBodyDecoder::TState::TooLarge && pieces.output != whole.output)
        __builtin_trap();
    if (coding == TBodyDecoder::TCoding::Identity && pieces.state == TBodyDecoder::TState::Taking &&
        pieces.output != std::string(body, bodySize))
        __builtin_trap();
    return 0;
}
