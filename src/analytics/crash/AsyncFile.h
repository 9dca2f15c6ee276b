// The crash report's output file: a 256-byte buffer over plain write calls,
// with an optional limit on the bytes accepted. Async-signal-safe: the
// caller's record, the stack, write and close.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace tov {

inline constexpr std::size_t kCrashlogAsyncFileBufferSize = 256;

struct crashlog_async_file {
    int fd;
    // 0 means no limit.
    std::uint64_t limit_bytes;
    // Counted only when a limit is set.
    std::uint64_t total_bytes;
    std::uint32_t buflen;
    // Set by the first failed descriptor write: nothing is written after it.
    bool failed;
    char buffer[kCrashlogAsyncFileBufferSize];
};

void crashlog_async_file_init(crashlog_async_file* file, int fd, std::uint64_t limit_bytes);
// False when the bytes were not accepted: a write that would pass the limit
// is refused whole (nothing stored, no diagnostic); later writes that fit are
// still taken. The first failed descriptor write (a full disk, say) is
// reported on standard error and ends the output: later writes are refused
// without a word.
bool crashlog_async_file_write(crashlog_async_file* file, const void* bytes, std::size_t length);
// True when the buffer is empty afterwards.
bool crashlog_async_file_flush(crashlog_async_file* file);
// Flushes, then closes the descriptor (not when the flush failed).
bool crashlog_async_file_close(crashlog_async_file* file);
// The bytes the limit still lets through (the largest value without a
// limit); 0 once a write failed.
std::uint64_t crashlog_async_file_space(const crashlog_async_file* file);

// Writes every byte, retrying after EINTR; negative on any other failure,
// else the length.
ssize_t crashlog_async_writen(int fd, const void* bytes, std::size_t length);

} // namespace tov
