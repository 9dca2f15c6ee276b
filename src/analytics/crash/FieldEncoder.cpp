// Protobuf wire encoding, one field at a time.
#include "analytics/crash/FieldEncoder.h"

#include "analytics/crash/AsyncFile.h"
#include "analytics/crash/Diagnostics.h"

#include <cstdlib>
#include <cstring>

namespace tov {

namespace {

// Turns one field at a time into protobuf wire bytes: a key, then the value. The key and any
// number or length are built in a small stack buffer, while string and bytes contents are written
// straight from the caller's memory. The same path runs with or without a file, so a sizing call
// and a writing call give the same count for the same value.
enum WireType : std::uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

// Seven bits go out per byte, lowest first, with the top bit set on all but the last. 300 becomes
// 0xAC 0x02: its low seven bits 0x2C with 0x80 added, then 300 >> 7 = 2. Zero still takes one
// byte, and a full 64-bit value takes ten.
std::size_t putVarint(std::uint64_t value, std::uint8_t* out)
{
    std::size_t n = 0;
    while (value >= 0x80) {
        out[n++] = static_cast<std::uint8_t>(value | 0x80);
        value >>= 7;
    }
    out[n++] = static_cast<std::uint8_t>(value);
    return n;
}

std::size_t putFixed(const void* value, std::size_t width, std::uint8_t* out)
{
    // Little-endian hosts only: the bytes are already in wire order.
    std::memcpy(out, value, width);
    return width;
}

} // namespace

std::size_t crashlog_writer_pack(crashlog_async_file* file, std::uint32_t field_id, int type, const void* value)
{
    // The key takes at most five bytes (a 32-bit id shifted by three) and a varint at most ten, so
    // 24 bytes hold the longest case.
    std::uint8_t scratch[24];
    std::size_t n = 0;
    const void* payload = nullptr;
    std::size_t payloadLength = 0;
    // Sets n instead of adding to it, so it must run before the value is encoded. The id is
    // widened first so that the shift loses no high bits. Field 2 with wire type 2 gives 0x12.
    auto key = [&](std::uint32_t wire) { n = putVarint((static_cast<std::uint64_t>(field_id) << 3) | wire, scratch); };

    switch (type) {
    case CRASHLOG_TYPE_INT32:
        key(kVarint);
        // Negative values are sign-extended: ten bytes.
        n += putVarint(static_cast<std::uint64_t>(static_cast<std::int64_t>(*static_cast<const std::int32_t*>(value))),
                       scratch + n);
        break;
    case CRASHLOG_TYPE_SINT32: {
        key(kVarint);
        const std::int32_t v = *static_cast<const std::int32_t*>(value);
        // Zigzag keeps small negative numbers short: for -3, 0xFFFFFFFA ^ 0xFFFFFFFF = 5, one
        // byte. The right shift spreads the sign over all the bits.
        n += putVarint((static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31), scratch + n);
        break;
    }
    case CRASHLOG_TYPE_SFIXED32:
    case CRASHLOG_TYPE_FIXED32:
    case CRASHLOG_TYPE_FLOAT:
        key(kFixed32);
        n += putFixed(value, 4, scratch + n);
        break;
    case CRASHLOG_TYPE_INT64:
    case CRASHLOG_TYPE_UINT64:
        key(kVarint);
        // A negative 64-bit value is read as its unsigned bit pattern and takes ten bytes.
        n += putVarint(*static_cast<const std::uint64_t*>(value), scratch + n);
        break;
    case CRASHLOG_TYPE_SINT64: {
        key(kVarint);
        const std::int64_t v = *static_cast<const std::int64_t*>(value);
        n += putVarint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63), scratch + n);
        break;
    }
    case CRASHLOG_TYPE_SFIXED64:
    case CRASHLOG_TYPE_FIXED64:
    case CRASHLOG_TYPE_DOUBLE:
        key(kFixed64);
        n += putFixed(value, 8, scratch + n);
        break;
    case CRASHLOG_TYPE_UINT32:
    case CRASHLOG_TYPE_ENUM:
        key(kVarint);
        n += putVarint(*static_cast<const std::uint32_t*>(value), scratch + n);
        break;
    case CRASHLOG_TYPE_BOOL:
        key(kVarint);
        // The byte is written as it stands, without varint encoding, so it must be 0 or 1.
        scratch[n++] = *static_cast<const std::uint8_t*>(value);
        break;
    case CRASHLOG_TYPE_STRING: {
        key(kLengthDelimited);
        const char* s = static_cast<const char*>(value);
        payload = s;
        payloadLength = std::strlen(s);
        n += putVarint(payloadLength, scratch + n);
        break;
    }
    case CRASHLOG_TYPE_BYTES: {
        key(kLengthDelimited);
        const auto* bytes = static_cast<const crashlog_bytes*>(value);
        payload = bytes->data;
        payloadLength = bytes->len;
        n += putVarint(payloadLength, scratch + n);
        break;
    }
    case CRASHLOG_TYPE_MESSAGE:
        key(kLengthDelimited);
        // The answer covers the key and the length but not the body: field 1 with a body of 300
        // bytes answers 3. A caller sizing the whole field adds the body length itself.
        n += putVarint(*static_cast<const std::uint32_t*>(value), scratch + n);
        break;
    default:
        CRASHLOG_DIAG("Unhandled field type %d", type);
        std::abort();
    }
    if (file) {
        crashlog_async_file_write(file, scratch, n);
        if (payloadLength > 0)
            crashlog_async_file_write(file, payload, payloadLength);
    }
    return n + payloadLength;
}

} // namespace tov
