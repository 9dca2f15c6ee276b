// A growable byte store read from the front and written at the back: the
// bytes a socket has taken from the descriptor ahead of the read that will
// consume them. Space in front of the read position comes back only when the
// store runs empty (both positions return to the start); it never shrinks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tov {

class TcpSocketPreBuffer {
public:
    explicit TcpSocketPreBuffer(std::size_t capacity);
    TcpSocketPreBuffer(const TcpSocketPreBuffer&) = delete;
    TcpSocketPreBuffer& operator=(const TcpSocketPreBuffer&) = delete;

    // Grows so that exactly `length` bytes fit behind the write position.
    void ensureCapacityForWrite(std::size_t length);

    std::size_t availableBytes() const { return static_cast<std::size_t>(writePointer_ - readPointer_); }
    std::uint8_t* readBuffer() { return readPointer_; }
    const std::uint8_t* readBuffer() const { return readPointer_; }
    void getReadBuffer(std::uint8_t** buffer, std::size_t* available);
    void didRead(std::size_t count);

    std::size_t availableSpace() const { return preBufferSize_ - static_cast<std::size_t>(writePointer_ - storage()); }
    std::uint8_t* writeBuffer() { return writePointer_; }
    void getWriteBuffer(std::uint8_t** buffer, std::size_t* space);
    void didWrite(std::size_t count);

    void reset();
    std::size_t capacity() const { return preBufferSize_; }

private:
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    const std::uint8_t* storage() const { return preBuffer_.get(); }

    std::unique_ptr<std::uint8_t, Free> preBuffer_;
    std::size_t preBufferSize_;
    std::uint8_t* readPointer_;
    std::uint8_t* writePointer_;
};

// memcpy that allows nothing to copy from or to an empty buffer.
inline void copyBytes(void* to, const void* from, std::size_t length)
{
    if (length > 0)
        std::memcpy(to, from, length);
}

} // namespace tov
