// What waits in a TcpSocket's read and write queues: read requests with the
// length rules and terminator searches of the read engine, write requests,
// and the marker a TLS request puts into both queues.
#pragma once

#include "foundation/Value.h"
#include "xmpp/socket/TcpData.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tov {

class TcpSocketPreBuffer;

class TcpPacket {
public:
    enum class Kind { Read, Write, Special };
    explicit TcpPacket(Kind kind) : kind_(kind) {}
    virtual ~TcpPacket() = default;
    TcpPacket(const TcpPacket&) = delete;
    TcpPacket& operator=(const TcpPacket&) = delete;
    Kind kind() const { return kind_; }

private:
    const Kind kind_;
};

// One queued read: all available data (no readLength, no term), a fixed
// length (readLength > 0) or up to a terminator (term not empty).
class TcpReadPacket : public TcpPacket {
public:
    // Without a buffer the packet makes its own (readLength bytes long).
    TcpReadPacket(std::shared_ptr<TcpBytes> buffer, std::size_t startOffset, std::size_t maxLength, double timeout,
                  std::size_t readLength, TcpBytes term, long tag);

    // Grows `buffer` so that `length` more bytes fit behind what was read.
    void ensureCapacityForAdditionalDataOfLength(std::size_t length);
    // Room left in `buffer` behind what was read.
    std::size_t bufferSpace() const;
    // Where the next byte goes.
    std::uint8_t* writePosition();
    // Bytes to take for a fixed-length or available-data read, given `hint`.
    std::size_t readLengthForNonTermWithHint(std::size_t hint) const;
    // Bytes to read for a terminator read, and whether they go to the
    // pre-buffer first (the packet's buffer lacks the room).
    std::size_t readLengthForTermWithHint(std::size_t hint, bool* shouldPreBuffer) const;
    // Bytes to take from the pre-buffer for a terminator read; `found` tells
    // whether they end with the terminator (which may straddle bytes already read).
    std::size_t readLengthForTermWithPreBuffer(const TcpSocketPreBuffer& preBuffer, bool* found) const;
    // After `numberOfBytes` were read straight behind `bytesDone`: the bytes
    // past the first terminator (0 when it ends them), or -1 when none was found.
    ssize_t searchForTermAfterPreBuffering(std::size_t numberOfBytes) const;

    // Moves `count` bytes from the front of the pre-buffer behind what was read.
    void takeFromPreBuffer(TcpSocketPreBuffer& preBuffer, std::size_t count);
    // Terminator reads: takes what the pre-buffer search allows; the count
    // taken, `found` telling whether the terminator is among them.
    std::size_t takeTermBytesFromPreBuffer(TcpSocketPreBuffer& preBuffer, bool* found);
    // Terminator reads, after `count` bytes were read straight behind what was
    // read: keeps them up to the terminator, moves the rest to the pre-buffer;
    // the count kept, `found` telling whether the terminator was reached.
    std::size_t keepTermBytesReadIntoPacket(std::size_t count, TcpSocketPreBuffer& preBuffer, bool* found);

    std::shared_ptr<TcpBytes> buffer;
    std::size_t startOffset;
    std::size_t bytesDone = 0;
    std::size_t maxLength;
    double timeout;
    std::size_t readLength;
    TcpBytes term;
    bool bufferOwner;
    std::size_t originalBufferLength;
    long tag;
};

class TcpWritePacket : public TcpPacket {
public:
    TcpWritePacket(std::shared_ptr<const TcpBytes> buffer, double timeout, long tag)
        : TcpPacket(Kind::Write), buffer(std::move(buffer)), timeout(timeout), tag(tag)
    {
    }

    std::shared_ptr<const TcpBytes> buffer;
    std::size_t bytesDone = 0;
    double timeout;
    long tag;
};

class TcpSpecialPacket : public TcpPacket {
public:
    explicit TcpSpecialPacket(fd::Value tlsSettings) : TcpPacket(Kind::Special), tlsSettings(std::move(tlsSettings)) {}

    fd::Value tlsSettings;
};

} // namespace tov
