// OpenSSL with two memory BIOs: the pair feeds what it reads from the socket
// and sends what the session produced.
#include "network/SocketTls.h"

#include "network/TrustStore.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <string>

namespace tov::net::detail {

namespace {

constexpr const char* kTlsErrorDomain = "TLSErrorDomain";

std::string openSslText()
{
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty())
            text += "; ";
        text += buffer;
    }
    return text;
}

} // namespace

struct SocketTls::State {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    BIO* incoming = nullptr; // owned by ssl
    BIO* outgoing = nullptr; // owned by ssl
    std::string failure;
    long verifyResult = X509_V_OK;

    ~State()
    {
        if (ssl)
            SSL_free(ssl);
        if (context)
            SSL_CTX_free(context);
    }
};

SocketTls::SocketTls(std::unique_ptr<State> state) : state_(std::move(state)) {}
SocketTls::~SocketTls() = default;

fd::ErrorOr<std::unique_ptr<SocketTls>> SocketTls::client(const std::string& peerName)
{
    auto state = std::make_unique<State>();
    state->context = SSL_CTX_new(TLS_client_method());
    if (!state->context)
        return fd::Error::withDescription(kTlsErrorDomain, -1, openSslText());
    SSL_CTX_set_min_proto_version(state->context, TLS1_2_VERSION);
    SSL_CTX_set_verify(state->context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(state->context);
    TrustStore::applyTo(state->context);
    state->ssl = SSL_new(state->context);
    if (!state->ssl)
        return fd::Error::withDescription(kTlsErrorDomain, -1, openSslText());
    SSL_set_mode(state->ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    in_addr address{};
    bool isAddress = inet_pton(AF_INET, peerName.c_str(), &address) == 1;
    X509_VERIFY_PARAM* param = SSL_get0_param(state->ssl);
    int named = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(param, peerName.c_str())
                          : X509_VERIFY_PARAM_set1_host(param, peerName.c_str(), peerName.size());
    if (peerName.empty() || named != 1)
        return fd::Error::withDescription(kTlsErrorDomain, -1, "No peer name to check the certificate against");
    if (!isAddress)
        SSL_set_tlsext_host_name(state->ssl, peerName.c_str());
    state->incoming = BIO_new(BIO_s_mem());
    state->outgoing = BIO_new(BIO_s_mem());
    if (!state->incoming || !state->outgoing) {
        BIO_free(state->incoming);
        BIO_free(state->outgoing);
        return fd::Error::withDescription(kTlsErrorDomain, -1, "Out of memory");
    }
    BIO_set_mem_eof_return(state->incoming, -1);
    SSL_set_bio(state->ssl, state->incoming, state->outgoing);
    SSL_set_connect_state(state->ssl);
    return std::unique_ptr<SocketTls>(new SocketTls(std::move(state)));
}

void SocketTls::feed(std::span<const std::uint8_t> encrypted)
{
    if (!encrypted.empty())
        BIO_write(state_->incoming, encrypted.data(), static_cast<int>(encrypted.size()));
}

std::vector<std::uint8_t> SocketTls::takeOutgoing()
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(BIO_ctrl_pending(state_->outgoing)));
    if (!out.empty()) {
        int n = BIO_read(state_->outgoing, out.data(), static_cast<int>(out.size()));
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    return out;
}

bool SocketTls::hasOutgoing() const
{
    return BIO_ctrl_pending(state_->outgoing) > 0;
}

SocketTls::Progress SocketTls::handshake()
{
    int r = SSL_do_handshake(state_->ssl);
    if (r == 1)
        return Progress::Done;
    int e = SSL_get_error(state_->ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
        return Progress::NeedsMore;
    state_->verifyResult = SSL_get_verify_result(state_->ssl);
    state_->failure = openSslText();
    return Progress::Failed;
}

long SocketTls::read(std::uint8_t* out, std::size_t length, bool& closed)
{
    std::size_t got = 0;
    int r = SSL_read_ex(state_->ssl, out, length, &got);
    if (r == 1)
        return static_cast<long>(got);
    int e = SSL_get_error(state_->ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
        return 0;
    if (e == SSL_ERROR_ZERO_RETURN) {
        closed = true;
        return 0;
    }
    state_->failure = openSslText();
    return -1;
}

bool SocketTls::write(std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t written = 0;
        if (SSL_write_ex(state_->ssl, bytes.data() + done, bytes.size() - done, &written) != 1) {
            state_->failure = openSslText();
            return false;
        }
        done += written;
    }
    return true;
}

fd::Error SocketTls::failure() const
{
    std::string text = state_->failure;
    if (state_->verifyResult != X509_V_OK)
        text = std::string("certificate refused: ") + X509_verify_cert_error_string(state_->verifyResult) +
               (text.empty() ? "" : " (" + text + ")");
    if (text.empty())
        text = "TLS failure";
    return fd::Error::withDescription(kTlsErrorDomain, state_->verifyResult != X509_V_OK ? state_->verifyResult : -1,
                                      text);
}

} // namespace tov::net::detail
