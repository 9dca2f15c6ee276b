// The loopback peer: one serving thread polling the listening socket and every
// open connection, optional TLS, and a small test authority.
#include "support/LoopbackServer.h"

#include "support/ChildProcess.h"

#include "foundation/Text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace tov::testing {

// One accepted connection. Only the serving thread uses it while that thread runs, so its fields
// need no lock.
struct LoopbackServer::Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    int number = 0;
    bool held = false; // hanging: read no more, answer nothing
    std::string buffer;
    // SSL_set_fd() does not hand the socket over to the SSL object, so both are released here, the
    // SSL object first.
    ~Connection()
    {
        if (ssl)
            SSL_free(ssl);
        if (fd >= 0)
            ::close(fd);
    }
    // Both calls give 0 or less at the end of the stream, on an error or on a timeout, so the
    // caller needs a single test.
    long read(char* into, std::size_t size)
    {
        if (ssl)
            return SSL_read(ssl, into, static_cast<int>(size));
        return ::recv(fd, into, size, 0);
    }
    // Repeats for partial writes and gives up silently when the client is gone. MSG_NOSIGNAL
    // covers the plain socket; for TLS the serving thread has SIGPIPE blocked.
    void write(std::string_view bytes)
    {
        while (!bytes.empty()) {
            long n = ssl ? SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()))
                         : ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
};

// Builds a server context from PEM texts, and throws when either text cannot be parsed or OpenSSL
// refuses the certificate or key.
std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> serverTlsContext(const std::string& certificatePem,
                                                              const std::string& keyPem)
{
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    BIO* certBio = BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO* keyBio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    if (!cert || !key || SSL_CTX_use_certificate(ctx.get(), cert) != 1 || SSL_CTX_use_PrivateKey(ctx.get(), key) != 1)
        throw std::runtime_error("test server certificate");
    // The context holds references of its own, so these can go.
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

namespace {

// A null context means plain HTTP: url() and accept() both test for it.
std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> serverContext(const std::optional<LoopbackServer::Tls>& tls)
{
    if (!tls)
        return {nullptr, SSL_CTX_free};
    return serverTlsContext(tls->certificatePem, tls->keyPem);
}

// Ends after the last header's line break, without the blank line, so that the callers can still
// add a header. Content-Length is written for an empty body too, so a client on a kept connection
// knows where the answer ends.
std::string headWithoutConnectionClose(int status, std::string_view body, const net::HTTPHeaderFields& extra)
{
    std::string out = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& [name, value] : extra)
        out += name + ": " + value + "\r\n";
    return out;
}

// Looks at the head only, so the same words in a body do not count. Without a blank line the whole
// text is taken as the head. HTTP/1.0 closes unless told otherwise.
bool closesConnection(std::string_view response)
{
    std::size_t end = response.find("\r\n\r\n");
    std::string head = fd::text::asciiLowercase(response.substr(0, end));
    return head.find("\r\nconnection: close") != std::string::npos || head.starts_with("http/1.0");
}

} // namespace

// The socket listens before the constructor returns, so a client can connect at once and waits in
// the queue until the thread gets to it.
LoopbackServer::LoopbackServer(std::optional<Tls> tls) : tls_(serverContext(tls))
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 64) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("test server socket");
    port_ = ntohs(address.sin_port);
    // Must exist before the thread starts, since serve() polls it from its first round.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
}

// Writing to the eventfd ends the poll, which has no timeout. The thread is joined before open_ is
// cleared because it uses that list without a lock.
LoopbackServer::~LoopbackServer()
{
    std::uint64_t one = 1;
    (void)::write(wakeFd_, &one, sizeof one);
    thread_.join();
    open_.clear();
    ::close(listenFd_);
    ::close(wakeFd_);
}

std::string LoopbackServer::url(std::string_view path, std::string_view host) const
{
    return std::string(tls_ ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port_) +
           std::string(path);
}

// Scripts are used up in order, one for each request, whichever connection the request comes on.
void LoopbackServer::push(Script script)
{
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
}

void LoopbackServer::setHandler(Handler handler)
{
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

// For 200 and "ok" the head carries "Content-Length: 2" and "Connection: close".
// closesConnection() finds the latter, so answer() closes after sending.
std::string LoopbackServer::response(int status, std::string_view body, const net::HTTPHeaderFields& extra)
{
    return headWithoutConnectionClose(status, body, extra) + "Connection: close\r\n\r\n" + std::string(body);
}

// Has no "Connection: close" of its own, so the connection stays open for the next request unless
// the script's closeAfter is set or `extra` asks for closing.
std::string LoopbackServer::keepAliveResponse(int status, std::string_view body, const net::HTTPHeaderFields& extra)
{
    return headWithoutConnectionClose(status, body, extra) + "\r\n" + std::string(body);
}

std::vector<LoopbackServer::Received> LoopbackServer::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

// Counts connections once they are ready for requests; a failed TLS handshake is not among them.
int LoopbackServer::connectionCount() const
{
    std::lock_guard lock(mutex_);
    return connections_;
}

int LoopbackServer::closedConnectionCount() const
{
    std::lock_guard lock(mutex_);
    return closed_;
}

// Shares one condition variable with waitForRequests(); each waiter checks its own count again on
// every wake-up. False means the bound passed first.
bool LoopbackServer::waitForClosedConnections(int count, std::chrono::seconds bound) const
{
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, bound, [&] { return closed_ >= count; });
}

bool LoopbackServer::waitForRequests(std::size_t count, std::chrono::seconds bound) const
{
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, bound, [&] { return received_.size() >= count; });
}

// A single thread accepts, reads and answers, so a handler or write that blocks holds up every
// other connection. The poll list is built anew each round: the listener, the wake-up descriptor,
// then open_ in its order.
void LoopbackServer::serve()
{
    ignoreBrokenPipesOnThisThread();
    for (;;) {
        std::vector<pollfd> fds = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // A held connection asks for no events, so bytes its client goes on sending do not wake
        // the loop.
        for (const auto& connection : open_)
            fds.push_back({connection->fd, static_cast<short>(connection->held ? 0 : POLLIN), 0});
        // Polls again after a failure such as an interrupting signal.
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[1].revents)
            return;
        if (fds[0].revents)
            accept();
        // fds[i] belongs to open_[i - 2]. accept() has only added at the end of open_, so the
        // positions still match; removing is put off until after the loop because it would shift
        // them.
        std::vector<Connection*> done;
        for (std::size_t i = 2; i < fds.size(); ++i) {
            Connection& connection = *open_[i - 2];
            if (fds[i].revents && !connection.held && !readFrom(connection))
                done.push_back(&connection);
        }
        std::erase_if(open_, [&](const std::unique_ptr<Connection>& c) {
            return std::find(done.begin(), done.end(), c.get()) != done.end();
        });
        // Counted after the erase has closed the sockets, so a test that sees the count knows they
        // are closed.
        if (!done.empty()) {
            {
                std::lock_guard lock(mutex_);
                closed_ += static_cast<int>(done.size());
            }
            arrived_.notify_all();
        }
    }
}

void LoopbackServer::accept()
{
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    // Reads give up after five seconds, so a client that falls silent in its handshake cannot stop
    // the only serving thread for good.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (tls_) {
        connection->ssl = SSL_new(tls_.get());
        SSL_set_fd(connection->ssl, fd);
        if (SSL_accept(connection->ssl) != 1) {
            // OpenSSL keeps errors in a queue for each thread; one left behind could be taken for
            // a failure of another connection. Returning destroys the connection and closes its
            // socket.
            ERR_clear_error();
            return; // the client refused the certificate
        }
    }
    {
        std::lock_guard lock(mutex_);
        // Numbers start at 1 and let a test tell which requests shared a connection.
        connection->number = ++connections_;
    }
    open_.push_back(std::move(connection));
}

// Returns false when the connection is to be closed. Bytes of an unfinished request stay in the
// connection's buffer until the next call.
bool LoopbackServer::readFrom(Connection& connection)
{
    char buffer[16384];
    // Bytes that OpenSSL has already decrypted no longer show on the socket, so poll would not
    // report them; they are fetched here.
    do {
        long n = connection.read(buffer, sizeof buffer);
        if (n <= 0)
            return false;
        connection.buffer.append(buffer, static_cast<std::size_t>(n));
    } while (connection.ssl && SSL_pending(connection.ssl) > 0);

    // One read may bring several requests, which are answered in order until the buffer holds no
    // complete one.
    for (;;) {
        std::size_t headerEnd = connection.buffer.find("\r\n\r\n");
        if (headerEnd == std::string::npos)
            return true;
        std::string lower = fd::text::asciiLowercase(std::string_view(connection.buffer).substr(0, headerEnd));
        std::size_t contentLength = 0;
        // 17 is the length of the searched text: the line break's two characters and the 15 of
        // "content-length:". strtoul skips the space after it and stops at the line's end. Without
        // the header the body counts as empty.
        if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
            contentLength = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
        // The 4 is the blank line's "\r\n\r\n". With headerEnd at 100 and a body of 5, the request
        // is complete at 109 bytes.
        if (connection.buffer.size() < headerEnd + 4 + contentLength)
            return true;

        Received request;
        request.head = connection.buffer.substr(0, headerEnd + 4);
        request.connection = connection.number;
        // A view into the buffer, so all that is kept from it must be copied before the erase
        // below.
        std::string_view head = std::string_view(connection.buffer).substr(0, headerEnd);
        auto lines = fd::text::split(head, "\r\n");
        auto requestLine = fd::text::split(lines.front(), " ");
        request.method = std::string(requestLine.size() > 0 ? requestLine[0] : "");
        request.target = std::string(requestLine.size() > 1 ? requestLine[1] : "");
        for (std::size_t i = 1; i < lines.size(); ++i) {
            std::size_t colon = lines[i].find(':');
            if (colon == std::string_view::npos)
                continue;
            request.headers.emplace_back(
                std::string(lines[i].substr(0, colon)),
                std::string(fd::text::trim(lines[i].substr(colon + 1), fd::text::CharacterSet::Whitespace)));
        }
        request.body = connection.buffer.substr(headerEnd + 4, contentLength);
        connection.buffer.erase(0, headerEnd + 4 + contentLength);
        if (!answer(connection, std::move(request)))
            return false;
        // A hanging connection leaves any further requests in the buffer unanswered.
        if (connection.held)
            return true;
    }
}

// The answer is the next queued script, else the handler's, else a plain 200 that closes. Returns
// whether the connection stays open.
bool LoopbackServer::answer(Connection& connection, Received request)
{
    Script script{Action::Reply, response(200, "ok")};
    Handler handler;
    bool scripted = false;
    {
        std::lock_guard lock(mutex_);
        if (!scripts_.empty()) {
            script = std::move(scripts_.front());
            scripts_.pop_front();
            scripted = true;
        }
        // Copied so that it runs without the lock: a handler may then call push() or received()
        // itself without a deadlock.
        handler = handler_;
    }
    if (!scripted && handler)
        script = handler(request);
    {
        // Recorded after the handler has run but before anything is sent, so a client that has its
        // answer finds the request in received().
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(request));
    }
    arrived_.notify_all();
    switch (script.action) {
    case Action::Reply:
        if (script.beforeRest) {
            // Cut to the response's size: with pauseAfter 100 and 60 bytes, all 60 go out first
            // and nothing is left for after the callback.
            const std::size_t first = std::min(script.pauseAfter, script.response.size());
            connection.write(script.response.substr(0, first));
            script.beforeRest();
            connection.write(script.response.substr(first));
        } else {
            connection.write(script.response);
        }
        if (!script.closeAfter && !closesConnection(script.response))
            return true;
        // Sends TLS's closing message, so the client sees a proper end instead of a cut-off
        // stream.
        if (connection.ssl)
            SSL_shutdown(connection.ssl);
        return false;
    // The connection stays open but serve() reads no more from it, so the client waits until it
    // gives up or the server goes.
    case Action::Hang: connection.held = true; return true;
    case Action::Close: return false;
    case Action::Reset: {
        // Lingering for zero seconds makes the close send a reset instead of an orderly end. The
        // close itself comes when serve() drops the connection.
        linger abort{1, 0};
        ::setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        return false;
    }
    }
    return false;
}

// ---- Test authority ------------------------------------------------------------------

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
using CertPtr = std::unique_ptr<X509, void (*)(X509*)>;

// The context names both certificates because some values are worked out from them: "hash" from
// the subject's key, "keyid" from the issuer's key identifier. So the public key must be set
// before this call, and the signature must come after it.
void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr newCertificate(EVP_PKEY* key, const std::string& commonName, long serial)
{
    CertPtr cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    return cert;
}

// BIO_get_mem_data() points into the BIO's own memory, so the text is copied before the BIO is
// freed.
std::string pemOf(X509* cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
}

// No cipher is given, so the key is written unencrypted and serverTlsContext() can read it without
// a password.
std::string pemOf(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
}

} // namespace

// The authority's signing key, made at once, and its certificate, null until the constructor fills
// it.
struct TestAuthority::Key {
    KeyPtr key{EVP_EC_gen("P-256"), EVP_PKEY_free};
    CertPtr certificate{nullptr, X509_free};
};

// The root names itself as issuer and signs with its own key. Its subject key identifier has to be
// there before anything is issued, since "keyid" copies it. serial_ counts on, so the certificates
// of one authority have different serial numbers.
TestAuthority::TestAuthority(const std::string& name) : key_(std::make_unique<Key>())
{
    key_->certificate = newCertificate(key_->key.get(), name, serial_++);
    X509* cert = key_->certificate.get();
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert, cert, NID_subject_key_identifier, "hash");
    X509_sign(cert, key_->key.get(), EVP_sha256());
    certificatePem_ = pemOf(cert);
}

TestAuthority::~TestAuthority() = default;

TestAuthority::Issued TestAuthority::issueServer(const std::string& altNames)
{
    KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    CertPtr cert = newCertificate(key.get(), "localhost", serial_++);
    X509* issuer = key_->certificate.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
    addExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), issuer, NID_subject_alt_name, altNames.c_str());
    addExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid");
    X509_sign(cert.get(), key_->key.get(), EVP_sha256());
    return {pemOf(cert.get()), pemOf(key.get())};
}

// Differs from a server's certificate in its allowed use, "clientAuth", and in having no
// alternative names: the common name carries the identity.
TestAuthority::Issued TestAuthority::issueClient(const std::string& commonName)
{
    KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    CertPtr cert = newCertificate(key.get(), commonName, serial_++);
    X509* issuer = key_->certificate.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
    addExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), issuer, NID_ext_key_usage, "clientAuth");
    addExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid");
    X509_sign(cert.get(), key_->key.get(), EVP_sha256());
    return {pemOf(cert.get()), pemOf(key.get())};
}

// The authority and its signing key go when this returns, so nothing more can be issued under the
// returned root.
TestCertificates makeTestCertificates()
{
    TestAuthority authority;
    auto server = authority.issueServer();
    return {authority.certificatePem(), server.certificatePem, server.keyPem};
}

// Names localhost correctly but is signed with its own key, so a client that does not trust this
// very certificate refuses it for its issuer and not for its name.
LoopbackServer::Tls makeSelfSignedCertificate()
{
    KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    CertPtr cert = newCertificate(key.get(), "localhost", 1);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    addExtension(cert.get(), cert.get(), NID_ext_key_usage, "serverAuth");
    X509_sign(cert.get(), key.get(), EVP_sha256());
    return {pemOf(cert.get()), pemOf(key.get())};
}

} // namespace tov::testing
