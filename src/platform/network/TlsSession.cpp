// TLS over OpenSSL with a memory-less custom BIO: every record goes through
// the owner's read and write functions at the moment OpenSSL asks for it.
#include "network/TlsSession.h"

#include "network/TrustStore.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace tov::net {

namespace {

// Runs one TLS connection on OpenSSL while the owner keeps the transport. make() builds a State
// with its SSL object and a custom BIO, whose data pointer leads the BIO callbacks back to that
// State and so to the owner's functions. The owner sets the I/O functions and a peer name or
// certificates before handshake() agrees to start. Handshake, read and write share one pattern:
// clear the error queue and ioStatus, call OpenSSL, and let State::statusOf() turn a failure into
// a TlsStatus. Client sessions share one context, while a server session has its own.
struct CtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, CtxFree>;

bool isNumericAddress(const std::string& name)
{
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

int opensslVersion(TlsProtocol version)
{
    switch (version) {
    case TlsProtocol::SSL3:
    case TlsProtocol::TLS1:
    case TlsProtocol::TLS11:
    case TlsProtocol::TLS12: return TLS1_2_VERSION; // never below TLS 1.2
    case TlsProtocol::TLS13: return TLS1_3_VERSION;
    }
    return TLS1_2_VERSION;
}

TlsStatus verifyStatus(long result)
{
    switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return TlsStatus::HostNameMismatch;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: return TlsStatus::UnknownRootCert;
    case X509_V_ERR_CERT_HAS_EXPIRED: return TlsStatus::CertExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID: return TlsStatus::CertNotYetValid;
    default: return TlsStatus::XCertChainInvalid;
    }
}

// The protocol version alert has to be matched before the range test below: OpenSSL numbers a
// received alert as 1000 plus its code, so alert 70 arrives as 1070 and would otherwise become
// PeerHandshakeFail.
TlsStatus reasonStatus(int reason)
{
    switch (reason) {
    case SSL_R_UNEXPECTED_EOF_WHILE_READING: return TlsStatus::ClosedAbort;
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_NO_CIPHERS_AVAILABLE:
    case SSL_R_WRONG_CIPHER_RETURNED: return TlsStatus::Negotiation;
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION: return TlsStatus::PeerProtocolVersion;
    case SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC: return TlsStatus::Crypto;
    default: break;
    }
    if (reason >= SSL_AD_REASON_OFFSET)
        return TlsStatus::PeerHandshakeFail; // an alert from the peer
    return TlsStatus::Protocol;
}

// The client context: system authorities are loaded once per process.
SSL_CTX* sharedClientContext()
{
    static SSL_CTX* context = [] {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        if (ctx) {
            SSL_CTX_set_default_verify_paths(ctx);
            SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        }
        return ctx;
    }();
    return context;
}

} // namespace

// The BIO keeps a bare pointer to this object, so it has to stay at one address for as long as ssl
// lives.
struct TlsSession::State {
    Side side = Side::Client;
    CtxPtr ownContext; // server side: the certificate lives in the context
    SSL* ssl = nullptr;
    ReadFunction readFn;
    WriteFunction writeFn;
    bool havePeerName = false;
    bool haveCertificate = false;
    bool handshakeDone = false;
    bool closed = false;
    // Transport failure seen by the BIO during the current call.
    TlsStatus ioStatus = TlsStatus::Success;
    std::vector<std::uint8_t> pending; // accepted chunk not yet sent
    std::string lastFailure;

    ~State()
    {
        if (ssl)
            SSL_free(ssl);
    }

    TlsStatus statusOf(int ret);
};

namespace {

TlsSession::State* stateOf(BIO* bio)
{
    return static_cast<TlsSession::State*>(BIO_get_data(bio));
}

// Bytes win over the status: with a partial count OpenSSL gets the bytes and the status is
// ignored. An empty result with Success is treated like WouldBlock, because a plain 0 without the
// retry flag would read as the end of the connection.
int bioRead(BIO* bio, char* into, int length)
{
    BIO_clear_retry_flags(bio);
    TlsSession::State* state = stateOf(bio);
    if (!state || !state->readFn || length <= 0)
        return 0;
    TlsIoResult r = state->readFn(reinterpret_cast<std::uint8_t*>(into), static_cast<std::size_t>(length));
    if (r.count > 0)
        return static_cast<int>(r.count);
    if (r.status == TlsStatus::WouldBlock || r.status == TlsStatus::Success) {
        BIO_set_retry_read(bio);
        return -1;
    }
    state->ioStatus = r.status;
    return 0;
}

// May take less than offered: if 200 of 500 bytes move, OpenSSL calls again for the other 300.
// With none moved, the retry flag makes SSL_get_error report a wait and not a failure.
int bioWrite(BIO* bio, const char* from, int length)
{
    BIO_clear_retry_flags(bio);
    TlsSession::State* state = stateOf(bio);
    if (!state || !state->writeFn || length <= 0)
        return 0;
    TlsIoResult r = state->writeFn(reinterpret_cast<const std::uint8_t*>(from), static_cast<std::size_t>(length));
    if (r.count > 0)
        return static_cast<int>(r.count);
    if (r.status == TlsStatus::WouldBlock || r.status == TlsStatus::Success) {
        BIO_set_retry_write(bio);
        return -1;
    }
    state->ioStatus = r.status;
    return -1;
}

// OpenSSL flushes the BIO after its handshake messages and takes a result of 0 as failure, so
// flush has to succeed though nothing is buffered here.
long bioCtrl(BIO*, int command, long, void*)
{
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* bioMethod()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tov tls io");
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_ctrl(m, bioCtrl);
        BIO_meth_set_create(m, bioCreate);
        return m;
    }();
    return method;
}

std::string openSslErrorText()
{
    unsigned long code = ERR_peek_last_error();
    if (!code)
        return {};
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

} // namespace

// Has to follow the failed call at once, on the same thread and before ERR_clear_error(), since
// SSL_get_error reads both ret and that thread's error queue. A wait or a graceful close returns
// early and leaves lastFailure as it was.
TlsStatus TlsSession::State::statusOf(int ret)
{
    int error = SSL_get_error(ssl, ret);
    TlsStatus status = TlsStatus::Internal;
    switch (error) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE: return TlsStatus::WouldBlock;
    case SSL_ERROR_ZERO_RETURN: return TlsStatus::ClosedGraceful;
    case SSL_ERROR_SYSCALL: status = TlsStatus::ClosedAbort; break;
    case SSL_ERROR_SSL: {
        long verify = SSL_get_verify_result(ssl);
        if (!handshakeDone && verify != X509_V_OK)
            status = verifyStatus(verify);
        else
            status = reasonStatus(ERR_GET_REASON(ERR_peek_last_error()));
        break;
    }
    default: break;
    }
    // A status the owner gave during this call is more exact than what OpenSSL derived from the
    // failed I/O, so it takes precedence.
    if (ioStatus != TlsStatus::Success)
        status = ioStatus;
    lastFailure = openSslErrorText();
    if (lastFailure.empty() && status == TlsStatus::ClosedAbort)
        lastFailure = "connection closed without close_notify";
    return status;
}

std::unique_ptr<TlsSession> TlsSession::make(Side side)
{
    auto state = std::make_unique<State>();
    state->side = side;
    SSL_CTX* context = nullptr;
    if (side == Side::Client) {
        context = sharedClientContext();
        if (!context)
            return nullptr;
        TrustStore::applyTo(context); // authorities added since the last session
    } else {
        state->ownContext.reset(SSL_CTX_new(TLS_server_method()));
        context = state->ownContext.get();
        if (!context)
            return nullptr;
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    }
    state->ssl = SSL_new(context);
    if (!state->ssl)
        return nullptr;
    BIO* bio = BIO_new(bioMethod());
    if (!bio)
        return nullptr;
    BIO_set_data(bio, state.get());
    // The SSL takes over the BIO, one reference serving both directions, so nothing else here may
    // free it.
    SSL_set_bio(state->ssl, bio, bio);
    // A blocked write is repeated from State::pending, at another address than the caller's
    // buffer. Without this mode OpenSSL would reject the repeat as a bad write retry.
    SSL_set_mode(state->ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_min_proto_version(state->ssl, TLS1_2_VERSION);
    if (side == Side::Client) {
        SSL_set_verify(state->ssl, SSL_VERIFY_PEER, nullptr);
        SSL_set_hostflags(state->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set_connect_state(state->ssl);
    } else {
        SSL_set_accept_state(state->ssl);
    }
    return std::unique_ptr<TlsSession>(new TlsSession(std::move(state)));
}

TlsSession::TlsSession(std::unique_ptr<State> state) : state_(std::move(state)) {}

TlsSession::~TlsSession() = default;

TlsSession::Side TlsSession::side() const
{
    return state_->side;
}

void TlsSession::setIo(ReadFunction read, WriteFunction write)
{
    state_->readFn = std::move(read);
    state_->writeFn = std::move(write);
}

// A numeric name is checked against the certificate's IP entries and not sent, as the server name
// extension carries host names only. On the server side the name changes nothing in OpenSSL; only
// the flag is set.
bool TlsSession::setPeerName(std::string_view name)
{
    if (name.empty())
        return false;
    std::string text(name);
    SSL* ssl = state_->ssl;
    if (state_->side == Side::Client) {
        if (isNumericAddress(text)) {
            if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), text.c_str()) != 1)
                return false;
        } else if (SSL_set1_host(ssl, text.c_str()) != 1 || SSL_set_tlsext_host_name(ssl, text.c_str()) != 1) {
            return false;
        }
    }
    state_->havePeerName = true;
    return true;
}

// Each text is read twice: once for all its certificates, then from the start again for a key, as
// the first pass uses up the BIO. Certificates queue in the order of the texts, so the first one
// found is taken as the leaf; the first key found wins.
bool TlsSession::setCertificates(std::span<const std::string> pemTexts)
{
    std::vector<X509*> chain;
    EVP_PKEY* key = nullptr;
    for (const std::string& pem : pemTexts) {
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        while (X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr)
            chain.push_back(cert);
        BIO_free(bio);
        if (key)
            continue;
        bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
    }
    // The reading loops end on a "no start line" error, cleared here so that lastFailure tells of
    // the steps below.
    ERR_clear_error();
    bool ok = !chain.empty() && key && SSL_use_certificate(state_->ssl, chain.front()) == 1 &&
              SSL_use_PrivateKey(state_->ssl, key) == 1 && SSL_check_private_key(state_->ssl) == 1;
    for (std::size_t i = 1; ok && i < chain.size(); ++i)
        ok = SSL_add1_chain_cert(state_->ssl, chain[i]) == 1;
    for (X509* cert : chain)
        X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) {
        state_->lastFailure = openSslErrorText();
        ERR_clear_error();
        return false;
    }
    state_->haveCertificate = true;
    return true;
}

bool TlsSession::setProtocolVersionMin(TlsProtocol version)
{
    return SSL_set_min_proto_version(state_->ssl, opensslVersion(version)) == 1;
}

bool TlsSession::setProtocolVersionMax(TlsProtocol version)
{
    return SSL_set_max_proto_version(state_->ssl, opensslVersion(version)) == 1;
}

// Besides the lists this may move a version bound: suites for TLS 1.3 alone raise the minimum to
// 1.3, suites for older versions alone set the maximum to 1.2. A later setProtocolVersionMin() or
// setProtocolVersionMax() overwrites that bound.
bool TlsSession::setEnabledCiphers(std::span<const std::uint16_t> suites)
{
    std::string legacy;
    std::string modern;
    for (std::uint16_t suite : suites) {
        // High byte first: 0x1301 becomes 0x13, 0x01 and lands in the modern list, 0xC02F becomes
        // 0xC0, 0x2F and lands in legacy.
        const unsigned char bytes[2] = {static_cast<unsigned char>(suite >> 8), static_cast<unsigned char>(suite)};
        const SSL_CIPHER* cipher = SSL_CIPHER_find(state_->ssl, bytes);
        if (!cipher)
            continue;
        // TLS 1.3 suites are numbered 0x13xx and configured apart.
        std::string& list = (SSL_CIPHER_get_protocol_id(cipher) >> 8) == 0x13 ? modern : legacy;
        if (!list.empty())
            list += ':';
        list += SSL_CIPHER_get_name(cipher);
    }
    ERR_clear_error();
    if (legacy.empty() && modern.empty())
        return false;
    SSL* ssl = state_->ssl;
    // Set even when empty: an empty text clears the TLS 1.3 suites, while skipping the call would
    // leave the earlier ones enabled.
    if (SSL_set_ciphersuites(ssl, modern.c_str()) != 1)
        return false;
    if (legacy.empty()) {
        // Only TLS 1.3 suites: the older versions would have none.
        return SSL_set_min_proto_version(ssl, TLS1_3_VERSION) == 1;
    }
    if (SSL_set_cipher_list(ssl, legacy.c_str()) != 1)
        return false;
    if (modern.empty())
        return SSL_set_max_proto_version(ssl, TLS1_2_VERSION) == 1;
    return true;
}

// Called again after each WouldBlock until it gives Success; from then on it returns at once. The
// setup is checked first, so a client without a peer name sends nothing from here.
TlsStatus TlsSession::handshake()
{
    State& s = *state_;
    if (s.handshakeDone)
        return TlsStatus::Success;
    if (!s.readFn || !s.writeFn || (s.side == Side::Client && !s.havePeerName) ||
        (s.side == Side::Server && !s.haveCertificate)) {
        s.lastFailure = s.side == Side::Client ? "no peer name to verify" : "no certificate";
        return TlsStatus::BadConfiguration;
    }
    ERR_clear_error();
    s.ioStatus = TlsStatus::Success;
    int ret = SSL_do_handshake(s.ssl);
    if (ret == 1) {
        s.handshakeDone = true;
        return TlsStatus::Success;
    }
    TlsStatus status = s.statusOf(ret);
    ERR_clear_error();
    return status;
}

TlsStatus TlsSession::read(std::uint8_t* into, std::size_t length, std::size_t& processed)
{
    State& s = *state_;
    processed = 0;
    if (length == 0)
        return TlsStatus::Success;
    ERR_clear_error();
    s.ioStatus = TlsStatus::Success;
    if (SSL_read_ex(s.ssl, into, length, &processed) == 1)
        return TlsStatus::Success;
    TlsStatus status = s.statusOf(0);
    ERR_clear_error();
    return status;
}

// A 1000-byte write that blocks returns WouldBlock with processed 0 and its bytes in pending; the
// push that gets through reports 1000. A push that blocks again leaves pending for the next one.
// New bytes in between get IllegalParam, since OpenSSL insists on finishing the old write first.
TlsStatus TlsSession::write(const std::uint8_t* from, std::size_t length, std::size_t& processed)
{
    State& s = *state_;
    processed = 0;
    bool push = !from || length == 0;
    if (push && s.pending.empty())
        return TlsStatus::Success;
    if (!push && !s.pending.empty())
        return TlsStatus::IllegalParam;
    const std::uint8_t* bytes = push ? s.pending.data() : from;
    std::size_t count = push ? s.pending.size() : length;
    ERR_clear_error();
    s.ioStatus = TlsStatus::Success;
    std::size_t written = 0;
    if (SSL_write_ex(s.ssl, bytes, count, &written) == 1) {
        // Partial writes are not enabled on the SSL, so success means that the whole count was
        // taken.
        processed = count;
        s.pending.clear();
        return TlsStatus::Success;
    }
    TlsStatus status = s.statusOf(0);
    ERR_clear_error();
    // OpenSSL wants the same bytes again; keep them (the caller counts them
    // once the push goes through).
    if (status == TlsStatus::WouldBlock && !push)
        s.pending.assign(from, from + length);
    return status;
}

// These bytes were already taken from the transport, so waiting for it to become readable would
// not announce them; the owner has to ask here.
std::size_t TlsSession::bufferedReadSize() const
{
    int pending = SSL_pending(state_->ssl);
    return pending > 0 ? static_cast<std::size_t>(pending) : 0;
}

// Before the handshake is done SSL_shutdown would only fail, so nothing is sent. Afterwards it is
// called once and its result ignored: close_notify goes out without waiting for the peer's.
void TlsSession::close()
{
    State& s = *state_;
    if (s.closed || !s.handshakeDone)
        return;
    s.closed = true;
    ERR_clear_error();
    s.ioStatus = TlsStatus::Success;
    SSL_shutdown(s.ssl);
    ERR_clear_error();
}

TlsProtocol TlsSession::negotiatedProtocol() const
{
    switch (SSL_version(state_->ssl)) {
    case SSL3_VERSION: return TlsProtocol::SSL3;
    case TLS1_VERSION: return TlsProtocol::TLS1;
    case TLS1_1_VERSION: return TlsProtocol::TLS11;
    case TLS1_2_VERSION: return TlsProtocol::TLS12;
    default: return TlsProtocol::TLS13;
    }
}

// 0 as long as no suite has been agreed.
std::uint16_t TlsSession::negotiatedCipher() const
{
    const SSL_CIPHER* cipher = SSL_get_current_cipher(state_->ssl);
    return cipher ? SSL_CIPHER_get_protocol_id(cipher) : 0;
}

const std::string& TlsSession::lastFailure() const
{
    return state_->lastFailure;
}

} // namespace tov::net
