// Plays arbitrary server bytes (after a stream header) to a stream over a
// loopback connection, the stream logging in whenever it is ready, and
// checks that every run ends in a disconnect within a bound: no crash, no
// hang.
#include "dispatch/Queue.h"
#include "dispatch/Semaphore.h"
#include "foundation/Settings.h"
#include "xmpp/core/XMPPJID.h"
#include "xmpp/core/XMPPStream.h"
#include "xmpp/core/XMPPStreamDelegate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Logs in on connect and reports the disconnect. The result of the login call is ignored because a
// run is judged only by whether it ends.
class Driver : public tov::XMPPStreamDelegate {
public:
    // The methods named here are the two overridden below; keep the two in step.
    bool respondsTo(Method method) const override
    {
        return method == Method::xmppStreamDidConnect || method == Method::xmppStreamDidDisconnect;
    }
    void xmppStreamDidConnect(tov::XMPPStream& stream) override { (void)stream.authenticateWithPassword("pw"); }
    void xmppStreamDidDisconnect(tov::XMPPStream&, const std::optional<tov::fd::Error>&) override
    {
        done->signal();
    }
    // Starts at zero, so a wait blocks until the disconnect. A signal sent before the wait is
    // kept, so a stream that ends early is not missed.
    tov::fd::Ref<tov::dispatch::Semaphore> done = tov::dispatch::Semaphore::make(0);
};

// Opens the loopback socket on the first call and reuses it for every later input in the process.
// The setting is applied in that same first call, which comes before any stream is made.
int listener(int* port)
{
    static int fd = -1;
    static int bound = 0;
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroing leaves the port at 0, so the kernel picks a free one; getsockname below reads
        // back which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 4);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        bound = ntohs(address.sin_port);
        const char* argv[] = {"fuzz", "--set", "xmpp.stream.legacyAuthentication=true"};
        (void)tov::fd::Settings::shared().applyArguments(3, argv);
    }
    *port = bound;
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    int port = 0;
    int server = listener(&port);
    auto driver = std::make_shared<Driver>();
    auto stream = tov::XMPPStream::init();
    stream->addDelegate(driver, tov::dispatch::Queue::serial("fuzz.delegate"));
    stream->setMyJID(tov::XMPPJID::jidWithString("user@localhost/r"));
    stream->setHostName("127.0.0.1");
    stream->setHostPort(static_cast<std::uint16_t>(port));
    if (!stream->connectWithTimeout(5).ok())
        std::abort();
    pollfd p{server, POLLIN, 0};
    // Waits up to five seconds for the client, so that accept4 is not left blocking on a
    // connection that never comes. A timeout (0) and an error (-1) both abort.
    if (::poll(&p, 1, 5000) <= 0)
        std::abort();
    int connection = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    // Limits each recv below to ten seconds, so a silent client cannot hold the loop forever.
    timeval bound{10, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    // A well-formed opening puts the fuzzed bytes inside an open stream instead of at its start.
    std::string bytes = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                        "xmlns:stream='http://etherx.jabber.org/streams' id='f1' from='localhost' version='1.0'>";
    bytes.append(reinterpret_cast<const char*>(data), size);
    ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(connection, SHUT_WR);
    // The stream closes on the end of the server's bytes, a parser failure or a refusal.
    char sink[4096];
    // Discards what the client sends until it closes (0), or until an error or the receive timeout
    // (-1).
    while (::recv(connection, sink, sizeof sink, 0) > 0) {
    }
    if (driver->done->wait(10) != tov::dispatch::WaitResult::Done) {
        std::fprintf(stderr, "the stream did not end\n");
        std::abort();
    }
    ::close(connection);
    return 0;
}
