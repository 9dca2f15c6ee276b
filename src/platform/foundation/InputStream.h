// Input streams over bytes in memory and over files.
#pragma once

#include "foundation/Stream.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace tov::fd {

// Whether a file stream removes its file when the stream goes (a temporary
// body that nothing else reads).
enum class FileDisposal { Keep, RemoveWithStream };

class InputStream : public Stream {
public:
    // A stream over the bytes, which it shares rather than copies.
    static Ref<InputStream> inputStreamWithData(std::shared_ptr<const std::vector<std::uint8_t>> data);
    static Ref<InputStream> inputStreamWithData(std::vector<std::uint8_t> data);
    // Opening fails (ErrorOccurred, a POSIX error) when the file cannot be read.
    // kStreamFileCurrentOffsetKey reads and sets the position, also before open.
    static Ref<InputStream> inputStreamWithFileAtPath(const std::filesystem::path& path,
                                                      FileDisposal disposal = FileDisposal::Keep);

    // The count read (at most maxLength), 0 at the end, -1 on an error
    // (streamError() tells which) or when the stream is not open.
    virtual long read(std::uint8_t* buffer, std::size_t maxLength) = 0;
    // Whether a read could give bytes now (true while the end is unknown).
    virtual bool hasBytesAvailable() const = 0;

protected:
    StreamEvent readinessEvent() const override
    {
        return hasBytesAvailable() ? StreamEvent::HasBytesAvailable : StreamEvent::None;
    }
};

} // namespace tov::fd
