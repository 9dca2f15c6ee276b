// Internal: what the compressor and the decompressor share: the set-up and
// close of their zlib stream, and the file-to-file loop: 256 KiB chunks
// from a source file through a coder into a new file, with the messages both use ("Compression of ..." / "Decompression of ...").
#pragma once

#include "foundation/Error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace tov::detail {

inline constexpr std::size_t kFileChunkSize = 262144;

// Hands coded bytes on; false when they could not be taken.
using CodedSink = std::function<bool(const std::uint8_t* bytes, std::size_t length)>;

struct FileCoder {
    // "Compression" or "Decompression".
    std::string_view verb;
    // Codes one chunk (`last` when the source ended inside it) into the sink;
    // false on failure (the error written when the coding failed).
    std::function<bool(const std::uint8_t*, std::size_t, bool last, const CodedSink&, fd::Error*)> chunk;
    // Codes what is left after the last chunk into the sink; false on failure.
    std::function<bool(bool sawLastChunk, const CodedSink&, fd::Error*)> finish;
    std::function<bool()> ready;
    std::function<std::optional<fd::Error>()> close;
};

bool codeFile(const std::filesystem::path& source, const std::filesystem::path& destination, fd::Error* error,
              const FileCoder& coder);

// A zlib stream's set-up and close, as the compressor and the decompressor
// share them: nothing when already in that state; a non-zero zlib result
// becomes `error` of it.
std::optional<fd::Error> setUpStream(bool& ready, const std::function<int()>& init, fd::Error (*error)(int));
std::optional<fd::Error> closeStream(bool& ready, const std::function<int()>& end, fd::Error (*error)(int));

// An error of the request library's domain with code 11.
fd::Error compressionError(std::string_view description, const std::optional<fd::Error>& underlying = std::nullopt);

} // namespace tov::detail
