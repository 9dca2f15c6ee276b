// TcpSocket: construction, settings, connecting, listening and closing.
#include "xmpp/socket/TcpSocket.h"

#include "dispatch/Clock.h"
#include "dispatch/FdSource.h"
#include "dispatch/Queue.h"
#include "dispatch/TimerSource.h"
#include "network/OutsideWait.h"
#include "network/TlsSession.h"
#include "xmpp/socket/TcpPackets.h"
#include "xmpp/socket/TcpSocketErrors.h"
#include "xmpp/socket/TcpSocketPreBuffer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

namespace tov {

// ---- errors ------------------------------------------------------------------

namespace tcpsocket {

namespace {

// The key and domain strings below are spelled as Foundation spells them for NSError, so code that
// looks for those names finds them in these errors.
constexpr const char* kFailureReasonKey = "NSLocalizedFailureReason";
constexpr const char* kRecoverySuggestionKey = "NSLocalizedRecoverySuggestion";
constexpr const char* kPOSIXDomain = "NSPOSIXErrorDomain";

// Builds the errors of kTcpSocketErrorDomain; the enum value becomes the numeric code, so
// renumbering TcpSocketError changes what callers see.
fd::Error socketError(TcpSocketError code, std::string_view message)
{
    return fd::Error::withDescription(kTcpSocketErrorDomain, static_cast<long>(code), message);
}

} // namespace

fd::Error badConfigError(std::string_view message)
{
    return socketError(TcpSocketError::BadConfig, message);
}

fd::Error badParamError(std::string_view message)
{
    return socketError(TcpSocketError::BadParam, message);
}

fd::Error connectTimeoutError()
{
    return socketError(TcpSocketError::ConnectTimeout, "Attempt to connect to host timed out");
}

fd::Error readTimeoutError()
{
    return socketError(TcpSocketError::ReadTimeout, "Read operation timed out");
}

fd::Error writeTimeoutError()
{
    return socketError(TcpSocketError::WriteTimeout, "Write operation timed out");
}

fd::Error readMaxedOutError()
{
    return socketError(TcpSocketError::ReadMaxedOut, "Read operation reached set maximum length");
}

fd::Error connectionClosedError()
{
    return socketError(TcpSocketError::Closed, "Socket closed by remote peer");
}

fd::Error otherError(std::string_view message)
{
    return socketError(TcpSocketError::Other, message);
}

// Takes the code as an argument instead of reading errno, so a caller can save errno before a
// cleanup call such as close() overwrites it. The reason names the step that failed and is left
// out when empty.
fd::Error errnoError(int code, std::string_view reason)
{
    fd::DictionaryBuilder builder;
    builder.set(fd::kLocalizedDescriptionKey, fd::Value(std::strerror(code)));
    if (!reason.empty())
        builder.set(kFailureReasonKey, fd::Value(reason));
    return fd::Error(kPOSIXDomain, code, builder.build());
}

// getaddrinfo has its own EAI_ codes, which overlap errno values in number but not in meaning,
// hence the separate domain and gai_strerror.
fd::Error gaiError(int code)
{
    return fd::Error::withDescription(kTcpSocketNetDBErrorDomain, code, gai_strerror(code));
}

// The description is set only when a detail is given; without one the error carries just the
// status and the recovery text.
fd::Error sslError(int status, std::string_view detail)
{
    fd::DictionaryBuilder builder;
    builder.set(kRecoverySuggestionKey, fd::Value("Error code definition can be found in the platform's SecureTransport.h"));
    if (!detail.empty())
        builder.set(fd::kLocalizedDescriptionKey, fd::Value(detail));
    return fd::Error(kTcpSocketSSLErrorDomain, status, builder.build());
}

} // namespace tcpsocket

using namespace tcpsocket;

// ---- helpers -----------------------------------------------------------------

namespace {

constexpr std::size_t kPreBufferCapacity = 4096;

// Copies the raw bytes, so the result stays valid after a stack structure passed in has gone.
TcpBytes bytesOf(const void* address, std::size_t length)
{
    const auto* p = static_cast<const std::uint8_t*>(address);
    return TcpBytes(p, p + length);
}

// Takes the port in host order and stores it in network order, as the other address helpers here
// do. The braces zero the structure, so no stray stack bytes end up in the copied address.
TcpBytes loopback4(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return bytesOf(&a, sizeof a);
}

TcpBytes loopback6(std::uint16_t port)
{
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    return bytesOf(&a, sizeof a);
}

// The size is compared first, so the family field is read only from a buffer that is long enough;
// an empty vector is simply not an address. The size must match exactly, so an address in a larger
// buffer has to be cut to its real length beforehand.
bool isAddress4(const TcpBytes& a)
{
    return a.size() == sizeof(sockaddr_in) && reinterpret_cast<const sockaddr*>(a.data())->sa_family == AF_INET;
}

bool isAddress6(const TcpBytes& a)
{
    return a.size() == sizeof(sockaddr_in6) && reinterpret_cast<const sockaddr*>(a.data())->sa_family == AF_INET6;
}

// Rewrites the port in place; bytes that are neither an IPv4 nor an IPv6 address are left as they
// are.
void setPort(TcpBytes& address, std::uint16_t port)
{
    if (isAddress4(address))
        reinterpret_cast<sockaddr_in*>(address.data())->sin_port = htons(port);
    else if (isAddress6(address))
        reinterpret_cast<sockaddr_in6*>(address.data())->sin6_port = htons(port);
}

// 0 stands both for "no port chosen" and for bytes that are not an address; callers use it to tell
// whether a fixed local port was asked for.
std::uint16_t portOf(const TcpBytes& address)
{
    if (isAddress4(address))
        return ntohs(reinterpret_cast<const sockaddr_in*>(address.data())->sin_port);
    if (isAddress6(address))
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address.data())->sin6_port);
    return 0;
}

// An interface description ("eth0", "192.168.1.2", "localhost", with an
// optional ":port") as an IPv4 and an IPv6 address; either may be empty.
void getInterfaceAddress(TcpBytes* interface4, TcpBytes* interface6, const std::string& description,
                         std::uint16_t port)
{
    std::string interface;
    std::size_t colon = description.find(':');
    interface = description.substr(0, colon);
    // A port passed by the caller wins; the one in the description counts only when the argument
    // is 0.
    if (colon != std::string::npos && port == 0) {
        std::string_view digits(description);
        digits = digits.substr(colon + 1);
        digits = digits.substr(0, digits.find(':'));
        long value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // from_chars stops at the first character that is not a digit, so "80abc" gives 80. Empty,
        // overlong or out-of-range digits, such as "70000", give 0, which lets the system pick a
        // port.
        port = ec == std::errc() && value >= 1 && value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
        (void)end;
    }
    interface4->clear();
    interface6->clear();
    // No interface means the wildcard address of both families. A description such as ":5000" gets
    // here too, with port 5000.
    if (interface.empty()) {
        sockaddr_in any4{};
        any4.sin_family = AF_INET;
        any4.sin_port = htons(port);
        any4.sin_addr.s_addr = htonl(INADDR_ANY);
        sockaddr_in6 any6{};
        any6.sin6_family = AF_INET6;
        any6.sin6_port = htons(port);
        any6.sin6_addr = in6addr_any;
        *interface4 = bytesOf(&any4, sizeof any4);
        *interface6 = bytesOf(&any6, sizeof any6);
        return;
    }
    // Answered without walking the interface list, so both loopback addresses are given whatever
    // the interfaces look like.
    if (interface == "localhost" || interface == "loopback") {
        *interface4 = loopback4(port);
        *interface6 = loopback6(port);
        return;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return;
    for (ifaddrs* cursor = list; cursor; cursor = cursor->ifa_next) {
        // getifaddrs may list an interface that has no address, and then this pointer is null.
        if (!cursor->ifa_addr)
            continue;
        int family = cursor->ifa_addr->sa_family;
        // The empty() test lets the first match of each family win. The loop runs on after a
        // match, because a name like "eth0" can have an IPv4 entry and a separate IPv6 entry,
        // while a numeric address fills only one of the two.
        if (family == AF_INET && interface4->empty()) {
            sockaddr_in a;
            // Worked on as a copy, so setting the port does not touch the list that getifaddrs
            // owns.
            std::memcpy(&a, cursor->ifa_addr, sizeof a);
            if (interface == cursor->ifa_name || interface == TcpSocket::hostFromSockaddr4(a)) {
                a.sin_port = htons(port);
                *interface4 = bytesOf(&a, sizeof a);
            }
        } else if (family == AF_INET6 && interface6->empty()) {
            sockaddr_in6 a;
            std::memcpy(&a, cursor->ifa_addr, sizeof a);
            if (interface == cursor->ifa_name || interface == TcpSocket::hostFromSockaddr6(a)) {
                a.sin6_port = htons(port);
                *interface6 = bytesOf(&a, sizeof a);
            }
        }
    }
    freeifaddrs(list);
}

// Guards lookupOverride(), which is shared by the sockets of the whole process. A function-local
// static is built on first use, and the language makes that first use thread-safe.
std::mutex& lookupMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Read or change it only while holding lookupMutex(). An empty function means that
// defaultHostLookup is used.
TcpSocket::HostLookup& lookupOverride()
{
    static TcpSocket::HostLookup lookup;
    return lookup;
}

// getaddrinfo blocks, so the lookup runs on a global queue and not on the socket's own. `done` is
// called there as well, and it is up to `done` to get back to the socket queue.
void defaultHostLookup(const std::string& host, std::uint16_t port, TcpSocket::HostLookupDone done)
{
    dispatch::Queue::global()->async([host, port, done = std::move(done)] {
        // Starts as an error only so that the variable can live outside the inner scope, which
        // ends the wait before `done` runs.
        fd::ErrorOr<TcpSocket::HostAddresses> result = fd::Error();
        {
            net::OutsideWait wait;
            result = TcpSocket::lookupHost(host, port);
        }
        done(std::move(result));
    });
}

// Reads the present flags first, so that adding O_NONBLOCK keeps the others. Returns -1 when
// either fcntl call fails.
int setNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags < 0 ? -1 : fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

} // namespace

// ---- construction --------------------------------------------------------------

TcpSocket::TcpSocket() : TcpSocket(fd::Weak<TcpSocketDelegate>(), nullptr, nullptr) {}

// Leaves the socket without delegate and delegate queue; connecting and accepting are refused
// until both are set.
TcpSocket::TcpSocket(fd::Ref<dispatch::Queue> socketQueue)
    : TcpSocket(fd::Weak<TcpSocketDelegate>(), nullptr, std::move(socketQueue))
{
}

// The other constructors end up here. The initializer copies socketQueue and does not move it,
// because the body still has to test whether the caller passed one.
TcpSocket::TcpSocket(fd::Weak<TcpSocketDelegate> delegate, fd::Ref<dispatch::Queue> delegateQueue,
                     fd::Ref<dispatch::Queue> socketQueue)
    : delegate_(std::move(delegate)), delegateQueue_(std::move(delegateQueue)),
      socketQueue_(socketQueue ? socketQueue : dispatch::Queue::serial("TcpSocket")),
      preBuffer_(std::make_unique<TcpSocketPreBuffer>(kPreBufferCapacity))
{
    // isOnSocketQueue() looks for this mark to tell whether the running code is already on the
    // socket's queue.
    socketQueue_->setSpecific(&isOnSocketQueueOrTargetQueueKey_, this);
    // A queue of its own runs as work of a plain serial delegate queue: a
    // result reaches the delegate, and the delegate's next request the
    // socket, on the thread that already runs, without a hop.
    if (!socketQueue && delegateQueue_ && delegateQueue_->kind() == dispatch::Queue::Kind::Serial &&
        !delegateQueue_->isMain()) {
        // From here on the delegate queue must be marked too. Without the mark, a runSync() called
        // from a delegate method would wait for a queue whose work can only run on the thread that
        // is waiting.
        socketQueue_->setTarget(delegateQueue_);
        sharedTargetQueue_ = delegateQueue_;
        markSocketQueueTargetQueue(sharedTargetQueue_);
    }
}

// Closes without telling the delegate: a notification needs a shared reference to the socket, and
// none can be made once destruction has begun. Capturing the bare `this` works because sync()
// returns only after the block has finished.
TcpSocket::~TcpSocket()
{
    if (isOnSocketQueue())
        closeWithError(std::nullopt, false);
    else
        socketQueue_->sync([this] { closeWithError(std::nullopt, false); });
    // The queues may outlive the socket, so the marks holding its address are removed.
    socketQueue_->setSpecific(&isOnSocketQueueOrTargetQueueKey_, nullptr);
    if (sharedTargetQueue_)
        unmarkSocketQueueTargetQueue(sharedTargetQueue_);
}

// Works only while a shared pointer owns the socket, so neither the constructor nor the destructor
// may use it.
fd::Ref<TcpSocket> TcpSocket::self()
{
    return std::static_pointer_cast<TcpSocket>(shared_from_this());
}

// Also true on a delegate queue that was marked, since work there cannot overlap the socket queue
// that targets it.
bool TcpSocket::isOnSocketQueue() const
{
    return dispatch::Queue::currentSpecific(&isOnSocketQueueOrTargetQueueKey_) == this;
}

// Runs the block inline when already on the socket queue, because a sync() onto the queue one is
// running on would wait for itself. The getters read their fields through this, which is why the
// fields need no lock.
void TcpSocket::runSync(const std::function<void()>& block) const
{
    if (isOnSocketQueue())
        block();
    else
        socketQueue_->sync(block);
}

// On the socket queue the block has run by the time this returns; from elsewhere it may still be
// waiting. With a serial socket queue, a getter called next from the same thread still sees the
// change, as its block is queued behind this one.
void TcpSocket::runAsync(std::function<void()> block)
{
    if (isOnSocketQueue())
        block();
    else
        socketQueue_->async(std::move(block));
}

// Null when the queue is missing or the delegate is gone, so one test covers both.
fd::Ref<TcpSocketDelegate> TcpSocket::delegateToNotify() const
{
    return delegateQueue_ ? delegate_.lock() : nullptr;
}

// delegateQueue_ must be set when this is called.
void TcpSocket::enqueueForDelegate(std::function<void()> block)
{
    delegateQueue_->async(std::move(block));
}

// ---- delegate and settings -----------------------------------------------------

fd::Weak<TcpSocketDelegate> TcpSocket::delegate() const
{
    fd::Weak<TcpSocketDelegate> result;
    runSync([&] { result = delegate_; });
    return result;
}

// The block holds a strong reference, so the socket stays alive until the change is made. Use the
// synchronous form when the change must be in place on return, whichever thread calls.
void TcpSocket::setDelegate(fd::Weak<TcpSocketDelegate> delegate)
{
    runAsync([self = self(), delegate = std::move(delegate)] { self->delegate_ = delegate; });
}

void TcpSocket::synchronouslySetDelegate(fd::Weak<TcpSocketDelegate> delegate)
{
    runSync([&] { delegate_ = std::move(delegate); });
}

fd::Ref<dispatch::Queue> TcpSocket::delegateQueue() const
{
    fd::Ref<dispatch::Queue> result;
    runSync([&] { result = delegateQueue_; });
    return result;
}

void TcpSocket::setDelegateQueue(fd::Ref<dispatch::Queue> queue)
{
    runAsync([self = self(), queue = std::move(queue)] { self->delegateQueue_ = queue; });
}

void TcpSocket::synchronouslySetDelegateQueue(fd::Ref<dispatch::Queue> queue)
{
    runSync([&] { delegateQueue_ = std::move(queue); });
}

// Both values are read in one block, so they belong together even if another thread is replacing
// the pair. Either pointer may be null.
void TcpSocket::getDelegate(fd::Weak<TcpSocketDelegate>* delegate, fd::Ref<dispatch::Queue>* queue) const
{
    runSync([&] {
        if (delegate)
            *delegate = delegate_;
        if (queue)
            *queue = delegateQueue_;
    });
}

// One block changes both fields, so no work on the socket queue sees the new delegate with the old
// queue.
void TcpSocket::setDelegate(fd::Weak<TcpSocketDelegate> delegate, fd::Ref<dispatch::Queue> queue)
{
    runAsync([self = self(), delegate = std::move(delegate), queue = std::move(queue)] {
        self->delegate_ = delegate;
        self->delegateQueue_ = queue;
    });
}

void TcpSocket::synchronouslySetDelegate(fd::Weak<TcpSocketDelegate> delegate, fd::Ref<dispatch::Queue> queue)
{
    runSync([&] {
        delegate_ = std::move(delegate);
        delegateQueue_ = std::move(queue);
    });
}

namespace {

// With config 0b0101 and bit 0b0100, clearing gives 0b0001 and setting leaves 0b0101; the other
// bits stay as they are.
std::uint16_t withBit(std::uint16_t config, std::uint16_t bit, bool set)
{
    return set ? config | bit : config & ~bit;
}

} // namespace

// The settings are bits that are set when the feature is off.
bool TcpSocket::isIPv4Enabled() const
{
    return !(config() & IPv4Disabled);
}

// Note the inversion: enabling clears the bit. A config of 0 therefore means both families on,
// IPv4 preferred and automatic disconnect on.
void TcpSocket::setIPv4Enabled(bool enabled)
{
    setConfigBit(IPv4Disabled, !enabled);
}

bool TcpSocket::isIPv6Enabled() const
{
    return !(config() & IPv6Disabled);
}

void TcpSocket::setIPv6Enabled(bool enabled)
{
    setConfigBit(IPv6Disabled, !enabled);
}

bool TcpSocket::isIPv4PreferredOverIPv6() const
{
    return !(config() & PreferIPv6);
}

void TcpSocket::setPreferIPv4OverIPv6(bool preferred)
{
    setConfigBit(PreferIPv6, !preferred);
}

bool TcpSocket::autoDisconnectOnClosedReadStream() const
{
    return !(config() & AllowHalfDuplex);
}

void TcpSocket::setAutoDisconnectOnClosedReadStream(bool enabled)
{
    setConfigBit(AllowHalfDuplex, !enabled);
}

std::uint16_t TcpSocket::config() const
{
    std::uint16_t result = 0;
    runSync([&] { result = config_; });
    return result;
}

// Reads, changes and writes config_ inside one block on the socket queue, so two setters called
// from different threads do not lose each other's bit.
void TcpSocket::setConfigBit(std::uint16_t bit, bool set)
{
    runAsync([self = self(), bit, set] { self->config_ = withBit(self->config_, bit, set); });
}

fd::Value TcpSocket::userData() const
{
    fd::Value result;
    runSync([&] { result = userData_; });
    return result;
}

void TcpSocket::setUserData(fd::Value data)
{
    runAsync([self = self(), data = std::move(data)] { self->userData_ = data; });
}

// ---- state -------------------------------------------------------------------

bool TcpSocket::isDisconnected() const
{
    // Started is set while a host lookup runs, while connecting and while listening, so none of
    // these counts as disconnected. A socket can therefore be neither disconnected nor connected.
    bool result = false;
    runSync([&] { result = (flags_ & Started) == 0; });
    return result;
}

bool TcpSocket::isConnected() const
{
    bool result = false;
    runSync([&] { result = (flags_ & Connected) != 0; });
    return result;
}

bool TcpSocket::isSecure() const
{
    bool result = false;
    runSync([&] { result = (flags_ & Secure) != 0; });
    return result;
}

// Answers from the open descriptor and not from the settings. It is true during a connect attempt
// over IPv4, and a listener on both families is IPv4 and IPv6 at once.
bool TcpSocket::isIPv4() const
{
    bool result = false;
    runSync([&] { result = socket4FD_ != -1; });
    return result;
}

bool TcpSocket::isIPv6() const
{
    bool result = false;
    runSync([&] { result = socket6FD_ != -1; });
    return result;
}

std::uint32_t TcpSocket::flags() const
{
    std::uint32_t result = 0;
    runSync([&] { result = flags_; });
    return result;
}

namespace {

// The peer's or the own address of a descriptor, as bytes.
std::optional<TcpBytes> addressOf(int fd, bool peer)
{
    if (fd < 0)
        return std::nullopt;
    // Large enough for either family. The call then lowers `length` to the real size, so an IPv4
    // address comes back with exactly sizeof(sockaddr_in) bytes, as isAddress4() requires.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                  : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (rc != 0)
        return std::nullopt;
    return bytesOf(&address, length);
}

} // namespace

// Asks the system each time and stores nothing, so the answer is empty once the descriptor is
// closed, and also for a listener, which has no peer. When both descriptors are open, the IPv4 one
// is asked.
std::optional<std::string> TcpSocket::connectedHost() const
{
    std::optional<std::string> result;
    runSync([&] {
        if (auto address = addressOf(socket4FD_ != -1 ? socket4FD_ : socket6FD_, true))
            result = hostFromAddress(*address);
    });
    return result;
}

// 0 when there is no peer to ask about.
std::uint16_t TcpSocket::connectedPort() const
{
    std::uint16_t result = 0;
    runSync([&] {
        if (auto address = addressOf(socket4FD_ != -1 ? socket4FD_ : socket6FD_, true))
            result = portFromAddress(*address);
    });
    return result;
}

std::optional<std::string> TcpSocket::localHost() const
{
    std::optional<std::string> result;
    runSync([&] {
        if (auto address = addressOf(socket4FD_ != -1 ? socket4FD_ : socket6FD_, false))
            result = hostFromAddress(*address);
    });
    return result;
}

// Tells which port the system picked after acceptOnPort(0). acceptOnInterface() gives both
// families the same port in that case, so asking the IPv4 descriptor is enough.
std::uint16_t TcpSocket::localPort() const
{
    std::uint16_t result = 0;
    runSync([&] {
        if (auto address = addressOf(socket4FD_ != -1 ? socket4FD_ : socket6FD_, false))
            result = portFromAddress(*address);
    });
    return result;
}

std::optional<TcpBytes> TcpSocket::connectedAddress() const
{
    std::optional<TcpBytes> result;
    runSync([&] { result = addressOf(socket4FD_ != -1 ? socket4FD_ : socket6FD_, true); });
    return result;
}

std::optional<TcpBytes> TcpSocket::localAddress() const
{
    std::optional<TcpBytes> result;
    runSync([&] { result = addressOf(socket4FD_ != -1 ? socket4FD_ : socket6FD_, false); });
    return result;
}

// ---- socket queue only ---------------------------------------------------------

int TcpSocket::socketFD() const
{
    // Off the socket queue the descriptor could be closed, and its number reused, between this
    // call and its use, so -1 is returned there. Callers get at it from within performBlock().
    if (!isOnSocketQueue())
        return -1;
    return socket4FD_ != -1 ? socket4FD_ : socket6FD_;
}

int TcpSocket::socket4FD() const
{
    return isOnSocketQueue() ? socket4FD_ : -1;
}

int TcpSocket::socket6FD() const
{
    return isOnSocketQueue() ? socket6FD_ : -1;
}

// The session stays owned by the socket and is destroyed in closeWithError(), so the pointer must
// not be kept beyond the block that asked for it.
net::TlsSession* TcpSocket::sslContext() const
{
    return isOnSocketQueue() ? sslContext_.get() : nullptr;
}

bool TcpSocket::enableBackgroundingOnSocket()
{
    return enableBackgroundingOnSocketWithCaveat();
}

// All this does is turn on TCP keep-alive. It fails off the socket queue and before the connection
// is up, so call it inside performBlock().
bool TcpSocket::enableBackgroundingOnSocketWithCaveat()
{
    if (!isOnSocketQueue() || !(flags_ & Connected))
        return false;
    int fd = socketFD();
    int on = 1;
    return fd != -1 && setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
}

void TcpSocket::performBlock(const std::function<void()>& block)
{
    runSync(block);
}

// From now on code on this queue runs the socket's blocks inline. That holds only if the socket
// queue really targets the given queue; otherwise both could touch the fields at the same time.
void TcpSocket::markSocketQueueTargetQueue(const fd::Ref<dispatch::Queue>& queue)
{
    queue->setSpecific(&isOnSocketQueueOrTargetQueueKey_, this);
}

// The destructor removes only the mark the constructor set, so whoever marks another queue has to
// unmark it before the socket goes away.
void TcpSocket::unmarkSocketQueueTargetQueue(const fd::Ref<dispatch::Queue>& queue)
{
    queue->setSpecific(&isOnSocketQueueOrTargetQueueKey_, nullptr);
}

// ---- connecting ----------------------------------------------------------------

fd::ErrorOr<void> TcpSocket::preConnectWithInterface(const std::string& interface)
{
    // The checks come before any field is changed, so a refused connect leaves the socket as it
    // was.
    if (delegate_.expired())
        return badConfigError("Attempting to connect without a delegate. Set a delegate first.");
    if (!delegateQueue_)
        return badConfigError("Attempting to connect without a delegate queue. Set a delegate queue first.");
    if (flags_ & Started)
        return badConfigError("Attempting to connect while connected or accepting connections. Disconnect first.");
    bool ipv4Disabled = config_ & IPv4Disabled;
    bool ipv6Disabled = config_ & IPv6Disabled;
    if (ipv4Disabled && ipv6Disabled)
        return badConfigError("Both IPv4 and IPv6 have been disabled. Must enable at least one protocol first.");
    if (!interface.empty()) {
        TcpBytes interface4;
        TcpBytes interface6;
        // The port argument is 0, so a description such as "eth0:5000" can set the local port to
        // connect from.
        getInterfaceAddress(&interface4, &interface6, interface, 0);
        if (interface4.empty() && interface6.empty())
            return badParamError("Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP address.");
        if (ipv4Disabled && interface6.empty())
            return badParamError("IPv4 has been disabled and specified interface doesn't support IPv6.");
        if (ipv6Disabled && interface4.empty())
            return badParamError("IPv6 has been disabled and specified interface doesn't support IPv4.");
        // Kept for startConnectAttempt(), which binds to the one that fits the family of the
        // address it tries. endConnectTimeout() clears them.
        connectInterface4_ = std::move(interface4);
        connectInterface6_ = std::move(interface6);
    }
    // Requests queued before the connect are dropped; those made after it has begun stay queued
    // until didConnect().
    readQueue_.clear();
    writeQueue_.clear();
    return {};
}

// A timeout of -1, like any negative value, means that the attempt may take as long as the system
// lets it.
fd::ErrorOr<void> TcpSocket::connectToHost(const std::string& host, std::uint16_t port)
{
    return connectToHost(host, port, std::string(), -1);
}

fd::ErrorOr<void> TcpSocket::connectToHost(const std::string& host, std::uint16_t port, double timeout)
{
    return connectToHost(host, port, std::string(), timeout);
}

fd::ErrorOr<void> TcpSocket::connectToHost(const std::string& host, std::uint16_t port, const std::string& interface,
                                           double timeout)
{
    if (host.empty())
        return badParamError("Invalid host parameter (nil or \"\"). Should be a domain name or IP address string.");
    fd::ErrorOr<void> result;
    runSync([&] {
        result = preConnectWithInterface(interface);
        if (!result)
            return;
        // Set before the lookup starts, so that a second connect or accept is refused while the
        // first is still resolving.
        flags_ |= Started;
        // Marks the results of this attempt. If the index is 4 now and a timeout raises it, a
        // lookup that answers later with 4 is ignored.
        int index = connectIndex_;
        HostLookup lookup;
        {
            // Held just long enough to copy the function, so the lookup itself runs without the
            // lock.
            std::lock_guard lock(lookupMutex());
            lookup = lookupOverride();
        }
        // A weak reference, so a slow lookup does not keep a socket alive that nobody else holds.
        std::weak_ptr<TcpSocket> weak = self();
        // May be called on any thread, and therefore posts to the socket queue before touching the
        // socket. It holds the queue itself, since the socket may be gone by then.
        auto done = [weak, index, queue = socketQueue_](fd::ErrorOr<HostAddresses> addresses) {
            queue->async([weak, index, addresses = std::move(addresses)] {
                auto socket = weak.lock();
                if (!socket)
                    return;
                if (addresses)
                    socket->lookupDidSucceed(index, *addresses);
                else
                    socket->lookupDidFail(index, addresses.error());
            });
        };
        if (lookup)
            lookup(host, port, std::move(done));
        else
            defaultHostLookup(host, port, std::move(done));
        // The one timer covers the lookup and the attempts on all the addresses together; it is
        // not restarted for each address.
        startConnectTimeout(timeout);
    });
    return result;
}

fd::ErrorOr<void> TcpSocket::connectToAddress(const TcpBytes& address)
{
    return connectToAddress(address, std::string(), -1);
}

fd::ErrorOr<void> TcpSocket::connectToAddress(const TcpBytes& address, double timeout)
{
    return connectToAddress(address, std::string(), timeout);
}

fd::ErrorOr<void> TcpSocket::connectToAddress(const TcpBytes& address, const std::string& interface, double timeout)
{
    fd::ErrorOr<void> result;
    runSync([&] {
        // The address is checked against the settings before preConnectWithInterface(), so the
        // caller learns of a disabled family without any state having changed.
        bool ipv4 = isAddress4(address);
        bool ipv6 = isAddress6(address);
        if (!ipv4 && !ipv6) {
            result = badParamError("A valid IPv4 or IPv6 address was not given");
            return;
        }
        if (ipv4 && (config_ & IPv4Disabled)) {
            result = badParamError("IPv4 has been disabled and an IPv4 address was passed.");
            return;
        }
        if (ipv6 && (config_ & IPv6Disabled)) {
            result = badParamError("IPv6 has been disabled and an IPv6 address was passed.");
            return;
        }
        result = preConnectWithInterface(interface);
        if (!result)
            return;
        result = connectWithAddresses({address});
        if (!result)
            return;
        // Set only once an attempt is under way. A failure up to here is returned to the caller,
        // and a later one reaches the delegate through closeWithError().
        flags_ |= Started;
        startConnectTimeout(timeout);
    });
    return result;
}

// Blocks until the resolver answers, so keep it off the socket queue and the delegate queue.
fd::ErrorOr<TcpSocket::HostAddresses> TcpSocket::lookupHost(const std::string& host, std::uint16_t port)
{
    HostAddresses addresses;
    // Answered without the resolver, always with one address of each family.
    if (host == "localhost" || host == "loopback") {
        addresses.ipv4.push_back(loopback4(port));
        addresses.ipv6.push_back(loopback6(port));
        return addresses;
    }
    addrinfo hints{};
    // Asks for both families in one call. Fixing the socket type and protocol keeps the resolver
    // from listing the same address again for other kinds of socket.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &results);
    if (rc != 0)
        return gaiError(rc);
    for (addrinfo* cursor = results; cursor; cursor = cursor->ai_next) {
        // Copies exactly the size of the structure, which the exact size test of isAddress4() and
        // isAddress6() relies on. Within a family the resolver's order is kept.
        if (cursor->ai_family == AF_INET && cursor->ai_addrlen >= sizeof(sockaddr_in))
            addresses.ipv4.push_back(bytesOf(cursor->ai_addr, sizeof(sockaddr_in)));
        else if (cursor->ai_family == AF_INET6 && cursor->ai_addrlen >= sizeof(sockaddr_in6))
            addresses.ipv6.push_back(bytesOf(cursor->ai_addr, sizeof(sockaddr_in6)));
    }
    freeaddrinfo(results);
    // A successful result thus holds at least one address, even when the resolver lists only other
    // families.
    if (addresses.ipv4.empty() && addresses.ipv6.empty())
        return gaiError(EAI_FAIL);
    return addresses;
}

// Replaces the lookup for the whole process and returns the previous one, so a test can put it
// back; an empty function brings the default back. Lookups already started are not affected.
TcpSocket::HostLookup TcpSocket::setHostLookupForTesting(HostLookup lookup)
{
    std::lock_guard lock(lookupMutex());
    std::swap(lookupOverride(), lookup);
    return lookup;
}

void TcpSocket::lookupDidFail(int index, const fd::Error& error)
{
    if (index != connectIndex_)
        return; // an abandoned attempt
    endConnectTimeout();
    // Started is still set, so the delegate hears of the failed lookup as a disconnect that
    // carries the error.
    closeWithError(error);
}

void TcpSocket::lookupDidSucceed(int index, const HostAddresses& addresses)
{
    if (index != connectIndex_)
        return;
    // Read afresh, because the settings may have changed while the lookup ran.
    bool ipv4Disabled = config_ & IPv4Disabled;
    bool ipv6Disabled = config_ & IPv6Disabled;
    if (ipv4Disabled && addresses.ipv6.empty()) {
        closeWithError(otherError("IPv4 has been disabled and DNS lookup found no IPv6 address."));
        return;
    }
    if (ipv6Disabled && addresses.ipv4.empty()) {
        closeWithError(otherError("IPv6 has been disabled and DNS lookup found no IPv4 address."));
        return;
    }
    // Every address, preferred family first.
    std::vector<TcpBytes> ordered;
    // Pointers are swapped here, not the lists, so the loop below can still tell the families
    // apart by address. With IPv6 preferred, IPv4 {A} and IPv6 {B, C} become B, C, A; a disabled
    // family is left out.
    const std::vector<TcpBytes>* families[2] = {&addresses.ipv4, &addresses.ipv6};
    if (config_ & PreferIPv6)
        std::swap(families[0], families[1]);
    for (const std::vector<TcpBytes>* family : families) {
        bool disabled = family == &addresses.ipv4 ? ipv4Disabled : ipv6Disabled;
        if (!disabled)
            ordered.insert(ordered.end(), family->begin(), family->end());
    }
    auto result = connectWithAddresses(std::move(ordered));
    if (!result)
        closeWithError(result.error());
}

// Starts a new round: the index and the last error belong to one list of addresses and must not
// carry over from an earlier connect.
fd::ErrorOr<void> TcpSocket::connectWithAddresses(std::vector<TcpBytes> addresses)
{
    connectAddresses_ = std::move(addresses);
    connectAddressIndex_ = 0;
    lastConnectError_.reset();
    return connectNextAddress();
}

fd::ErrorOr<void> TcpSocket::connectNextAddress()
{
    // Addresses that fail at once are skipped, and the first attempt that gets under way ends the
    // loop. The index has already moved past it, so the next call goes on with the following
    // address: with three addresses, if the second fails later, the third is tried.
    while (connectAddressIndex_ < connectAddresses_.size()) {
        auto started = startConnectAttempt(connectAddresses_[connectAddressIndex_++]);
        if (started)
            return {};
        lastConnectError_ = started.error();
    }
    // When none is left, the most recent failure is reported, which may come from an attempt that
    // failed after it had started.
    if (lastConnectError_)
        return *lastConnectError_;
    return otherError("No address to connect to");
}

// Returns as soon as the attempt is under way; the outcome comes later through
// connectAttemptFinished(). An error returned here means no descriptor was left open.
fd::ErrorOr<void> TcpSocket::startConnectAttempt(const TcpBytes& address)
{
    bool ipv6 = isAddress6(address);
    int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errnoError(errno, "Error in socket() function");
    // Empty means no interface was asked for, and the system chooses the local address.
    const TcpBytes& interface = ipv6 ? connectInterface6_ : connectInterface4_;
    if (!interface.empty()) {
        // With a fixed local port, an earlier connection from that port may still linger in
        // TIME_WAIT and would make bind() fail. A port chosen by the system does not need this.
        if (portOf(interface) != 0) {
            int on = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        }
        if (::bind(fd, reinterpret_cast<const sockaddr*>(interface.data()), static_cast<socklen_t>(interface.size())) != 0) {
            // Saved first, since close() may overwrite errno.
            int error = errno;
            ::close(fd);
            return errnoError(error, "Error in bind() function");
        }
    }
    // EINPROGRESS is the usual answer on a non-blocking descriptor. A connect that succeeds at
    // once takes the same path, as its descriptor is writable straight away.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(address.data()), static_cast<socklen_t>(address.size())) != 0 &&
        errno != EINPROGRESS) {
        int error = errno;
        ::close(fd);
        return errnoError(error, "Error in connect() function");
    }
    (ipv6 ? socket6FD_ : socket4FD_) = fd;
    // The connect completes when the descriptor turns writable; until the
    // socket adopts it, the attempt's source owns the descriptor.
    int index = connectIndex_;
    // Shared with the cancel handler, which can run after the socket has let go of the source or
    // is gone itself.
    auto ownsFD = std::make_shared<bool>(true);
    auto source = dispatch::FdSource::make(fd, dispatch::FdSource::Kind::Write, socketQueue_);
    std::weak_ptr<TcpSocket> weak = self();
    source->setEventHandler([weak, index, fd] {
        auto socket = weak.lock();
        if (!socket)
            return;
        int error = 0;
        socklen_t length = sizeof error;
        // A descriptor turns writable on failure as well as on success; SO_ERROR tells them apart,
        // with 0 for success and otherwise the errno value of the failure.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        socket->connectAttemptFinished(index, fd, error);
    });
    source->setCancelHandler([fd, ownsFD] {
        if (*ownsFD)
            ::close(fd);
    });
    connectSource_ = source;
    connectSourceOwnsFD_ = ownsFD;
    source->resume();
    return {};
}

void TcpSocket::connectAttemptFinished(int index, int fd, int socketError)
{
    // The index stays the same while one connect works through its addresses, so the descriptor is
    // compared as well; together they keep out events from an attempt that was given up.
    if (index != connectIndex_ || !connectSource_ || connectSource_->fd() != fd)
        return;
    // Must come before cancel(), because the cancel handler looks at the flag to decide whether to
    // close the descriptor. On failure the flag stays true and the handler closes it, so here only
    // the number is forgotten.
    if (socketError == 0)
        *connectSourceOwnsFD_ = false; // the socket takes the descriptor over
    else
        (socket4FD_ == fd ? socket4FD_ : socket6FD_) = -1;
    connectSource_->cancel();
    connectSource_.reset();
    connectSourceOwnsFD_.reset();
    if (socketError == 0) {
        didConnect(index);
        return;
    }
    // The next address is tried within the time left on the same timer. Only when no further
    // attempt can be started does the socket close and report the error.
    lastConnectError_ = errnoError(socketError, "Error in connect() function");
    auto next = connectNextAddress();
    if (!next)
        closeWithError(next.error());
}

void TcpSocket::didConnect(int index)
{
    if (index != connectIndex_)
        return;
    flags_ |= Connected;
    // Stops the timer and raises connectIndex_, so `index` no longer matches from here on.
    endConnectTimeout();
    connectAddresses_.clear();
    int fd = socketFD();
    std::string host;
    std::uint16_t port = 0;
    // The peer may have gone already; the delegate then gets an empty host and port 0.
    if (auto peer = addressOf(fd, true))
        getHost(&host, &port, *peer);
    // Issued before the read and write sources exist, so the connect notice goes ahead of anything
    // those sources bring about.
    notifyDelegate([host, port](TcpSocketDelegate& d, const fd::Ref<TcpSocket>& s) {
        d.socketDidConnectToHost(s, host, port);
    });
    if (setNonBlocking(fd) < 0) {
        closeWithError(otherError("Error enabling non-blocking IO on socket (fcntl)"));
        return;
    }
    setupReadAndWriteSourcesForNewlyConnectedSocket(fd);
    // Starts the reads and writes that were queued while the connection was being made.
    maybeDequeueRead();
    maybeDequeueWrite();
}

void TcpSocket::startConnectTimeout(double timeout)
{
    // 0 is a real timeout that is due at once; only a negative value means none.
    if (timeout >= 0)
        connectTimer_ = startOneShotTimer(timeout, &TcpSocket::doConnectTimeout);
}

// The handler runs on the socket queue, so `fire` can use the fields directly. It holds the socket
// weakly, so a pending timer does not keep it alive; the caller keeps the returned timer in order
// to cancel it.
fd::Ref<dispatch::TimerSource> TcpSocket::startOneShotTimer(double seconds, void (TcpSocket::*fire)())
{
    auto timer = dispatch::TimerSource::make(socketQueue_);
    std::weak_ptr<TcpSocket> weak = self();
    timer->setEventHandler([weak, fire] {
        if (auto socket = weak.lock())
            (socket.get()->*fire)();
    });
    timer->setTimer(dispatch::Clock::deadlineAfter(seconds), dispatch::kForever);
    timer->resume();
    return timer;
}

void TcpSocket::doConnectTimeout()
{
    endConnectTimeout();
    // Closing also cancels the source of an attempt under way, whose cancel handler then closes
    // the descriptor.
    closeWithError(connectTimeoutError());
}

// Ends the attempt in every respect, not just the timer. Raising the index makes late lookup
// results and connect events stale, so it is raised even when no timer was running.
void TcpSocket::endConnectTimeout()
{
    if (connectTimer_) {
        connectTimer_->cancel();
        connectTimer_.reset();
    }
    ++connectIndex_;
    connectInterface4_.clear();
    connectInterface6_.clear();
}

// ---- listening -----------------------------------------------------------------

fd::ErrorOr<void> TcpSocket::acceptOnPort(std::uint16_t port)
{
    // An empty interface listens on all of them; port 0 leaves the choice of port to the system.
    return acceptOnInterface(std::string(), port);
}

namespace {

// A listening descriptor on `address`, or the error of the step that failed.
fd::ErrorOr<int> listeningSocket(const TcpBytes& address)
{
    bool ipv6 = isAddress6(address);
    int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errnoError(errno, "Error in socket() function");
    // Saves errno before closing, so the error tells of the failed step and not of the close. On
    // success the descriptor belongs to the caller.
    auto fail = [fd](const char* reason) {
        int error = errno;
        ::close(fd);
        return errnoError(error, reason);
    };
    if (setNonBlocking(fd) < 0)
        return fail("Error enabling non-blocking IO on socket (fcntl)");
    int on = 1;
    // Lets a restarted listener bind its port while connections of the previous one are still in
    // TIME_WAIT.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return fail("Error enabling address reuse (setsockopt)");
    // Both families listen on the same port side by side.
    if (ipv6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(address.data()), static_cast<socklen_t>(address.size())) != 0)
        return fail("Error in bind() function");
    // The backlog is an upper wish; the system may cap it at a lower limit.
    if (::listen(fd, 1024) != 0)
        return fail("Error in listen() function");
    return fd;
}

} // namespace

fd::ErrorOr<void> TcpSocket::acceptOnInterface(const std::string& interface, std::uint16_t port)
{
    fd::ErrorOr<void> result;
    runSync([&] {
        if (delegate_.expired()) {
            result = badConfigError("Attempting to accept without a delegate. Set a delegate first.");
            return;
        }
        if (!delegateQueue_) {
            result = badConfigError("Attempting to accept without a delegate queue. Set a delegate queue first.");
            return;
        }
        bool ipv4Disabled = config_ & IPv4Disabled;
        bool ipv6Disabled = config_ & IPv6Disabled;
        if (ipv4Disabled && ipv6Disabled) {
            result = badConfigError("Both IPv4 and IPv6 have been disabled. Must enable at least one protocol first.");
            return;
        }
        if (flags_ & Started) {
            result = badConfigError("Attempting to accept while connected or accepting connections. Disconnect first.");
            return;
        }
        readQueue_.clear();
        writeQueue_.clear();
        TcpBytes interface4;
        TcpBytes interface6;
        getInterfaceAddress(&interface4, &interface6, interface, port);
        if (interface4.empty() && interface6.empty()) {
            result = badParamError("Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP address.");
            return;
        }
        if (ipv4Disabled && interface6.empty()) {
            result = badParamError("IPv4 has been disabled and specified interface doesn't support IPv6.");
            return;
        }
        if (ipv6Disabled && interface4.empty()) {
            result = badParamError("IPv6 has been disabled and specified interface doesn't support IPv4.");
            return;
        }
        // A family takes part when it is enabled and the interface has an address for it. The
        // checks above ensure that at least one does.
        bool enable4 = !ipv4Disabled && !interface4.empty();
        bool enable6 = !ipv6Disabled && !interface6.empty();
        if (enable4) {
            auto fd = listeningSocket(interface4);
            if (!fd) {
                result = fd.error();
                return;
            }
            socket4FD_ = *fd;
        }
        if (enable6) {
            // With port 0 the system picks a port for IPv4 first, say 49200, and IPv6 then asks
            // for that same one, so that peers find the listener under one port in either family.
            if (enable4 && portOf(interface6) == 0) {
                if (auto bound = addressOf(socket4FD_, false))
                    setPort(interface6, portOf(*bound));
            }
            auto fd = listeningSocket(interface6);
            if (!fd) {
                // No source exists yet that would close the IPv4 descriptor, so it is closed by
                // hand; otherwise it would go on listening although the caller was told of a
                // failure.
                if (socket4FD_ != -1) {
                    ::close(socket4FD_);
                    socket4FD_ = -1;
                }
                result = fd.error();
                return;
            }
            socket6FD_ = *fd;
        }
        std::weak_ptr<TcpSocket> weak = self();
        auto makeSource = [&](int fd) {
            auto source = dispatch::FdSource::make(fd, dispatch::FdSource::Kind::Read, socketQueue_);
            // The handler gets the bare pointer, because an owning one stored inside the source
            // would keep the source alive for good.
            dispatch::FdSource* raw = source.get();
            source->setEventHandler([weak, raw, fd] {
                auto socket = weak.lock();
                if (!socket)
                    return;
                // Tries as many accepts as the source reports waiting, but at least one. A count
                // of 3 gives up to three calls, and doAccept() ends the loop early when nothing is
                // left.
                unsigned long pending = std::max<unsigned long>(raw->data(), 1);
                for (unsigned long i = 0; i < pending && socket->doAccept(fd); ++i) {
                }
            });
            // From here on the source owns the descriptor, so closing a listener means cancelling
            // its source.
            source->setCancelHandler([fd] { ::close(fd); });
            source->resume();
            return source;
        };
        if (socket4FD_ != -1)
            accept4Source_ = makeSource(socket4FD_);
        if (socket6FD_ != -1)
            accept6Source_ = makeSource(socket6FD_);
        flags_ |= Started;
    });
    return result;
}

// False means that nothing could be accepted and the caller's loop should stop. True means a
// connection was taken off the backlog, even if it was closed again at once.
bool TcpSocket::doAccept(int parentFD)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int childFD = ::accept4(parentFD, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (childFD < 0)
        return false;
    // Worked out here on the listener's queue, since the listener may have been closed by the time
    // the block below runs.
    bool ipv4 = parentFD == socket4FD_;
    auto delegate = delegate_.lock();
    if (!delegateQueue_) {
        ::close(childFD); // nobody could take the connection
        return true;
    }
    TcpBytes peer = bytesOf(&address, length);
    // Runs on the delegate queue, because the delegate is asked for a queue first. The block holds
    // the listener and the delegate, so both are there for the calls.
    delegateQueue_->async([listener = self(), delegate, delegateQueue = delegateQueue_, childFD, ipv4, peer] {
        fd::Ref<dispatch::Queue> childQueue;
        if (delegate)
            childQueue = delegate->newSocketQueueForConnectionFromAddress(peer, listener);
        // A queue of its own, apart from the listener's delegate queue: an
        // accepted socket is often handed on to a delegate on another queue.
        if (!childQueue)
            childQueue = dispatch::Queue::serial("TcpSocket");
        // As childQueue is never null here, the constructor does not tie the new socket to the
        // delegate queue.
        auto accepted = fd::make<TcpSocket>(delegate, delegateQueue, childQueue);
        // Queued before the delegate hears of the socket, so a read or write it requests at once
        // comes after the descriptor has been adopted.
        accepted->socketQueue_->async([accepted, childFD, ipv4] { accepted->adoptAcceptedDescriptor(childFD, ipv4); });
        if (delegate)
            delegate->socketDidAcceptNewSocket(listener, accepted);
    });
    return true;
}

void TcpSocket::adoptAcceptedDescriptor(int fd, bool ipv4)
{
    (ipv4 ? socket4FD_ : socket6FD_) = fd;
    // Set before the sources are created, so events already find a connected socket. The new
    // socket skips the connect path, so the delegate gets only the accept notice for it.
    flags_ = Started | Connected;
    setupReadAndWriteSourcesForNewlyConnectedSocket(fd);
}

// ---- closing -------------------------------------------------------------------

void TcpSocket::closeWithError(std::optional<fd::Error> error, bool tellDelegate)
{
    // Comes first, so that no late lookup, connect event or timer can act on a socket being torn
    // down. The whole method must run on the socket queue and leaves the socket ready to connect
    // or listen again.
    endConnectTimeout();
    if (currentRead_)
        endCurrentRead();
    if (currentWrite_)
        endCurrentWrite();
    readQueue_.clear();
    writeQueue_.clear();
    // The buffers are emptied but kept, as the same object may connect again.
    preBuffer_->reset();
    if (sslPreBuffer_)
        sslPreBuffer_->reset();
    sslErrCode_ = 0;
    sslWriteCachedLength_ = 0;
    if (sslContext_) {
        sslContext_->close(); // close_notify, while the descriptor is still open
        sslContext_.reset();
    }
    connectAddresses_.clear();
    if (connectSource_) {
        // The attempt's source closes its descriptor when cancelled.
        int fd = connectSource_->fd();
        (socket4FD_ == fd ? socket4FD_ : socket6FD_) = -1;
        connectSource_->cancel();
        connectSource_.reset();
        connectSourceOwnsFD_.reset();
    }
    // Without a source nobody else owns the descriptors, so they are closed directly. With one,
    // the close is left to its cancel handler; doing both could hit a descriptor another thread
    // has just opened under the same number.
    if (!accept4Source_ && !accept6Source_ && !readSource_ && !writeSource_) {
        if (socket4FD_ != -1)
            ::close(socket4FD_);
        if (socket6FD_ != -1)
            ::close(socket6FD_);
    } else {
        for (auto* source : {&accept4Source_, &accept6Source_}) {
            if (*source) {
                (*source)->cancel();
                source->reset();
            }
        }
        if (readSource_) {
            // Cancelled before it is resumed, so that the resumed source goes on to its cancel
            // handler instead of delivering more events.
            readSource_->cancel();
            if (flags_ & ReadSourceSuspended)
                readSource_->resume(); // a suspended source never runs its cancel handler
            readSource_.reset();
        }
        if (writeSource_) {
            writeSource_->cancel();
            if (flags_ & WriteSourceSuspended)
                writeSource_->resume();
            writeSource_.reset();
        }
    }
    // The numbers are forgotten now, even though a cancel handler may close the descriptors a
    // little later.
    socket4FD_ = -1;
    socket6FD_ = -1;
    socketFDBytesAvailable_ = 0;
    // Read before the flags are cleared. A second close finds Started unset, so the delegate is
    // told once for each connection or listener.
    bool wasStarted = flags_ & Started;
    flags_ = 0;
    if (wasStarted && tellDelegate) {
        // No error means that this side asked for the close; otherwise the error says what ended
        // the connection.
        notifyDelegate([error](TcpSocketDelegate& d, const fd::Ref<TcpSocket>& s) { d.socketDidDisconnect(s, error); });
    }
}

void TcpSocket::disconnect()
{
    // Waits for the close, so the socket is stopped on return. Pending reads and writes are
    // dropped; the disconnectAfter methods let them finish first.
    runSync([&] {
        if (flags_ & Started)
            closeWithError(std::nullopt);
    });
}

void TcpSocket::disconnectAfterReading()
{
    runAsync([self = self()] {
        if (self->flags_ & Started) {
            // The flags go in before maybeClose(), which closes at once when no read is pending.
            // Writes still queued do not hold up the close and are dropped with it.
            self->flags_ |= NoNewReadsWrites | CloseAfterReads;
            self->maybeClose();
        }
    });
}

void TcpSocket::disconnectAfterWriting()
{
    runAsync([self = self()] {
        if (self->flags_ & Started) {
            // The counterpart for writes: queued data goes out first, while pending reads are
            // given up.
            self->flags_ |= NoNewReadsWrites | CloseAfterWrites;
            self->maybeClose();
        }
    });
}

void TcpSocket::disconnectAfterReadingAndWriting()
{
    runAsync([self = self()] {
        if (self->flags_ & Started) {
            self->flags_ |= NoNewReadsWrites | CloseAfterReads | CloseAfterWrites;
            self->maybeClose();
        }
    });
}

void TcpSocket::maybeClose()
{
    // A request counts as pending while it is being carried out as well as while it is queued, so
    // an operation half done is not cut off.
    bool readsPending = currentRead_ || !readQueue_.empty();
    bool writesPending = currentWrite_ || !writeQueue_.empty();
    if (flags_ & CloseAfterReads) {
        if (readsPending)
            return;
        // With both flags set, both sides must be empty. With CloseAfterReads alone, two queued
        // writes do not stop the close.
        if ((flags_ & CloseAfterWrites) && writesPending)
            return;
        closeWithError(std::nullopt);
        return;
    }
    // Reached only when CloseAfterReads is unset, so here the writes alone decide; with neither
    // flag set nothing happens.
    if ((flags_ & CloseAfterWrites) && !writesPending)
        closeWithError(std::nullopt);
}

// ---- address helpers -----------------------------------------------------------

std::string TcpSocket::hostFromSockaddr4(const sockaddr_in& address)
{
    // INET_ADDRSTRLEN already counts the closing zero. getInterfaceAddress() compares against this
    // text, so an interface given as an address must be written the way inet_ntop writes it.
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &address.sin_addr, text, sizeof text))
        return {};
    return text;
}

std::string TcpSocket::hostFromSockaddr6(const sockaddr_in6& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    // Gives the short form, such as "::1". Only the address bytes go in, so the scope of a
    // link-local address does not appear in the text.
    if (!inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text))
        return {};
    return text;
}

std::uint16_t TcpSocket::portFromSockaddr4(const sockaddr_in& address)
{
    return ntohs(address.sin_port);
}

std::uint16_t TcpSocket::portFromSockaddr6(const sockaddr_in6& address)
{
    return ntohs(address.sin6_port);
}

// Either output may be null, and both are left untouched when the result is false. Unlike
// isAddress4(), this accepts a buffer longer than the address.
bool TcpSocket::getHost(std::string* host, std::uint16_t* port, const TcpBytes& address)
{
    // The IPv4 structure is the smaller of the two, so passing this test makes the family readable
    // for both; IPv6 has its own size test below.
    if (address.size() < sizeof(sockaddr_in))
        return false;
    int family = reinterpret_cast<const sockaddr*>(address.data())->sa_family;
    if (family == AF_INET) {
        sockaddr_in a;
        // Copied into a real structure, so the fields are not read through a pointer into a plain
        // byte buffer.
        std::memcpy(&a, address.data(), sizeof a);
        if (host)
            *host = hostFromSockaddr4(a);
        if (port)
            *port = portFromSockaddr4(a);
        return true;
    }
    if (family == AF_INET6 && address.size() >= sizeof(sockaddr_in6)) {
        sockaddr_in6 a;
        std::memcpy(&a, address.data(), sizeof a);
        if (host)
            *host = hostFromSockaddr6(a);
        if (port)
            *port = portFromSockaddr6(a);
        return true;
    }
    return false;
}

std::optional<std::string> TcpSocket::hostFromAddress(const TcpBytes& address)
{
    std::string host;
    if (!getHost(&host, nullptr, address))
        return std::nullopt;
    return host;
}

std::uint16_t TcpSocket::portFromAddress(const TcpBytes& address)
{
    std::uint16_t port = 0;
    // The result can be ignored, because on failure `port` keeps its 0.
    getHost(nullptr, &port, address);
    return port;
}

// This and the next three give the usual delimiter bytes, each call as a vector of its own that
// the caller may change.
TcpBytes TcpSocket::CRLFData()
{
    return {'\r', '\n'};
}

TcpBytes TcpSocket::CRData()
{
    return {'\r'};
}

TcpBytes TcpSocket::LFData()
{
    return {'\n'};
}

TcpBytes TcpSocket::ZeroData()
{
    // The braces make a vector of one byte with the value 0, not an empty one.
    return {0};
}

} // namespace tov
