// Output streams into memory and into files (from the start or appended).
#pragma once

#include "foundation/Stream.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

namespace tov::fd {

enum class FileWriteMode { Truncate, Append };

class OutputStream : public Stream {
public:
    // The bytes written are the data of kStreamDataWrittenToMemoryStreamKey.
    // `limit`, when known, is the most the stream is to hold (a body under
    // its cap): its buffer grows toward it without overshooting (ByteBuffer.h).
    static Ref<OutputStream> outputStreamToMemory(std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());
    // The file is created (mode 0644) when missing. Opening fails
    // (ErrorOccurred, a POSIX error) when it cannot be written.
    static Ref<OutputStream> outputStreamToFileAtPath(const std::filesystem::path& path, FileWriteMode mode);

    // The count written, -1 on an error (streamError() tells which) or when
    // the stream is not open. Files and memory take everything at once.
    virtual long write(const std::uint8_t* buffer, std::size_t length) = 0;
    virtual bool hasSpaceAvailable() const;
    // A memory stream's bytes handed over without a copy (the stream keeps
    // none after); nullopt for a file stream.
    virtual std::optional<std::vector<std::uint8_t>> takeDataWrittenToMemory() { return std::nullopt; }

protected:
    StreamEvent readinessEvent() const override
    {
        return hasSpaceAvailable() ? StreamEvent::HasSpaceAvailable : StreamEvent::None;
    }
};

} // namespace tov::fd
