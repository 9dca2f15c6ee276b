// An asynchronous TCP socket: every operation runs on the socket's serial
// queue, results reach the delegate asynchronously on its delegate queue.
// Without a socket queue of the caller's, the socket's own queue targets the
// delegate queue when that is a serial queue other than the main queue: the
// two never run at once, and a request made on the delegate queue is taken
// at once (suspending that queue pauses the socket too). An accepted socket
// keeps a queue apart, as it is often handed on to another delegate.
// Reads and writes are queued requests served one at a time, each with a
// time-out and a tag; a TLS upgrade is queued between them and starts once
// everything queued before it is done. Connecting looks the host up off the
// queue and tries every address it found, preferred family first, within the
// one time-out; the connect itself does not block.
//
// On Linux there is no stream pair over the descriptor: readStream() and
// writeStream() answer nothing, TLS always runs on the socket's own TLS
// session (usingCFStreamForTLS() is false), and the settings that asked the
// stream pair for relaxed certificate checks select nothing and never weaken
// verification. TLS verifies the chain (system authorities and TrustStore's)
// and the peer name; a client without kCFStreamSSLPeerName fails, and TLS 1.2
// is the lowest version spoken. Backgrounding keeps the connection alive with
// SO_KEEPALIVE; sends never raise SIGPIPE (MSG_NOSIGNAL). Error texts are the
// built-in English ones (there is no string table).
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"
#include "foundation/Value.h"
#include "xmpp/socket/TcpData.h"
#include "xmpp/socket/TcpSocketDelegate.h"

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tov::dispatch {
class FdSource;
class Queue;
class TimerSource;
} // namespace tov::dispatch

namespace tov::net {
class TlsSession;
struct TlsIoResult;
} // namespace tov::net

namespace tov {

class TcpPacket;
class TcpReadPacket;
class TcpSocketPreBuffer;

inline constexpr const char* kTcpSocketErrorDomain = "TcpSocketErrorDomain";
// Host look-up failures: the code is getaddrinfo's (Linux numbering).
inline constexpr const char* kTcpSocketNetDBErrorDomain = "kCFStreamErrorDomainNetDB";
// TLS failures: the code is a net::TlsStatus.
inline constexpr const char* kTcpSocketSSLErrorDomain = "kCFStreamErrorDomainSSL";

enum class TcpSocketError : long {
    NoError = 0,
    BadConfig = 1,
    BadParam = 2,
    ConnectTimeout = 3,
    ReadTimeout = 4,
    WriteTimeout = 5,
    ReadMaxedOut = 6,
    Closed = 7,
    Other = 8,
};

// Keys and values of the TLS settings dictionary handed to startTLS().
inline constexpr const char* kCFStreamSSLIsServer = "kCFStreamSSLIsServer";
inline constexpr const char* kCFStreamSSLPeerName = "kCFStreamSSLPeerName";
// An array of PEM texts (text or data): the certificate chain, leaf first,
// and its private key.
inline constexpr const char* kCFStreamSSLCertificates = "kCFStreamSSLCertificates";
inline constexpr const char* kCFStreamSSLLevel = "kCFStreamSSLLevel";
inline constexpr const char* kCFStreamSocketSecurityLevelSSLv3 = "kCFStreamSocketSecurityLevelSSLv3";
inline constexpr const char* kCFStreamSocketSecurityLevelTLSv1 = "kCFStreamSocketSecurityLevelTLSv1";
inline constexpr const char* kTcpSocketSSLProtocolVersionMin = "TcpSocketSSLProtocolVersionMin";
inline constexpr const char* kTcpSocketSSLProtocolVersionMax = "TcpSocketSSLProtocolVersionMax";
inline constexpr const char* kTcpSocketSSLCipherSuites = "TcpSocketSSLCipherSuites";
// Accepted and ignored (see the file comment).
inline constexpr const char* kCFStreamSSLAllowsAnyRoot = "kCFStreamSSLAllowsAnyRoot";
inline constexpr const char* kCFStreamSSLAllowsExpiredRoots = "kCFStreamSSLAllowsExpiredRoots";
inline constexpr const char* kCFStreamSSLValidatesCertificateChain = "kCFStreamSSLValidatesCertificateChain";
inline constexpr const char* kCFStreamSSLAllowsExpiredCertificates = "kCFStreamSSLAllowsExpiredCertificates";

class TcpSocket : public fd::Object {
public:
    // State bits (flags()).
    enum Flag : std::uint32_t {
        Started = 1 << 0,
        Connected = 1 << 1,
        NoNewReadsWrites = 1 << 2,
        ReadsPaused = 1 << 3,
        WritesPaused = 1 << 4,
        CloseAfterReads = 1 << 5,
        CloseAfterWrites = 1 << 6,
        SocketCanAcceptBytes = 1 << 7,
        ReadSourceSuspended = 1 << 8,
        WriteSourceSuspended = 1 << 9,
        TLSQueued = 1 << 10,
        StartingReadTLS = 1 << 11,
        StartingWriteTLS = 1 << 12,
        Secure = 1 << 13,
        ReadEOF = 1 << 14,
        ReadStreamClosed = 1 << 15,
        StreamsInRunLoop = 1 << 16,     // never set here
        TLSOverCFStream = 1 << 17,      // never set here
        SecureBytesAvailable = 1 << 18, // never set here
    };
    // Settings bits.
    enum Config : std::uint16_t {
        IPv4Disabled = 1,
        IPv6Disabled = 2,
        PreferIPv6 = 4,
        AllowHalfDuplex = 8,
    };

    // The addresses a host name resolved to (socket addresses as bytes).
    struct HostAddresses {
        std::vector<TcpBytes> ipv4;
        std::vector<TcpBytes> ipv6;
    };
    using HostLookupDone = std::function<void(fd::ErrorOr<HostAddresses>)>;
    // Looks a host up off the socket queue and calls `done` once, from any thread.
    using HostLookup = std::function<void(const std::string& host, std::uint16_t port, HostLookupDone done)>;

    TcpSocket();
    explicit TcpSocket(fd::Ref<dispatch::Queue> socketQueue);
    TcpSocket(fd::Weak<TcpSocketDelegate> delegate, fd::Ref<dispatch::Queue> delegateQueue,
              fd::Ref<dispatch::Queue> socketQueue = nullptr);
    // Closes (telling the delegate nothing: it cannot be handed a socket that is going away).
    ~TcpSocket() override;

    // ---- delegate and settings (getters wait for the socket queue, setters do not) ----
    fd::Weak<TcpSocketDelegate> delegate() const;
    void setDelegate(fd::Weak<TcpSocketDelegate> delegate);
    void synchronouslySetDelegate(fd::Weak<TcpSocketDelegate> delegate);
    fd::Ref<dispatch::Queue> delegateQueue() const;
    void setDelegateQueue(fd::Ref<dispatch::Queue> queue);
    void synchronouslySetDelegateQueue(fd::Ref<dispatch::Queue> queue);
    void getDelegate(fd::Weak<TcpSocketDelegate>* delegate, fd::Ref<dispatch::Queue>* queue) const;
    void setDelegate(fd::Weak<TcpSocketDelegate> delegate, fd::Ref<dispatch::Queue> queue);
    void synchronouslySetDelegate(fd::Weak<TcpSocketDelegate> delegate, fd::Ref<dispatch::Queue> queue);

    bool isIPv4Enabled() const;
    void setIPv4Enabled(bool enabled);
    bool isIPv6Enabled() const;
    void setIPv6Enabled(bool enabled);
    bool isIPv4PreferredOverIPv6() const;
    void setPreferIPv4OverIPv6(bool preferred);
    bool autoDisconnectOnClosedReadStream() const;
    void setAutoDisconnectOnClosedReadStream(bool enabled);
    fd::Value userData() const;
    void setUserData(fd::Value data);

    // ---- state ----
    bool isDisconnected() const;
    bool isConnected() const;
    bool isSecure() const;
    bool isIPv4() const;
    bool isIPv6() const;
    std::optional<std::string> connectedHost() const;
    std::uint16_t connectedPort() const;
    std::optional<std::string> localHost() const;
    std::uint16_t localPort() const;
    std::optional<TcpBytes> connectedAddress() const;
    std::optional<TcpBytes> localAddress() const;
    std::uint32_t flags() const;

    // ---- socket queue only (-1, nothing or false elsewhere) ----
    int socketFD() const;
    int socket4FD() const;
    int socket6FD() const;
    const void* readStream() const { return nullptr; }
    const void* writeStream() const { return nullptr; }
    net::TlsSession* sslContext() const;
    bool enableBackgroundingOnSocket();
    bool enableBackgroundingOnSocketWithCaveat();
    bool usingCFStreamForTLS() const { return false; }
    bool usingSecureTransportForTLS() const { return true; }

    // Runs the block on the socket queue, waiting for it.
    void performBlock(const std::function<void()>& block);
    // Lets a queue that targets the socket queue count as the socket queue.
    void markSocketQueueTargetQueue(const fd::Ref<dispatch::Queue>& queue);
    void unmarkSocketQueueTargetQueue(const fd::Ref<dispatch::Queue>& queue);

    // ---- connecting (a negative time-out means none) ----
    fd::ErrorOr<void> connectToHost(const std::string& host, std::uint16_t port);
    fd::ErrorOr<void> connectToHost(const std::string& host, std::uint16_t port, double timeout);
    // `interface`: a name ("eth0"), a numeric address, "localhost" or
    // "loopback", optionally with ":port"; empty for none.
    fd::ErrorOr<void> connectToHost(const std::string& host, std::uint16_t port, const std::string& interface,
                                    double timeout);
    fd::ErrorOr<void> connectToAddress(const TcpBytes& address);
    fd::ErrorOr<void> connectToAddress(const TcpBytes& address, double timeout);
    fd::ErrorOr<void> connectToAddress(const TcpBytes& address, const std::string& interface, double timeout);

    // ---- listening ----
    fd::ErrorOr<void> acceptOnPort(std::uint16_t port);
    fd::ErrorOr<void> acceptOnInterface(const std::string& interface, std::uint16_t port);

    // ---- closing ----
    void disconnect();
    void disconnectAfterReading();
    void disconnectAfterWriting();
    void disconnectAfterReadingAndWriting();

    // ---- reading (a caller's buffer receives the bytes at the offset and may grow) ----
    void readDataWithTimeout(double timeout, long tag);
    void readDataWithTimeout(double timeout, std::shared_ptr<TcpBytes> buffer, std::size_t offset, long tag);
    void readDataWithTimeout(double timeout, std::shared_ptr<TcpBytes> buffer, std::size_t offset,
                             std::size_t maxLength, long tag);
    void readDataToLength(std::size_t length, double timeout, long tag);
    void readDataToLength(std::size_t length, double timeout, std::shared_ptr<TcpBytes> buffer, std::size_t offset,
                          long tag);
    void readDataToData(const TcpBytes& data, double timeout, long tag);
    void readDataToData(const TcpBytes& data, double timeout, std::shared_ptr<TcpBytes> buffer, std::size_t offset,
                        long tag);
    void readDataToData(const TcpBytes& data, double timeout, std::size_t maxLength, long tag);
    void readDataToData(const TcpBytes& data, double timeout, std::shared_ptr<TcpBytes> buffer, std::size_t offset,
                        std::size_t maxLength, long tag);
    // Progress of the current read or write: done / total (1 when the total is
    // unknown), NaN when none is under way or the TLS marker is current.
    float progressOfReadReturningTag(long* tag, std::size_t* done, std::size_t* total) const;
    float progressOfWriteReturningTag(long* tag, std::size_t* done, std::size_t* total) const;

    // ---- writing (the bytes are taken as they are, not copied) ----
    void writeData(std::shared_ptr<const TcpBytes> data, double timeout, long tag);

    // ---- TLS ----
    // Queues the upgrade behind every read and write already queued.
    void startTLS(fd::Value settings);

    // ---- address helpers ----
    static std::string hostFromSockaddr4(const sockaddr_in& address);
    static std::string hostFromSockaddr6(const sockaddr_in6& address);
    static std::uint16_t portFromSockaddr4(const sockaddr_in& address);
    static std::uint16_t portFromSockaddr6(const sockaddr_in6& address);
    static std::optional<std::string> hostFromAddress(const TcpBytes& address);
    static std::uint16_t portFromAddress(const TcpBytes& address);
    static bool getHost(std::string* host, std::uint16_t* port, const TcpBytes& address);
    static TcpBytes CRLFData();
    static TcpBytes CRData();
    static TcpBytes LFData();
    static TcpBytes ZeroData();

    // The look-up a connect to a host name uses. The default runs lookupHost()
    // on a worker; a test replaces it to decide when and what it answers.
    // Returns the previous one; an empty function restores the default.
    static HostLookup setHostLookupForTesting(HostLookup lookup);
    // "localhost" and "loopback" without a resolver, else getaddrinfo.
    static fd::ErrorOr<HostAddresses> lookupHost(const std::string& host, std::uint16_t port);

private:
    fd::Ref<TcpSocket> self();
    bool isOnSocketQueue() const;
    void runSync(const std::function<void()>& block) const;
    void runAsync(std::function<void()> block);
    std::uint16_t config() const;
    void setConfigBit(std::uint16_t bit, bool set);
    // Sends on the delegate queue, holding the delegate from now until it has
    // run; `message` is called with the delegate and this socket, and queued
    // as it is rather than wrapped in a callable of its own first.
    template <class F> void notifyDelegate(F&& message)
    {
        fd::Ref<TcpSocketDelegate> delegate = delegateToNotify();
        if (!delegate)
            return;
        enqueueForDelegate([delegate = std::move(delegate), socket = self(), message = std::forward<F>(message)] {
            message(*delegate, socket);
        });
    }
    // The delegate while it lives and has a queue, else nullptr.
    fd::Ref<TcpSocketDelegate> delegateToNotify() const;
    void enqueueForDelegate(std::function<void()> block);

    // lifecycle (TcpSocket.cpp)
    fd::ErrorOr<void> preConnectWithInterface(const std::string& interface);
    void lookupDidFail(int index, const fd::Error& error);
    void lookupDidSucceed(int index, const HostAddresses& addresses);
    fd::ErrorOr<void> connectWithAddresses(std::vector<TcpBytes> addresses);
    fd::ErrorOr<void> connectNextAddress();
    fd::ErrorOr<void> startConnectAttempt(const TcpBytes& address);
    void connectAttemptFinished(int index, int fd, int socketError);
    void didConnect(int index);
    void startConnectTimeout(double timeout);
    void doConnectTimeout();
    void endConnectTimeout();
    void closeWithError(std::optional<fd::Error> error, bool tellDelegate = true);
    void maybeClose();
    bool doAccept(int parentFD);
    void setupReadAndWriteSourcesForNewlyConnectedSocket(int fd);
    void adoptAcceptedDescriptor(int fd, bool ipv4);

    // reading and writing (TcpSocketIO.cpp)
    void enqueueRead(std::shared_ptr<TcpReadPacket> packet);
    void maybeDequeueRead();
    void doReadData();
    void doReadEOF();
    void completeCurrentRead();
    void endCurrentRead();
    void setupReadTimerWithTimeout(double timeout);
    void doReadTimeout();
    void maybeDequeueWrite();
    void doWriteData();
    void completeCurrentWrite();
    void endCurrentWrite();
    void setupWriteTimerWithTimeout(double timeout);
    void doWriteTimeout();
    enum class Direction { Read, Write };
    // A one-shot timer on the socket queue that calls `fire` after `seconds`.
    fd::Ref<dispatch::TimerSource> startOneShotTimer(double seconds, void (TcpSocket::*fire)());
    // The current read's or write's time-out: the delegate may grant more time.
    void doTimeout(Direction direction);
    void doTimeoutWithExtension(Direction direction, double extension);
    void suspendReadSource();
    void resumeReadSource();
    void suspendWriteSource();
    void resumeWriteSource();

    // TLS (TcpSocketTLS.cpp)
    void maybeStartTLS();
    void sslStartTLS();
    void sslContinueHandshake();
    void flushSSLBuffers();
    net::TlsIoResult sslReadWithBuffer(std::uint8_t* buffer, std::size_t length);
    net::TlsIoResult sslWriteWithBuffer(const std::uint8_t* buffer, std::size_t length);

    std::uint32_t flags_ = 0;
    std::uint16_t config_ = 0;
    fd::Weak<TcpSocketDelegate> delegate_;
    fd::Ref<dispatch::Queue> delegateQueue_;
    int socket4FD_ = -1;
    int socket6FD_ = -1;
    int connectIndex_ = 0;
    TcpBytes connectInterface4_;
    TcpBytes connectInterface6_;
    fd::Ref<dispatch::Queue> socketQueue_;
    fd::Ref<dispatch::FdSource> accept4Source_;
    fd::Ref<dispatch::FdSource> accept6Source_;
    fd::Ref<dispatch::TimerSource> connectTimer_;
    fd::Ref<dispatch::FdSource> readSource_;
    fd::Ref<dispatch::FdSource> writeSource_;
    fd::Ref<dispatch::TimerSource> readTimer_;
    fd::Ref<dispatch::TimerSource> writeTimer_;
    std::deque<std::shared_ptr<TcpPacket>> readQueue_;
    std::deque<std::shared_ptr<TcpPacket>> writeQueue_;
    std::shared_ptr<TcpPacket> currentRead_;
    std::shared_ptr<TcpPacket> currentWrite_;
    std::size_t socketFDBytesAvailable_ = 0;
    std::unique_ptr<TcpSocketPreBuffer> preBuffer_;
    std::unique_ptr<net::TlsSession> sslContext_;
    std::unique_ptr<TcpSocketPreBuffer> sslPreBuffer_;
    std::size_t sslWriteCachedLength_ = 0;
    int sslErrCode_ = 0;
    // Its address is the queue-specific key marking the socket queue.
    const char isOnSocketQueueOrTargetQueueKey_ = 0;
    // The delegate queue the socket's own queue runs on, when it does.
    fd::Ref<dispatch::Queue> sharedTargetQueue_;
    fd::Value userData_;
    // The connect under way: the write source of the attempt, the addresses
    // still to try, the failure of the last attempt.
    fd::Ref<dispatch::FdSource> connectSource_;
    std::shared_ptr<bool> connectSourceOwnsFD_;
    std::vector<TcpBytes> connectAddresses_;
    std::size_t connectAddressIndex_ = 0;
    std::optional<fd::Error> lastConnectError_;
};

} // namespace tov
