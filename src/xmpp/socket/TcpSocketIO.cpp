// TcpSocket: the read and write queues, their engines, time-outs and the
// descriptor's read and write sources.
#include "xmpp/socket/TcpSocket.h"

#include "dispatch/Clock.h"
#include "dispatch/FdSource.h"
#include "dispatch/Queue.h"
#include "dispatch/TimerSource.h"
#include "network/TlsSession.h"
#include "xmpp/socket/TcpPackets.h"
#include "xmpp/socket/TcpSocketErrors.h"
#include "xmpp/socket/TcpSocketPreBuffer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace tov {

using namespace tcpsocket;

namespace {

// Largest piece handed to the TLS session at once.
constexpr std::size_t kTlsWriteChunk = 32768;

// Yields null for an empty slot and for a TLS marker, so a caller may dereference the result only
// after it has ruled both out, as doReadData does by testing StartingReadTLS first.
TcpReadPacket* asRead(const std::shared_ptr<TcpPacket>& packet)
{
    return packet && packet->kind() == TcpPacket::Kind::Read ? static_cast<TcpReadPacket*>(packet.get()) : nullptr;
}

// Null for an empty slot or a TLS marker, as with asRead; doWriteData tests StartingWriteTLS
// before it relies on the result.
TcpWritePacket* asWrite(const std::shared_ptr<TcpPacket>& packet)
{
    return packet && packet->kind() == TcpPacket::Kind::Write ? static_cast<TcpWritePacket*>(packet.get()) : nullptr;
}

// Both names are tested because POSIX allows them to be different values.
bool wouldBlock(int error)
{
    return error == EWOULDBLOCK || error == EAGAIN;
}

} // namespace

// ---- requests ------------------------------------------------------------------

// Requests made on the socket queue itself are taken at once, so they keep
// their order with the disconnect calls, which also run inline there.
void TcpSocket::enqueueRead(std::shared_ptr<TcpReadPacket> packet)
{
    // The closure holds the socket alive until it has run on the socket queue.
    runAsync([self = self(), packet = std::move(packet)] {
        // Tested when the closure runs, not when the request was made: a request that arrives
        // before the start or after new work was barred is dropped without a callback.
        if ((self->flags_ & Started) && !(self->flags_ & NoNewReadsWrites)) {
            self->readQueue_.push_back(packet);
            // Harmless while another read is current: maybeDequeueRead then returns at once and
            // the packet waits its turn.
            self->maybeDequeueRead();
        }
    });
}

void TcpSocket::readDataWithTimeout(double timeout, long tag)
{
    readDataWithTimeout(timeout, nullptr, 0, 0, tag);
}

void TcpSocket::readDataWithTimeout(double timeout, std::shared_ptr<TcpBytes> buffer, std::size_t offset, long tag)
{
    readDataWithTimeout(timeout, std::move(buffer), offset, 0, tag);
}

void TcpSocket::readDataWithTimeout(double timeout, std::shared_ptr<TcpBytes> buffer, std::size_t offset,
                                    std::size_t maxLength, long tag)
{
    // An offset equal to the buffer's size passes; one beyond it drops the request silently, so
    // the delegate hears nothing about that tag.
    if (buffer && offset > buffer->size())
        return;
    // A read length of 0 with an empty terminator marks an available-data read, which doReadData
    // completes as soon as it has taken some bytes. A maxLength of 0 means no limit.
    enqueueRead(std::make_shared<TcpReadPacket>(std::move(buffer), offset, maxLength, timeout, 0, TcpBytes(), tag));
}

void TcpSocket::readDataToLength(std::size_t length, double timeout, long tag)
{
    readDataToLength(length, timeout, nullptr, 0, tag);
}

void TcpSocket::readDataToLength(std::size_t length, double timeout, std::shared_ptr<TcpBytes> buffer,
                                 std::size_t offset, long tag)
{
    // A length of 0 must be refused here, since doReadData would take such a packet for an
    // available-data read.
    if (length == 0 || (buffer && offset > buffer->size()))
        return;
    enqueueRead(std::make_shared<TcpReadPacket>(std::move(buffer), offset, 0, timeout, length, TcpBytes(), tag));
}

void TcpSocket::readDataToData(const TcpBytes& data, double timeout, long tag)
{
    readDataToData(data, timeout, nullptr, 0, 0, tag);
}

void TcpSocket::readDataToData(const TcpBytes& data, double timeout, std::shared_ptr<TcpBytes> buffer,
                               std::size_t offset, long tag)
{
    readDataToData(data, timeout, std::move(buffer), offset, 0, tag);
}

void TcpSocket::readDataToData(const TcpBytes& data, double timeout, std::size_t maxLength, long tag)
{
    readDataToData(data, timeout, nullptr, 0, maxLength, tag);
}

void TcpSocket::readDataToData(const TcpBytes& data, double timeout, std::shared_ptr<TcpBytes> buffer,
                               std::size_t offset, std::size_t maxLength, long tag)
{
    // A limit shorter than the terminator could not be met: with a 4-byte terminator a maxLength
    // of 3 is refused, 4 is accepted, and 0 means no limit.
    if (data.empty() || (buffer && offset > buffer->size()) || (maxLength > 0 && maxLength < data.size()))
        return;
    enqueueRead(std::make_shared<TcpReadPacket>(std::move(buffer), offset, maxLength, timeout, 0, data, tag));
}

void TcpSocket::writeData(std::shared_ptr<const TcpBytes> data, double timeout, long tag)
{
    // An empty write would never finish, because doWriteData marks a packet done only after a pass
    // that wrote at least one byte; it would block the queue behind it.
    if (!data || data->empty())
        return;
    auto packet = std::make_shared<TcpWritePacket>(std::move(data), timeout, tag);
    runAsync([self = self(), packet = std::move(packet)] {
        // As for reads, the state is judged on the socket queue, and a refused write is dropped
        // without a callback.
        if ((self->flags_ & Started) && !(self->flags_ & NoNewReadsWrites)) {
            self->writeQueue_.push_back(packet);
            self->maybeDequeueWrite();
        }
    });
}

float TcpSocket::progressOfReadReturningTag(long* tag, std::size_t* done, std::size_t* total) const
{
    // NAN stays as the answer when no plain read is current, which includes the time a TLS marker
    // holds the slot.
    float result = NAN;
    // runSync makes the packet's fields readable without racing the socket queue; the results are
    // in place when it returns, so capturing by reference is sound.
    runSync([&] {
        TcpReadPacket* packet = asRead(currentRead_);
        if (tag)
            *tag = packet ? packet->tag : 0;
        if (done)
            *done = packet ? packet->bytesDone : 0;
        if (total)
            *total = packet ? packet->readLength : 0;
        if (!packet)
            return;
        // With a known length this is a true fraction, such as 25 of 100 bytes giving 0.25.
        // Terminator and available-data reads have no known total, so they report 1 with a total
        // of 0.
        result = packet->readLength > 0 ? static_cast<float>(packet->bytesDone) / static_cast<float>(packet->readLength)
                                        : 1.0f;
    });
    return result;
}

float TcpSocket::progressOfWriteReturningTag(long* tag, std::size_t* done, std::size_t* total) const
{
    float result = NAN;
    runSync([&] {
        TcpWritePacket* packet = asWrite(currentWrite_);
        if (tag)
            *tag = packet ? packet->tag : 0;
        if (done)
            *done = packet ? packet->bytesDone : 0;
        if (total)
            *total = packet ? packet->buffer->size() : 0;
        if (!packet)
            return;
        // Under TLS, bytesDone leaves out a chunk the session has accepted but not yet pushed, so
        // progress can lag by up to kTlsWriteChunk bytes.
        std::size_t length = packet->buffer->size();
        result = length > 0 ? static_cast<float>(packet->bytesDone) / static_cast<float>(length) : 1.0f;
    });
    return result;
}

// ---- sources -------------------------------------------------------------------

void TcpSocket::setupReadAndWriteSourcesForNewlyConnectedSocket(int fd)
{
    // Both sources deliver on the socket queue, where requests and timeout answers also run, so
    // the handlers can touch flags_ and the packets directly.
    readSource_ = dispatch::FdSource::make(fd, dispatch::FdSource::Kind::Read, socketQueue_);
    writeSource_ = dispatch::FdSource::make(fd, dispatch::FdSource::Kind::Write, socketQueue_);
    // The socket holds the sources and the sources hold their handlers; a strong pointer here
    // would close that ring and keep the socket alive.
    std::weak_ptr<TcpSocket> weak = self();
    readSource_->setEventHandler([weak] {
        auto socket = weak.lock();
        // The handler reads readSource_ itself, so it must also cope with the socket having
        // dropped the source.
        if (!socket || !socket->readSource_)
            return;
        // The byte count steers everything that follows: doReadData uses it up as it reads, and an
        // event that announces 0 bytes is taken as the peer's end of file.
        socket->socketFDBytesAvailable_ = socket->readSource_->data();
        if (socket->socketFDBytesAvailable_ > 0)
            socket->doReadData();
        else
            socket->doReadEOF();
    });
    writeSource_->setEventHandler([weak] {
        auto socket = weak.lock();
        if (!socket)
            return;
        // This event is what sets the flag again after a refused or short send cleared it.
        socket->flags_ |= SocketCanAcceptBytes;
        socket->doWriteData();
    });
    // Whichever source is cancelled last closes the descriptor.
    auto remaining = std::make_shared<int>(2);
    // Closing on the first cancellation would free the descriptor number while the other source
    // still watched it, and a new descriptor could then receive the same number.
    auto cancelled = [remaining, fd] {
        if (--*remaining == 0)
            ::close(fd);
    };
    readSource_->setCancelHandler(cancelled);
    writeSource_->setCancelHandler(cancelled);
    // The read source runs from the start, so data and the end of file are noticed even before a
    // read is queued.
    readSource_->resume();
    // Assuming room lets the first write try at once instead of waiting for an event. The
    // suspended flag has to match the source's real state, or the first resumeWriteSource would do
    // nothing.
    flags_ |= SocketCanAcceptBytes | WriteSourceSuspended; // the write source starts suspended
}

void TcpSocket::suspendReadSource()
{
    // The flag pairs each suspend with one resume: a second call in a row changes nothing, and so
    // does a call made without a source.
    if (!(flags_ & ReadSourceSuspended) && readSource_) {
        readSource_->suspend();
        flags_ |= ReadSourceSuspended;
    }
}

void TcpSocket::resumeReadSource()
{
    // Acts only on a source suspended through the flag, so callers may ask for it whenever they
    // need an event.
    if ((flags_ & ReadSourceSuspended) && readSource_) {
        readSource_->resume();
        flags_ &= ~ReadSourceSuspended;
    }
}

void TcpSocket::suspendWriteSource()
{
    if (!(flags_ & WriteSourceSuspended) && writeSource_) {
        writeSource_->suspend();
        flags_ |= WriteSourceSuspended;
    }
}

void TcpSocket::resumeWriteSource()
{
    if ((flags_ & WriteSourceSuspended) && writeSource_) {
        writeSource_->resume();
        flags_ &= ~WriteSourceSuspended;
    }
}

// ---- reading -------------------------------------------------------------------

void TcpSocket::maybeDequeueRead()
{
    // One read is served at a time, and reads queued before the connection is up stay in the queue
    // until this is called with Connected set.
    if (currentRead_ || !(flags_ & Connected))
        return;
    if (!readQueue_.empty()) {
        currentRead_ = readQueue_.front();
        readQueue_.pop_front();
        // The marker stays in currentRead_ and so holds back later reads until
        // sslContinueHandshake releases it. It gets no timer.
        if (currentRead_->kind() == TcpPacket::Kind::Special) {
            flags_ |= StartingReadTLS;
            maybeStartTLS();
            return;
        }
        // The clock starts when the read becomes current, so time spent behind other reads does
        // not count against it.
        setupReadTimerWithTimeout(asRead(currentRead_)->timeout);
        // Tried without waiting for an event, because the bytes may already lie in the pre-buffer
        // or be counted in socketFDBytesAvailable_.
        doReadData();
        return;
    }
    if (flags_ & CloseAfterReads) {
        // With CloseAfterReads alone, pending writes do not delay the close; with both flags set,
        // the write side must be empty as well.
        if (!(flags_ & CloseAfterWrites) || (writeQueue_.empty() && !currentWrite_))
            closeWithError(std::nullopt);
        return;
    }
    if (flags_ & Secure) {
        // Decrypting while idle lets the session meet the peer's close message, which
        // flushSSLBuffers records in sslErrCode_.
        flushSSLBuffers();
        // With nothing decrypted waiting, watch the descriptor so that the
        // peer's end of file is noticed.
        if (preBuffer_->availableBytes() == 0)
            resumeReadSource();
    }
}

void TcpSocket::doReadData()
{
    // No read can take bytes now. On a secure socket they are still decrypted ahead, within the
    // bound set by flushSSLBuffers.
    if (!currentRead_ || (flags_ & ReadsPaused)) {
        if (flags_ & Secure)
            flushSSLBuffers();
        // Unread bytes in the kernel would make the source fire again and again.
        if (socketFDBytesAvailable_ > 0)
            suspendReadSource();
        return;
    }

    // On a secure socket, bytes in the TLS pre-buffer or inside the session cause no descriptor
    // event, so counting the kernel's bytes alone could leave them stranded. The sum mixes in
    // ciphertext, hence an estimate.
    std::size_t estimatedBytesAvailable = socketFDBytesAvailable_;
    if ((flags_ & Secure) && sslContext_)
        estimatedBytesAvailable += sslPreBuffer_->availableBytes() + sslContext_->bufferedReadSize();
    bool hasBytesAvailable = estimatedBytesAvailable > 0;

    // Nothing is waiting anywhere, so the next step has to come from a descriptor event.
    if (!hasBytesAvailable && preBuffer_->availableBytes() == 0) {
        resumeReadSource();
        return;
    }
    // Must precede the dereference below: the current packet is a TLS marker here and asRead would
    // return null.
    if (flags_ & StartingReadTLS) {
        if (flags_ & StartingWriteTLS)
            sslContinueHandshake();
        else
            suspendReadSource(); // the TLS request still waits for the writes before it
        return;
    }

    TcpReadPacket& packet = *asRead(currentRead_);
    bool done = false;
    std::optional<fd::Error> error;
    // ReadEOF stays set once the end was seen, so later reads skip the descriptor, are served from
    // the pre-buffer alone, and reach doReadEOF again at the bottom.
    bool socketEOF = flags_ & ReadEOF;
    bool waiting = false;
    bool moreDecrypted = false;
    std::size_t totalBytesReadForCurrentRead = 0;

    // 1. What is already in the pre-buffer.
    if (preBuffer_->availableBytes() > 0) {
        // The pre-buffer comes first because its bytes arrived before anything still in the
        // descriptor; the other order would scramble the stream.
        if (packet.term.empty()) {
            std::size_t bytesToCopy = packet.readLengthForNonTermWithHint(preBuffer_->availableBytes());
            packet.takeFromPreBuffer(*preBuffer_, bytesToCopy);
            totalBytesReadForCurrentRead += bytesToCopy;
        } else {
            totalBytesReadForCurrentRead += packet.takeTermBytesFromPreBuffer(*preBuffer_, &done);
        }
        if (packet.readLength > 0) {
            done = packet.bytesDone == packet.readLength;
        } else if (!packet.term.empty()) {
            // The limit fails the read only if the terminator was not found: with maxLength 10, a
            // terminator ending on the tenth byte completes the read, while ten bytes without it
            // give the error.
            if (!done && packet.maxLength > 0 && packet.bytesDone >= packet.maxLength)
                error = readMaxedOutError();
        } else {
            // Below its limit an available-data read stays open here, so the descriptor can still
            // add to it; the check after step 2 then finishes it.
            done = packet.maxLength > 0 && packet.bytesDone == packet.maxLength;
        }
    }

    // 2. From the descriptor (or the TLS session).
    if (!done && !error && !socketEOF && !hasBytesAvailable)
        waiting = true;
    if (!done && !error && !socketEOF && hasBytesAvailable) {
        bool readIntoPreBuffer = false;
        // With a terminator, the length helper also chooses the target. Going through the
        // pre-buffer lets bytes past the terminator stay there for the next read.
        std::size_t bytesToRead = packet.term.empty()
                                      ? packet.readLengthForNonTermWithHint(estimatedBytesAvailable)
                                      : packet.readLengthForTermWithHint(estimatedBytesAvailable, &readIntoPreBuffer);
        std::uint8_t* target = nullptr;
        if (readIntoPreBuffer) {
            // Capacity has to be secured before the write pointer is fetched, since growing may
            // move the storage.
            preBuffer_->ensureCapacityForWrite(bytesToRead);
            target = preBuffer_->writeBuffer();
        } else {
            packet.ensureCapacityForAdditionalDataOfLength(bytesToRead);
            target = packet.writePosition();
        }

        std::size_t bytesRead = 0;
        if (flags_ & Secure) {
            net::TlsStatus status = net::TlsStatus::Success;
            // Repeats until the request is filled or the session stops. Each pass adds its bytes
            // before the status is looked at, so data delivered along with WouldBlock or a close
            // is not lost.
            do {
                std::size_t processed = 0;
                status = sslContext_->read(target + bytesRead, bytesToRead - bytesRead, processed);
                bytesRead += processed;
            } while (status == net::TlsStatus::Success && bytesRead < bytesToRead);
            // A record that began in an earlier pass can decrypt to more than
            // the estimate: the rest waits in the TLS buffers, and no event
            // of the descriptor will announce it.
            moreDecrypted = status == net::TlsStatus::Success;
            if (status == net::TlsStatus::WouldBlock) {
                waiting = true;
            } else if (status == net::TlsStatus::ClosedGraceful || status == net::TlsStatus::ClosedAbort) {
                // The status is kept so that doReadEOF can tell an orderly close from an abrupt
                // one; bytes decrypted before the close are still counted below.
                socketEOF = true;
                sslErrCode_ = static_cast<int>(status);
            } else if (status != net::TlsStatus::Success) {
                error = sslError(static_cast<int>(status), sslContext_->lastFailure());
            }
        } else {
            ssize_t result = ::read(socketFD(), target, bytesToRead);
            if (result < 0) {
                if (wouldBlock(errno))
                    waiting = true;
                else
                    error = errnoError(errno, "Error in read() function");
                // Clearing the count makes the next pass wait for a fresh event instead of reading
                // again on a stale number.
                socketFDBytesAvailable_ = 0;
            } else if (result == 0) {
                socketEOF = true;
                socketFDBytesAvailable_ = 0;
            } else {
                bytesRead = static_cast<std::size_t>(result);
                // A short read means the kernel had no more, whatever the event announced. With
                // 100 bytes announced and 40 asked for, getting 40 leaves 60, while getting 30
                // sets the count to 0.
                if (bytesRead < bytesToRead || socketFDBytesAvailable_ <= bytesRead)
                    socketFDBytesAvailable_ = 0;
                else
                    socketFDBytesAvailable_ -= bytesRead;
                if (socketFDBytesAvailable_ == 0)
                    waiting = true;
            }
        }

        if (bytesRead > 0) {
            if (packet.readLength > 0) {
                packet.bytesDone += bytesRead;
                totalBytesReadForCurrentRead += bytesRead;
                // Equality suffices only while bytesToRead stays within what the packet still
                // lacks; an overshoot would leave the read unfinished for good.
                done = packet.bytesDone == packet.readLength;
            } else if (!packet.term.empty()) {
                if (readIntoPreBuffer) {
                    // The bytes must be committed before the search, as the pre-buffer counts just
                    // what lies before its write position.
                    preBuffer_->didWrite(bytesRead);
                    totalBytesReadForCurrentRead += packet.takeTermBytesFromPreBuffer(*preBuffer_, &done);
                } else {
                    // Bytes read straight into the packet may run past the terminator, so the
                    // pre-buffer is passed along as well.
                    totalBytesReadForCurrentRead += packet.keepTermBytesReadIntoPacket(bytesRead, *preBuffer_, &done);
                }
                if (!done && packet.maxLength > 0 && packet.bytesDone >= packet.maxLength)
                    error = readMaxedOutError();
            } else {
                packet.bytesDone += bytesRead;
                totalBytesReadForCurrentRead += bytesRead;
                // Whatever one pass delivers is enough for an available-data read.
                done = true;
            }
        }
    }

    // An available-data read that took bytes from the pre-buffer alone is done too.
    if (!done && packet.readLength == 0 && packet.term.empty() && totalBytesReadForCurrentRead > 0)
        done = true;

    long tag = packet.tag;
    if (done) {
        // Releases the request that `packet` refers to, so the reference must not be used after
        // this call.
        completeCurrentRead();
        // After the end of file the next read is started only if the pre-buffer can feed it;
        // otherwise control falls through to doReadEOF.
        if (!error && (!socketEOF || preBuffer_->availableBytes() > 0))
            maybeDequeueRead();
    } else if (totalBytesReadForCurrentRead > 0) {
        // Length and tag are copied into the callback, which therefore does not depend on the
        // packet.
        notifyDelegate([length = totalBytesReadForCurrentRead, tag](TcpSocketDelegate& d, const fd::Ref<TcpSocket>& s) {
            d.socketDidReadPartialDataOfLength(s, length, tag);
        });
    }

    if (!(flags_ & Started))
        return; // closed by what ran above
    // The order matters: an error outranks the end of file, and both outrank waiting. The last
    // case goes through the queue instead of calling itself, which keeps the stack flat. A
    // finished read needs no such step, as the next read checks the session's buffers itself.
    if (error)
        closeWithError(error);
    else if (socketEOF)
        doReadEOF();
    else if (waiting)
        resumeReadSource();
    else if (moreDecrypted && !done)
        socketQueue_->async([self = self()] { self->doReadData(); });
}

void TcpSocket::doReadEOF()
{
    // Set before the flush so that later passes know the descriptor has nothing more to give.
    flags_ |= ReadEOF;
    // Has to run before the pre-buffer is tested below: plaintext recovered here keeps the socket
    // open for queued reads and may reveal how the peer closed.
    if (flags_ & Secure)
        flushSSLBuffers();

    bool shouldDisconnect = false;
    std::optional<fd::Error> error;
    if ((flags_ & StartingReadTLS) || (flags_ & StartingWriteTLS)) {
        // The end came before or during the handshake.
        shouldDisconnect = true;
        error = sslError(static_cast<int>(net::TlsStatus::ClosedAbort));
    } else if ((flags_ & ReadStreamClosed) || preBuffer_->availableBytes() > 0) {
        // Queued reads still take what was read ahead.
        shouldDisconnect = false;
    } else if (config_ & AllowHalfDuplex) {
        // A zero timeout makes poll a pure question, whether the descriptor still takes data, with
        // no blocking.
        pollfd pfd{socketFD(), POLLOUT, 0};
        ::poll(&pfd, 1, 0);
        if (pfd.revents & POLLOUT) {
            // Setting the flag sends later calls into the branch above, so the delegate hears of
            // the closed read side once.
            flags_ |= ReadStreamClosed;
            notifyDelegate([](TcpSocketDelegate& d, const fd::Ref<TcpSocket>& s) { d.socketDidCloseReadStream(s); });
        } else {
            shouldDisconnect = true;
        }
    } else {
        shouldDisconnect = true;
    }

    if (!shouldDisconnect) {
        // A descriptor at its end stays readable, so a running source would keep firing.
        suspendReadSource();
        return;
    }
    if (!error) {
        // A TLS peer that ends without close_notify closed abortively.
        if ((flags_ & Secure) && sslErrCode_ == 0)
            sslErrCode_ = static_cast<int>(net::TlsStatus::ClosedAbort);
        // An orderly TLS close and a plain socket's end both give connectionClosedError; another
        // saved status is reported as a TLS error.
        if (sslErrCode_ != 0 && sslErrCode_ != static_cast<int>(net::TlsStatus::ClosedGraceful))
            error = sslError(sslErrCode_);
        else
            error = connectionClosedError();
    }
    closeWithError(error);
}

void TcpSocket::completeCurrentRead()
{
    // The caller guarantees that the current packet is a plain read.
    TcpReadPacket& packet = *asRead(currentRead_);
    TcpData result;
    if (packet.bufferOwner) {
        // A buffer the packet made itself may have spare room, so it is cut to the bytes received
        // and handed over whole.
        packet.buffer->resize(packet.bytesDone);
        result = TcpData(packet.buffer, 0, packet.bytesDone);
    } else {
        // In a caller's buffer only growth is undone, and never below the original length. With an
        // original length of 10 and an offset of 4, 20 bytes read leave a size of 24, while 3
        // bytes leave 10.
        if (packet.buffer->size() > packet.originalBufferLength) {
            packet.buffer->resize(std::max(packet.startOffset + packet.bytesDone, packet.originalBufferLength));
        }
        result = TcpData(packet.buffer, packet.startOffset, packet.bytesDone);
    }
    long tag = packet.tag;
    notifyDelegate([result, tag](TcpSocketDelegate& d, const fd::Ref<TcpSocket>& s) { d.socketDidReadData(s, result, tag); });
    // Comes last, because it drops the packet that `packet` refers to.
    endCurrentRead();
}

void TcpSocket::endCurrentRead()
{
    // The timer goes with its request; left running, it would time out whichever read became
    // current next. After a handshake there is no timer and just the marker is released.
    if (readTimer_) {
        readTimer_->cancel();
        readTimer_.reset();
    }
    currentRead_.reset();
}

void TcpSocket::setupReadTimerWithTimeout(double timeout)
{
    // A negative timeout means no limit, while 0 still starts a timer.
    if (timeout >= 0)
        readTimer_ = startOneShotTimer(timeout, &TcpSocket::doReadTimeout);
}

void TcpSocket::doReadTimeout()
{
    doTimeout(Direction::Read);
}

void TcpSocket::doTimeout(Direction direction)
{
    // The request waits for the delegate's answer; meanwhile nothing moves.
    bool reading = direction == Direction::Read;
    // The flag makes doReadData or doWriteData return early, so the request cannot complete while
    // the delegate is deciding.
    flags_ |= reading ? ReadsPaused : WritesPaused;
    std::shared_ptr<TcpPacket> packet = reading ? currentRead_ : currentWrite_;
    TcpReadPacket* read = asRead(packet);
    TcpWritePacket* write = asWrite(packet);
    auto delegate = delegate_.lock();
    // With nobody to ask, an extension of 0 goes straight to the time-out error.
    if ((!read && !write) || !delegateQueue_ || !delegate) {
        doTimeoutWithExtension(direction, 0);
        return;
    }
    long tag = read ? read->tag : write->tag;
    // This is the request's whole allowance so far, since doTimeoutWithExtension adds to it: after
    // a timeout of 10 and an extension of 5, the next question reports 15.
    double elapsed = read ? read->timeout : write->timeout;
    std::size_t done = read ? read->bytesDone : write->bytesDone;
    // The question runs on the delegate queue and its answer returns to the socket queue.
    // Capturing the packet keeps it alive, so its address cannot be reused and the pointer
    // comparison below reliably identifies the request. The progress values were copied
    // beforehand.
    delegateQueue_->async([delegate, socket = self(), packet, direction, tag, elapsed, done] {
        auto answer = direction == Direction::Read ? delegate->socketShouldTimeoutReadWithTag(socket, tag, elapsed, done)
                                                   : delegate->socketShouldTimeoutWriteWithTag(socket, tag, elapsed, done);
        // No answer counts as no extension.
        double extension = answer.value_or(0);
        socket->socketQueue_->async([socket, packet, direction, extension] {
            // An answer about an earlier request changes nothing.
            if ((direction == Direction::Read ? socket->currentRead_ : socket->currentWrite_) == packet)
                socket->doTimeoutWithExtension(direction, extension);
        });
    });
}

void TcpSocket::doTimeoutWithExtension(Direction direction, double extension)
{
    bool reading = direction == Direction::Read;
    const std::shared_ptr<TcpPacket>& packet = reading ? currentRead_ : currentWrite_;
    double* timeout = nullptr;
    if (TcpReadPacket* read = asRead(packet))
        timeout = &read->timeout;
    else if (TcpWritePacket* write = asWrite(packet))
        timeout = &write->timeout;
    // A TLS marker or an empty slot has no timeout to extend.
    if (!timeout)
        return;
    if (extension <= 0) {
        closeWithError(reading ? readTimeoutError() : writeTimeoutError());
        return;
    }
    *timeout += extension;
    (reading ? readTimer_ : writeTimer_)->setTimer(dispatch::Clock::deadlineAfter(extension), dispatch::kForever);
    if (reading) {
        // The pause must be lifted first, or doReadData would return at its opening test. The call
        // itself picks up bytes that arrived during the pause.
        flags_ &= ~ReadsPaused;
        doReadData();
    } else {
        flags_ &= ~WritesPaused;
        doWriteData();
    }
}

// ---- writing -------------------------------------------------------------------

void TcpSocket::maybeDequeueWrite()
{
    // One write at a time, and nothing goes out before Connected is set.
    if (currentWrite_ || !(flags_ & Connected))
        return;
    if (!writeQueue_.empty()) {
        currentWrite_ = writeQueue_.front();
        writeQueue_.pop_front();
        // The marker holds back later writes until the handshake is over, so they cannot leave
        // unencrypted.
        if (currentWrite_->kind() == TcpPacket::Kind::Special) {
            flags_ |= StartingWriteTLS;
            maybeStartTLS();
            return;
        }
        // Like a read's timer, this one measures from the moment the write becomes current.
        setupWriteTimerWithTimeout(asWrite(currentWrite_)->timeout);
        doWriteData();
        return;
    }
    if (flags_ & CloseAfterWrites) {
        // With CloseAfterWrites alone, pending reads do not delay the close; with both flags set,
        // they must be finished too.
        if (!(flags_ & CloseAfterReads) || (readQueue_.empty() && !currentRead_))
            closeWithError(std::nullopt);
    }
}

void TcpSocket::doWriteData()
{
    if (!currentWrite_ || (flags_ & WritesPaused)) {
        // If the flag is clear, the source is left running so that its next event can set it.
        if (flags_ & SocketCanAcceptBytes)
            suspendWriteSource(); // nothing to write: stop hearing that we could
        return;
    }
    // The event handler sets the flag and calls this method again, so nothing is lost by
    // returning.
    if (!(flags_ & SocketCanAcceptBytes)) {
        resumeWriteSource();
        return;
    }
    // Must come before the dereference below, since the current packet is a TLS marker and asWrite
    // would return null.
    if (flags_ & StartingWriteTLS) {
        if (flags_ & StartingReadTLS)
            sslContinueHandshake();
        else
            suspendWriteSource(); // the TLS request still waits for the reads before it
        return;
    }

    TcpWritePacket& packet = *asWrite(currentWrite_);
    const std::uint8_t* bytes = packet.buffer->data();
    const std::size_t length = packet.buffer->size();
    bool waiting = false;
    std::optional<fd::Error> error;
    std::size_t bytesWritten = 0;

    if (flags_ & Secure) {
        // A chunk the session accepted earlier goes out first.
        if (sslWriteCachedLength_ > 0) {
            std::size_t processed = 0;
            // An empty write asks the session to push the chunk it already holds. Passing those
            // bytes again would send them twice. For a blocked chunk of 32768, success here adds
            // 32768 to bytesWritten and the loop continues right behind it.
            net::TlsStatus status = sslContext_->write(nullptr, 0, processed);
            if (status == net::TlsStatus::Success) {
                bytesWritten = sslWriteCachedLength_;
                sslWriteCachedLength_ = 0;
            } else if (status == net::TlsStatus::WouldBlock) {
                waiting = true;
            } else {
                error = sslError(static_cast<int>(status), sslContext_->lastFailure());
            }
        }
        std::size_t offset = packet.bytesDone + bytesWritten;
        net::TlsStatus status = net::TlsStatus::Success;
        while (!waiting && !error && offset < length && status == net::TlsStatus::Success) {
            // A packet of 80000 bytes goes out as 32768, 32768 and 14464.
            std::size_t chunk = std::min(length - offset, kTlsWriteChunk);
            std::size_t processed = 0;
            status = sslContext_->write(bytes + offset, chunk, processed);
            if (status == net::TlsStatus::Success) {
                bytesWritten += processed;
                offset += processed;
            } else if (status == net::TlsStatus::WouldBlock) {
                waiting = true;
                sslWriteCachedLength_ = chunk; // counted once it is pushed
            } else {
                error = sslError(static_cast<int>(status), sslContext_->lastFailure());
            }
        }
    } else {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it,
        // SIGPIPE would end the process by default.
        ssize_t result = ::send(socketFD(), bytes + packet.bytesDone, length - packet.bytesDone, MSG_NOSIGNAL);
        if (result < 0) {
            if (wouldBlock(errno))
                waiting = true;
            else
                error = errnoError(errno, "Error in write() function");
        } else {
            bytesWritten = static_cast<std::size_t>(result);
        }
    }

    if (waiting) {
        // Clearing the flag before resuming makes further passes wait for a real writable event.
        flags_ &= ~SocketCanAcceptBytes;
        resumeWriteSource();
    }

    bool done = false;
    if (bytesWritten > 0) {
        packet.bytesDone += bytesWritten;
        done = packet.bytesDone == length;
    }
    long tag = packet.tag;
    if (done) {
        // Afterwards `packet` and `bytes` refer to a released request and must not be used.
        completeCurrentWrite();
        if (!error)
            maybeDequeueWrite();
    } else {
        // Reached by a plain send that took part of the data, for example 3000 of 5000 bytes: the
        // remaining 2000 go out on the next writable event.
        if (!waiting && !error) {
            // Wrote less than asked: wait until the descriptor takes more.
            flags_ &= ~SocketCanAcceptBytes;
            resumeWriteSource();
        }
        if (bytesWritten > 0) {
            notifyDelegate([bytesWritten, tag](TcpSocketDelegate& d, const fd::Ref<TcpSocket>& s) {
                d.socketDidWritePartialDataOfLength(s, bytesWritten, tag);
            });
        }
    }
    if (error && (flags_ & Started))
        closeWithError(error);
}

void TcpSocket::completeCurrentWrite()
{
    // Read before endCurrentWrite drops the packet.
    long tag = asWrite(currentWrite_)->tag;
    notifyDelegate([tag](TcpSocketDelegate& d, const fd::Ref<TcpSocket>& s) { d.socketDidWriteDataWithTag(s, tag); });
    endCurrentWrite();
}

void TcpSocket::endCurrentWrite()
{
    // Cancelled together with its request, so that it cannot expire on the next write.
    if (writeTimer_) {
        writeTimer_->cancel();
        writeTimer_.reset();
    }
    currentWrite_.reset();
}

void TcpSocket::setupWriteTimerWithTimeout(double timeout)
{
    // A negative timeout means the write may take as long as it needs.
    if (timeout >= 0)
        writeTimer_ = startOneShotTimer(timeout, &TcpSocket::doWriteTimeout);
}

void TcpSocket::doWriteTimeout()
{
    doTimeout(Direction::Write);
}

} // namespace tov
