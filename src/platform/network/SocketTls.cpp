// The TLS session (TlsSession) over two byte buffers: what came from the
// socket waits in one, what the session produced in the other.
#include "network/SocketTls.h"

#include "network/TlsSession.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace tov::net::detail {

namespace {
// Runs a TLS client session entirely in memory. feed() appends ciphertext to one buffer, the
// session pulls it from there through a callback, and what the session emits collects in a second
// buffer until takeOutgoing() hands it over. The caller does the socket I/O, so it should look for
// output after stepping the session. A failing step leaves its status in the shared state, where
// failure() finds it.
constexpr const char* kTlsErrorDomain = "TLSErrorDomain";
} // namespace

struct SocketTls::State {
    std::unique_ptr<TlsSession> session;
    std::vector<std::uint8_t> incoming;
    // Bytes before this index are already consumed. Reading 5 of 100 buffered bytes only moves it
    // to 5, without shifting the other 95.
    std::size_t incomingStart = 0;
    std::vector<std::uint8_t> outgoing;
    TlsStatus failure = TlsStatus::Success;
};

SocketTls::SocketTls(std::unique_ptr<State> state) : state_(std::move(state)) {}
SocketTls::~SocketTls() = default;

fd::ErrorOr<std::unique_ptr<SocketTls>> SocketTls::client(const std::string& peerName)
{
    auto state = std::make_unique<State>();
    state->session = TlsSession::make(TlsSession::Side::Client);
    if (!state->session)
        return fd::Error::withDescription(kTlsErrorDomain, static_cast<long>(TlsStatus::Internal),
                                          "Cannot make a TLS session");
    if (!state->session->setPeerName(peerName))
        return fd::Error::withDescription(kTlsErrorDomain, static_cast<long>(TlsStatus::BadConfiguration),
                                          "No peer name to check the certificate against");
    // The callbacks keep a raw pointer, which stays valid when the unique_ptr moves into SocketTls
    // because the State itself does not move.
    State* s = state.get();
    state->session->setIo(
        [s](std::uint8_t* into, std::size_t length) -> TlsIoResult {
            std::size_t available = s->incoming.size() - s->incomingStart;
            std::size_t n = std::min(length, available);
            // An empty buffer means more may come, not end of stream, so the session can be
            // resumed after the next feed().
            if (n == 0)
                return {TlsStatus::WouldBlock, 0};
            std::memcpy(into, s->incoming.data() + s->incomingStart, n);
            s->incomingStart += n;
            if (s->incomingStart == s->incoming.size()) {
                s->incoming.clear();
                s->incomingStart = 0;
            }
            // A short read still delivers its bytes: asked for 10 with 4 buffered, it returns 4
            // together with WouldBlock.
            return {n == length ? TlsStatus::Success : TlsStatus::WouldBlock, n};
        },
        [s](const std::uint8_t* from, std::size_t length) -> TlsIoResult {
            s->outgoing.insert(s->outgoing.end(), from, from + length);
            return {TlsStatus::Success, length};
        });
    return std::unique_ptr<SocketTls>(new SocketTls(std::move(state)));
}

void SocketTls::feed(std::span<const std::uint8_t> encrypted)
{
    state_->incoming.insert(state_->incoming.end(), encrypted.begin(), encrypted.end());
}

std::vector<std::uint8_t> SocketTls::takeOutgoing()
{
    return std::exchange(state_->outgoing, {});
}

bool SocketTls::hasOutgoing() const
{
    return !state_->outgoing.empty();
}

SocketTls::Progress SocketTls::handshake()
{
    TlsStatus status = state_->session->handshake();
    if (status == TlsStatus::Success)
        return Progress::Done;
    // Not a failure: the caller sends the pending output, feeds what arrives and calls again.
    if (status == TlsStatus::WouldBlock)
        return Progress::NeedsMore;
    state_->failure = status;
    return Progress::Failed;
}

long SocketTls::read(std::uint8_t* out, std::size_t length, bool& closed)
{
    std::size_t processed = 0;
    TlsStatus status = state_->session->read(out, length, processed);
    switch (status) {
    case TlsStatus::Success:
        return static_cast<long>(processed);
    case TlsStatus::WouldBlock:
        return 0;
    case TlsStatus::ClosedGraceful:
        // Only ever set, never reset, so the caller must start it at false to tell a clean end
        // from the 0 of WouldBlock.
        closed = true;
        return 0;
    default:
        state_->failure = status;
        return -1;
    }
}

bool SocketTls::write(std::span<const std::uint8_t> bytes)
{
    std::size_t processed = 0;
    TlsStatus status = state_->session->write(bytes.data(), bytes.size(), processed);
    // A partial write counts as failure too, recorded as Internal because Success would make no
    // sense as a failure code.
    if (status != TlsStatus::Success || processed != bytes.size()) {
        state_->failure = status == TlsStatus::Success ? TlsStatus::Internal : status;
        return false;
    }
    return true;
}

void SocketTls::closeNotify()
{
    state_->session->close();
}

fd::Error SocketTls::failure() const
{
    std::string text = state_->session->lastFailure();
    if (text.empty())
        text = "TLS failure " + std::to_string(static_cast<int>(state_->failure));
    return fd::Error::withDescription(kTlsErrorDomain, static_cast<long>(state_->failure), text);
}

} // namespace tov::net::detail
