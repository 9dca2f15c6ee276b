// Buffered crash-time output.
#include "analytics/crash/AsyncFile.h"

#include "analytics/crash/Diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <limits>

namespace tov {

// Collects small writes in the record's fixed buffer and passes them to the descriptor when the
// buffer would overflow, which saves system calls. Init must come first, then the writes, then
// close, which flushes what is left. A failed descriptor write sets a lasting flag that makes
// later writes, flushes and the close return false.
ssize_t crashlog_async_writen(int fd, const void* bytes, std::size_t length)
{
    const char* p = static_cast<const char*>(bytes);
    std::size_t left = length;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            // Interrupted before any byte went out, so the same bytes are tried again; a return of
            // 0 counts as failure.
            if (n < 0 && errno == EINTR)
                continue;
            return -1;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(length);
}

void crashlog_async_file_init(crashlog_async_file* file, int fd, std::uint64_t limit_bytes)
{
    file->fd = fd;
    file->limit_bytes = limit_bytes;
    file->total_bytes = 0;
    file->buflen = 0;
    file->failed = false;
}

namespace {

bool writeOut(crashlog_async_file* file, const void* bytes, std::size_t length)
{
    if (crashlog_async_writen(file->fd, bytes, length) >= 0)
        return true;
    CRASHLOG_DIAG("Error occured writing to crash log: %s", crashlog_async_strerror(errno));
    file->failed = true;
    file->buflen = 0;
    return false;
}

} // namespace

std::uint64_t crashlog_async_file_space(const crashlog_async_file* file)
{
    if (file->failed)
        return 0;
    if (file->limit_bytes == 0)
        return std::numeric_limits<std::uint64_t>::max();
    return file->total_bytes >= file->limit_bytes ? 0 : file->limit_bytes - file->total_bytes;
}

bool crashlog_async_file_write(crashlog_async_file* file, const void* bytes, std::size_t length)
{
    if (file->failed)
        return false;
    if (file->limit_bytes != 0) {
        // Refused before anything is counted or stored: with a limit of 100 and 90 accepted, 20
        // bytes are refused but a later 10 still fit.
        if (length > crashlog_async_file_space(file))
            return false;
        file->total_bytes += length;
    }
    // Held bytes go out first to keep the order: with 200 in the buffer, 100 more would make 300,
    // past 256, so the 200 are written and the 100 buffered.
    if (file->buflen + length > sizeof file->buffer) {
        if (file->buflen > 0) {
            if (!writeOut(file, file->buffer, file->buflen))
                return false;
            file->buflen = 0;
        }
    }
    // A piece larger than the whole buffer goes straight out; the buffer is empty by now, so no
    // earlier bytes are overtaken.
    if (length > sizeof file->buffer)
        return writeOut(file, bytes, length);
    const char* p = static_cast<const char*>(bytes);
    for (std::size_t i = 0; i < length; ++i)
        file->buffer[file->buflen++] = p[i];
    return true;
}

bool crashlog_async_file_flush(crashlog_async_file* file)
{
    if (file->failed)
        return false;
    if (file->buflen == 0)
        return true;
    if (!writeOut(file, file->buffer, file->buflen))
        return false;
    file->buflen = 0;
    return true;
}

bool crashlog_async_file_close(crashlog_async_file* file)
{
    if (!crashlog_async_file_flush(file))
        return false;
    if (::close(file->fd) != 0) {
        CRASHLOG_DIAG("Error closing file: %s", crashlog_async_strerror(errno));
        return false;
    }
    return true;
}

} // namespace tov
