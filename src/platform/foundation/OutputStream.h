// Output streams into memory and into files (from the start or appended).
#pragma once

#include "foundation/Stream.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace tov::fd {

enum class FileWriteMode { Truncate, Append };

class OutputStream : public Stream {
public:
    // The bytes written are the data of kStreamDataWrittenToMemoryStreamKey.
    static Ref<OutputStream> outputStreamToMemory();
    // The file is created (mode 0644) when missing. Opening fails
    // (ErrorOccurred, a POSIX error) when it cannot be written.
    static Ref<OutputStream> outputStreamToFileAtPath(const std::filesystem::path& path, FileWriteMode mode);

    // The count written, -1 on an error (streamError() tells which) or when
    // the stream is not open. Files and memory take everything at once.
    virtual long write(const std::uint8_t* buffer, std::size_t length) = 0;
    virtual bool hasSpaceAvailable() const;

protected:
    StreamEvent readinessEvent() const override
    {
        return hasSpaceAvailable() ? StreamEvent::HasSpaceAvailable : StreamEvent::None;
    }
};

} // namespace tov::fd
