// The protobuf field encoder of the crash log writer: one call writes one
// field (key, then value) to the output file, or with no file only answers
// its encoded size, which is how embedded messages are sized without a
// buffer. Async-signal-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tov {

struct crashlog_async_file;

// Field types, numbered as protobuf-c numbers them.
enum crashlog_field_type : int {
    CRASHLOG_TYPE_INT32 = 0,
    CRASHLOG_TYPE_SINT32 = 1,
    CRASHLOG_TYPE_SFIXED32 = 2,
    CRASHLOG_TYPE_INT64 = 3,
    CRASHLOG_TYPE_SINT64 = 4,
    CRASHLOG_TYPE_SFIXED64 = 5,
    CRASHLOG_TYPE_UINT32 = 6,
    CRASHLOG_TYPE_FIXED32 = 7,
    CRASHLOG_TYPE_UINT64 = 8,
    CRASHLOG_TYPE_FIXED64 = 9,
    CRASHLOG_TYPE_FLOAT = 10,
    CRASHLOG_TYPE_DOUBLE = 11,
    CRASHLOG_TYPE_BOOL = 12,
    CRASHLOG_TYPE_ENUM = 13,
    CRASHLOG_TYPE_STRING = 14,
    CRASHLOG_TYPE_BYTES = 15,
    CRASHLOG_TYPE_MESSAGE = 16,
};

// The value of a bytes field.
struct crashlog_bytes {
    std::uint32_t len;
    const void* data;
};

// `value` points at the value in its own width (a one-byte bool, a
// NUL-terminated string, a crashlog_bytes, and for a message the 32-bit
// length of its body, which the caller writes next). Answers the number of
// bytes of the encoded field. An unknown type writes a diagnostic and aborts.
std::size_t crashlog_writer_pack(crashlog_async_file* file, std::uint32_t field_id, int type, const void* value);

} // namespace tov
