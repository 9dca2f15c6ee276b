// The pre-buffer's storage is one malloc'd block, grown with realloc.
#include "xmpp/socket/TcpSocketPreBuffer.h"

#include <new>

namespace tov {

namespace {

// Asks for at least one byte, since malloc(0) may return null and that would be mistaken for
// exhausted memory.
std::uint8_t* allocate(std::size_t capacity)
{
    auto* block = static_cast<std::uint8_t*>(std::malloc(capacity ? capacity : 1));
    if (!block)
        throw std::bad_alloc();
    return block;
}

} // namespace

TcpSocketPreBuffer::TcpSocketPreBuffer(std::size_t capacity)
    : preBuffer_(allocate(capacity)), preBufferSize_(capacity), readPointer_(preBuffer_.get()),
      writePointer_(preBuffer_.get())
{
}

void TcpSocketPreBuffer::ensureCapacityForWrite(std::size_t length)
{
    std::size_t space = availableSpace();
    if (length <= space)
        return;
    // Grows by the shortfall alone: with 4096 bytes of capacity and 1000 written, a request for
    // 4000 adds 904, giving 5000.
    std::size_t grow = length - space;
    // The positions are saved as offsets because realloc may move the block. If it fails, the old
    // block and both pointers remain valid.
    std::size_t readOffset = static_cast<std::size_t>(readPointer_ - preBuffer_.get());
    std::size_t writeOffset = static_cast<std::size_t>(writePointer_ - preBuffer_.get());
    auto* grown = static_cast<std::uint8_t*>(std::realloc(preBuffer_.get(), preBufferSize_ + grow));
    if (!grown)
        throw std::bad_alloc();
    (void)preBuffer_.release();
    preBuffer_.reset(grown);
    preBufferSize_ += grow;
    readPointer_ = grown + readOffset;
    writePointer_ = grown + writeOffset;
}

void TcpSocketPreBuffer::getReadBuffer(std::uint8_t** buffer, std::size_t* available)
{
    if (buffer)
        *buffer = readPointer_;
    if (available)
        *available = availableBytes();
}

void TcpSocketPreBuffer::didRead(std::size_t count)
{
    // The count is not checked and must not exceed availableBytes(). Draining the store rewinds
    // both positions, so pointers fetched earlier no longer mark them.
    readPointer_ += count;
    if (readPointer_ == writePointer_)
        reset();
}

void TcpSocketPreBuffer::getWriteBuffer(std::uint8_t** buffer, std::size_t* space)
{
    if (buffer)
        *buffer = writePointer_;
    if (space)
        *space = availableSpace();
}

void TcpSocketPreBuffer::didWrite(std::size_t count)
{
    // The caller must have secured the room first.
    writePointer_ += count;
}

void TcpSocketPreBuffer::reset()
{
    readPointer_ = preBuffer_.get();
    writePointer_ = preBuffer_.get();
}

} // namespace tov
