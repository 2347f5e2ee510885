#pragma once
// A request body as its sender encoded it (Content-Encoding identity, gzip or deflate), decoded
// as its bytes arrive and bounded as it goes: a small compressed body that would inflate past
// the limit stops there, it is never inflated whole.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

struct z_stream_s;

class TBodyDecoder {
public:
    enum class TCoding { Identity, Gzip, Deflate };
    enum class TState { Taking, TooLarge, Malformed };
    using TSink = std::function<void(const char* data, std::size_t size)>;

    // The coding a Content-Encoding value names (none: identity); nullopt for one we do not
    // decode, a list of codings among them.
    static std::optional<TCoding> codingNamed(const char* contentEncoding);

    explicit TBodyDecoder(TCoding coding = TCoding::Identity, std::size_t limit = 0);
    ~TBodyDecoder();
    TBodyDecoder(TBodyDecoder&&) noexcept;
    TBodyDecoder& operator=(TBodyDecoder&&) noexcept;

    // Decodes a piece of the body and hands what it decodes to to `sink`: never more than the
    // limit in all, and TooLarge as soon as the body (decoded or as received) would pass it.
    // Once TooLarge or Malformed it decodes nothing more; a malformed body that goes on
    // still becomes TooLarge at the limit.
    TState feed(const char* data, std::size_t size, const TSink& sink);
    // The body ended: Malformed when a compressed body stopped short of its end.
    TState finish();

private:
    TState inflatePiece(const char* data, std::size_t size, const TSink& sink);

    struct TInflateEnd {
        void operator()(z_stream_s* stream) const;
    };
    TCoding coding;
    std::size_t limit;
    std::size_t received = 0;
    std::size_t decoded = 0;
    TState state = TState::Taking;
    bool streamEnded = false;
    std::unique_ptr<z_stream_s, TInflateEnd> stream; // fixed address: zlib keeps a pointer to it
};
