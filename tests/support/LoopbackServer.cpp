// The loopback peer: one serving thread, blocking I/O per connection, optional TLS.
#include "support/LoopbackServer.h"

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

#include <cstdlib>
#include <stdexcept>

namespace tov::testing {

struct LoopbackServer::Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    ~Connection()
    {
        if (ssl)
            SSL_free(ssl);
        if (fd >= 0)
            ::close(fd);
    }
    long read(char* buffer, std::size_t size)
    {
        if (ssl)
            return SSL_read(ssl, buffer, static_cast<int>(size));
        return ::recv(fd, buffer, size, 0);
    }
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
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

namespace {

std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> serverContext(const std::optional<LoopbackServer::Tls>& tls)
{
    if (!tls)
        return {nullptr, SSL_CTX_free};
    return serverTlsContext(tls->certificatePem, tls->keyPem);
}

} // namespace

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
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer()
{
    std::uint64_t one = 1;
    (void)::write(wakeFd_, &one, sizeof one);
    thread_.join();
    held_.clear();
    ::close(listenFd_);
    ::close(wakeFd_);
}

std::string LoopbackServer::url(std::string_view path, std::string_view host) const
{
    return std::string(tls_ ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port_) +
           std::string(path);
}

void LoopbackServer::push(Script script)
{
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
}

std::string LoopbackServer::response(int status, std::string_view body, const net::HTTPHeaderFields& extra)
{
    std::string out = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : extra)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

std::vector<LoopbackServer::Received> LoopbackServer::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

bool LoopbackServer::waitForRequests(std::size_t count, std::chrono::seconds bound) const
{
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, bound, [&] { return received_.size() >= count; });
}

void LoopbackServer::serve()
{
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents)
            return;
        if (fds[0].revents) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                handle(fd);
        }
    }
}

void LoopbackServer::handle(int fd)
{
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (tls_) {
        connection->ssl = SSL_new(tls_.get());
        SSL_set_fd(connection->ssl, fd);
        if (SSL_accept(connection->ssl) != 1) {
            ERR_clear_error();
            return; // the client refused the certificate
        }
    }
    std::string bytes;
    char buffer[8192];
    std::size_t headerEnd = std::string::npos;
    std::size_t contentLength = 0;
    for (;;) {
        if (headerEnd == std::string::npos) {
            headerEnd = bytes.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                std::string lower = fd::text::asciiLowercase(std::string_view(bytes).substr(0, headerEnd));
                if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
                    contentLength = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
            }
        }
        if (headerEnd != std::string::npos && bytes.size() >= headerEnd + 4 + contentLength)
            break;
        long n = connection->read(buffer, sizeof buffer);
        if (n <= 0)
            return;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }

    Received request;
    std::string_view head = std::string_view(bytes).substr(0, headerEnd);
    auto lines = fd::text::split(head, "\r\n");
    auto requestLine = fd::text::split(lines.front(), " ");
    request.method = std::string(requestLine.size() > 0 ? requestLine[0] : "");
    request.target = std::string(requestLine.size() > 1 ? requestLine[1] : "");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos)
            continue;
        request.headers.emplace_back(std::string(lines[i].substr(0, colon)),
                                     std::string(fd::text::trim(lines[i].substr(colon + 1), fd::text::CharacterSet::Whitespace)));
    }
    request.body = bytes.substr(headerEnd + 4, contentLength);

    Script script{Action::Reply, response(200, "ok")};
    {
        std::lock_guard lock(mutex_);
        if (!scripts_.empty()) {
            script = std::move(scripts_.front());
            scripts_.pop_front();
        }
        received_.push_back(std::move(request));
    }
    arrived_.notify_all();
    switch (script.action) {
    case Action::Reply:
        connection->write(script.response);
        if (connection->ssl)
            SSL_shutdown(connection->ssl);
        return;
    case Action::Hang: {
        std::lock_guard lock(mutex_);
        held_.push_back(std::move(connection));
        return;
    }
    case Action::Close:
        return;
    }
}

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
using CertPtr = std::unique_ptr<X509, void (*)(X509*)>;

void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

enum class Role { Authority, Server };

// Signed by `issuer`'s key, or by its own key when there is no issuer.
CertPtr makeCertificate(EVP_PKEY* key, const char* commonName, Role role, X509* issuer, EVP_PKEY* issuerKey, long serial)
{
    CertPtr cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (role == Role::Authority) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        if (issuer)
            addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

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

int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TestCertificates makeTestCertificates()
{
    KeyPtr caKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    KeyPtr serverKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    CertPtr ca = makeCertificate(caKey.get(), "Tov Test Authority", Role::Authority, nullptr, nullptr, 1);
    CertPtr server = makeCertificate(serverKey.get(), "localhost", Role::Server, ca.get(), caKey.get(), 2);
    return {pemOf(ca.get()), pemOf(server.get()), pemOf(serverKey.get())};
}

LoopbackServer::Tls makeSelfSignedCertificate()
{
    KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    CertPtr cert = makeCertificate(key.get(), "localhost", Role::Server, nullptr, nullptr, 3);
    return {pemOf(cert.get()), pemOf(key.get())};
}

} // namespace tov::testing
