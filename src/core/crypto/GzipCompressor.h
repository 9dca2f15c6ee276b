// Gzip (RFC 1952) compression over one deflate stream per compressor, at
// zlib's default level (foundation/Zlib.h).
#pragma once

#include "core/crypto/ByteInput.h"
#include "foundation/Object.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tov {

namespace fd {
class Deflater;
}

enum class ShouldFinish { No, Yes };

class GzipCompressor : public fd::Object {
    struct Token {};

public:
    // A compressor whose stream is already set up.
    static fd::Ref<GzipCompressor> compressor();
    // The whole gzip member of the data; nothing for empty data or a deflate error.
    static std::optional<std::vector<std::uint8_t>> compressData(ByteInput data);

    explicit GzipCompressor(Token);
    ~GzipCompressor() override;

    // Starts a deflate stream unless one is open; a failure leaves the compressor not ready.
    void setupStream();
    // Ends the stream if it is open.
    void closeStream();
    bool streamReady() const { return streamReady_; }

    // Deflates the bytes and answers what deflate produced during this call;
    // with ShouldFinish::Yes the stream is finished (trailer written). Nothing
    // for no bytes, a stream that is not ready or a deflate error.
    std::optional<std::vector<std::uint8_t>> compressBytes(const void* bytes, std::size_t length,
                                                           ShouldFinish shouldFinish);

private:
    std::unique_ptr<fd::Deflater> deflater_;
    bool streamReady_ = false;
};

} // namespace tov
