// Length rules and terminator searches of queued reads.
#include "xmpp/socket/TcpPackets.h"

#include "xmpp/socket/TcpSocketPreBuffer.h"

#include <algorithm>
#include <cstring>

namespace tov {

// Initializers test givenBuffer before the body moves from it, so startOffset and bufferOwner see
// the caller's pointer. An offset without a buffer is dropped to 0.
TcpReadPacket::TcpReadPacket(std::shared_ptr<TcpBytes> givenBuffer, std::size_t offset, std::size_t maximum,
                             double timeoutSeconds, std::size_t length, TcpBytes terminator, long readTag)
    : TcpPacket(Kind::Read), startOffset(givenBuffer ? offset : 0), maxLength(maximum), timeout(timeoutSeconds),
      readLength(length), term(std::move(terminator)), bufferOwner(!givenBuffer), tag(readTag)
{
    if (givenBuffer) {
        buffer = std::move(givenBuffer);
        // Read through the member, since givenBuffer is null after the move.
        originalBufferLength = buffer->size();
    } else {
        // With readLength 0 this vector starts empty and grows through
        // ensureCapacityForAdditionalDataOfLength.
        buffer = std::make_shared<TcpBytes>(readLength);
        originalBufferLength = 0;
    }
}

std::size_t TcpReadPacket::bufferSpace() const
{
    std::size_t used = startOffset + bytesDone;
    // The comparison keeps the unsigned subtraction from wrapping when startOffset lies beyond the
    // buffer's end.
    return buffer->size() > used ? buffer->size() - used : 0;
}

std::uint8_t* TcpReadPacket::writePosition()
{
    return buffer->data() + startOffset + bytesDone;
}

void TcpReadPacket::ensureCapacityForAdditionalDataOfLength(std::size_t length)
{
    std::size_t space = bufferSpace();
    // Grows by the shortfall only: 10 bytes with 4 used and length 9 leave space 6, so the size
    // becomes 13. The resize may reallocate, which invalidates earlier writePosition pointers.
    if (length > space)
        buffer->resize(buffer->size() + (length - space));
}

std::size_t TcpReadPacket::readLengthForNonTermWithHint(std::size_t hint) const
{
    // A fixed length wins over maxLength. Both subtractions rely on bytesDone not exceeding the
    // limit.
    if (readLength > 0)
        return std::min(hint, readLength - bytesDone);
    if (maxLength > 0)
        return std::min(hint, maxLength - bytesDone);
    return hint;
}

std::size_t TcpReadPacket::readLengthForTermWithHint(std::size_t hint, bool* shouldPreBuffer) const
{
    // With maxLength 100, bytesDone 40 and hint 80 the result is 60; if bufferSpace is 50, the
    // pre-buffer is asked for.
    std::size_t result = maxLength > 0 ? std::min(hint, maxLength - bytesDone) : hint;
    if (shouldPreBuffer)
        *shouldPreBuffer = bufferSpace() < result;
    return result;
}

std::size_t TcpReadPacket::readLengthForTermWithPreBuffer(const TcpSocketPreBuffer& preBuffer, bool* found) const
{
    const std::size_t termLength = term.size();
    const std::size_t preBufferLength = preBuffer.availableBytes();
    const std::uint8_t* pre = preBuffer.readBuffer();
    *found = false;
    if (bytesDone + preBufferLength < termLength)
        return preBufferLength; // not enough for a whole terminator yet

    std::size_t maxPreBufferLength = preBufferLength;
    if (maxLength > 0)
        maxPreBufferLength = std::min(preBufferLength, maxLength - bytesDone);

    // The terminator may begin in the bytes already read: try those
    // straddling positions first, then every position in the pre-buffer.
    std::size_t packetBytes = std::min(bytesDone, termLength - 1);
    const std::uint8_t* tail = buffer->data() + startOffset + bytesDone;
    std::size_t preIndex = 0;
    // Counts the start positions whose terminator ends within the allowed bytes, which also bounds
    // every memcmp below. A 4-byte terminator with 10 bytes done and 5 allowed gives 3 + 5 + 1 - 4
    // = 5: three straddling, then preIndex 0 and 1.
    std::size_t candidates = packetBytes + maxPreBufferLength + 1;
    candidates = candidates > termLength ? candidates - termLength : 0;
    for (std::size_t i = 0; i < candidates; ++i) {
        if (packetBytes > 0) {
            if (std::memcmp(tail - packetBytes, term.data(), packetBytes) == 0 &&
                std::memcmp(pre, term.data() + packetBytes, termLength - packetBytes) == 0) {
                *found = true;
                // Only the part still in the pre-buffer counts: with 3 of 4 terminator bytes
                // already read, this is 1.
                return termLength - packetBytes;
            }
            --packetBytes;
            continue;
        }
        if (std::memcmp(pre + preIndex, term.data(), termLength) == 0) {
            *found = true;
            return preIndex + termLength;
        }
        ++preIndex;
    }
    // A terminator cut off at the end is not lost, as the next call tries the straddling
    // positions.
    return maxPreBufferLength;
}

ssize_t TcpReadPacket::searchForTermAfterPreBuffering(std::size_t numberOfBytes) const
{
    const std::size_t termLength = term.size();
    const std::uint8_t* bytes = buffer->data() + startOffset;
    const std::size_t total = bytesDone + numberOfBytes;
    // Starts at the earliest position whose terminator would end in the new bytes: 10 done and a
    // 4-byte terminator give 7. bytesDone must not include the new bytes yet.
    std::size_t i = bytesDone >= termLength ? bytesDone - termLength + 1 : 0;
    for (; i + termLength <= total; ++i) {
        if (std::memcmp(bytes + i, term.data(), termLength) == 0)
            return static_cast<ssize_t>(total - (i + termLength));
    }
    return -1;
}

void TcpReadPacket::takeFromPreBuffer(TcpSocketPreBuffer& preBuffer, std::size_t count)
{
    // Growing comes before writePosition because it may move the storage; bytesDone advances last
    // because writePosition depends on it.
    ensureCapacityForAdditionalDataOfLength(count);
    copyBytes(writePosition(), preBuffer.readBuffer(), count);
    preBuffer.didRead(count);
    bytesDone += count;
}

std::size_t TcpReadPacket::takeTermBytesFromPreBuffer(TcpSocketPreBuffer& preBuffer, bool* found)
{
    std::size_t count = readLengthForTermWithPreBuffer(preBuffer, found);
    takeFromPreBuffer(preBuffer, count);
    return count;
}

std::size_t TcpReadPacket::keepTermBytesReadIntoPacket(std::size_t count, TcpSocketPreBuffer& preBuffer, bool* found)
{
    ssize_t overflow = searchForTermAfterPreBuffering(count);
    *found = overflow >= 0;
    std::size_t kept = count;
    if (overflow > 0) {
        // Bytes past the terminator wait in the pre-buffer for the next read.
        std::size_t extra = static_cast<std::size_t>(overflow);
        // A match always ends in the new bytes, so extra is less than count; count 6 with overflow
        // 2 keeps 4.
        kept = count - extra;
        preBuffer.ensureCapacityForWrite(extra);
        copyBytes(preBuffer.writeBuffer(), writePosition() + kept, extra);
        preBuffer.didWrite(extra);
    }
    // Advanced only after the copy above, which measures from the old bytesDone. The surplus bytes
    // remain in the buffer but lie beyond this mark, so later writes overwrite them.
    bytesDone += kept;
    return kept;
}

} // namespace tov
