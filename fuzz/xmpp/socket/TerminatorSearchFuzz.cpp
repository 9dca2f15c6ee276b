// Terminator reads as the socket's read engine does them, over a byte stream
// that arrives in chunks of random sizes, against a naive split of the whole
// stream: the same reads, the same limit failure.
#include "xmpp/socket/TcpPackets.h"
#include "xmpp/socket/TcpSocketPreBuffer.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace tov;

namespace {

struct Outcome {
    std::vector<std::string> reads;
    bool maxedOut = false;
    bool operator==(const Outcome&) const = default;
};

Outcome naive(const std::string& stream, const std::string& term, std::size_t maxLength)
{
    Outcome out;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = stream.find(term, start);
        std::size_t end = at == std::string::npos ? std::string::npos : at + term.size();
        if (end != std::string::npos && (maxLength == 0 || end - start <= maxLength)) {
            out.reads.push_back(stream.substr(start, end - start));
            start = end;
            continue;
        }
        out.maxedOut = maxLength > 0 && stream.size() - start >= maxLength;
        return out;
    }
}

class Engine {
public:
    Engine(std::string term, std::size_t maxLength) : term_(term.begin(), term.end()), maxLength_(maxLength) { next(); }

    // Bytes that arrived together, as one readable event of that size.
    void arrive(const std::string& chunk)
    {
        std::size_t at = 0;
        while (!out_.maxedOut) {
            if (fromPreBuffer())
                continue;
            if (at == chunk.size())
                return;
            bool intoPreBuffer = false;
            std::size_t length = packet_->readLengthForTermWithHint(chunk.size() - at, &intoPreBuffer);
            if (length == 0)
                std::abort(); // a read that can take nothing would loop
            bool found = false;
            if (intoPreBuffer) {
                preBuffer_.ensureCapacityForWrite(length);
                copyBytes(preBuffer_.writeBuffer(), chunk.data() + at, length);
                preBuffer_.didWrite(length);
                packet_->takeTermBytesFromPreBuffer(preBuffer_, &found);
            } else {
                packet_->ensureCapacityForAdditionalDataOfLength(length);
                copyBytes(packet_->writePosition(), chunk.data() + at, length);
                packet_->keepTermBytesReadIntoPacket(length, preBuffer_, &found);
            }
            at += length;
            settle(found);
        }
    }
    // The stream ended: queued reads still take what was read ahead.
    Outcome finish()
    {
        while (!out_.maxedOut && fromPreBuffer()) {
        }
        return out_;
    }

private:
    bool fromPreBuffer()
    {
        if (preBuffer_.availableBytes() == 0)
            return false;
        bool found = false;
        packet_->takeTermBytesFromPreBuffer(preBuffer_, &found);
        settle(found);
        return found; // else the pre-buffer is spent (or the read maxed out)
    }
    void settle(bool found)
    {
        if (found) {
            out_.reads.emplace_back(reinterpret_cast<const char*>(packet_->buffer->data()), packet_->bytesDone);
            next();
        } else if (maxLength_ > 0 && packet_->bytesDone >= maxLength_) {
            out_.maxedOut = true;
        }
    }
    void next() { packet_ = std::make_unique<TcpReadPacket>(nullptr, 0, maxLength_, -1, 0, term_, 0); }

    TcpBytes term_;
    std::size_t maxLength_;
    std::unique_ptr<TcpReadPacket> packet_;
    TcpSocketPreBuffer preBuffer_{4};
    Outcome out_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    // A three-letter alphabet makes terminators, partial ones and overlaps common.
    std::size_t termLength = 1 + data[0] % 4;
    std::size_t maxLength = data[1] % 3 == 0 ? 0 : termLength + data[1] % 40;
    std::uint32_t seed = data[2] | (static_cast<std::uint32_t>(data[3]) << 8);
    data += 4;
    size -= 4;
    if (size < termLength)
        return 0;
    std::string term;
    for (std::size_t i = 0; i < termLength; ++i)
        term.push_back(static_cast<char>('a' + data[i] % 3));
    std::string stream;
    for (std::size_t i = termLength; i < size; ++i)
        stream.push_back(static_cast<char>('a' + data[i] % 3));

    Engine engine(term, maxLength);
    std::size_t at = 0;
    while (at < stream.size()) {
        seed = seed * 1103515245u + 12345u;
        std::size_t chunk = std::min<std::size_t>(1 + (seed >> 16) % 17, stream.size() - at);
        engine.arrive(stream.substr(at, chunk));
        at += chunk;
    }
    if (!(engine.finish() == naive(stream, term, maxLength)))
        std::abort();
    return 0;
}
