// The socket tests' recording delegate, loopback peer, certificates and
// openssl server.
#include "SocketTestSupport.h"

#include "network/TrustStore.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <sstream>

namespace tov::testing {

// ---- recording delegate ----------------------------------------------------------

namespace {

SocketEvent makeEvent(SocketEvent::Kind kind, const fd::Ref<TcpSocket>& socket, long tag = 0)
{
    SocketEvent event{};
    event.kind = kind;
    event.socket = socket;
    event.tag = tag;
    return event;
}

} // namespace

void RecordingSocketDelegate::record(SocketEvent event)
{
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    arrived_.notify_all();
}

std::vector<SocketEvent> RecordingSocketDelegate::events() const
{
    std::lock_guard lock(mutex_);
    return events_;
}

std::size_t RecordingSocketDelegate::count(Kind kind) const
{
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : events_)
        n += e.kind == kind;
    return n;
}

std::optional<SocketEvent> RecordingSocketDelegate::waitFor(Kind kind, std::size_t wanted,
                                                            std::chrono::milliseconds bound) const
{
    std::unique_lock lock(mutex_);
    std::optional<SocketEvent> found;
    arrived_.wait_for(lock, bound, [&] {
        std::size_t n = 0;
        for (const auto& e : events_) {
            if (e.kind == kind && ++n == wanted) {
                found = e;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<SocketEvent> RecordingSocketDelegate::waitForEvent(const std::function<bool(const SocketEvent&)>& match,
                                                                 std::chrono::milliseconds bound) const
{
    std::unique_lock lock(mutex_);
    std::optional<SocketEvent> found;
    arrived_.wait_for(lock, bound, [&] {
        for (const auto& e : events_) {
            if (match(e)) {
                found = e;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::string RecordingSocketDelegate::readText() const
{
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& e : events_) {
        if (e.kind == Kind::Read)
            text += e.text;
    }
    return text;
}

void RecordingSocketDelegate::answerTimeouts(std::vector<double> answers)
{
    std::lock_guard lock(mutex_);
    answers_.assign(answers.begin(), answers.end());
}

std::optional<double> RecordingSocketDelegate::nextAnswer()
{
    std::lock_guard lock(mutex_);
    if (answers_.empty())
        return std::nullopt;
    double answer = answers_.front();
    answers_.pop_front();
    return answer;
}

void RecordingSocketDelegate::socketDidAcceptNewSocket(const fd::Ref<TcpSocket>&, const fd::Ref<TcpSocket>& newSocket)
{
    record(makeEvent(Kind::Accepted, newSocket));
    if (onAccept)
        onAccept(newSocket);
}

void RecordingSocketDelegate::socketDidConnectToHost(const fd::Ref<TcpSocket>& socket, const std::string& host,
                                                     std::uint16_t port)
{
    SocketEvent event = makeEvent(Kind::Connected, socket);
    event.host = host;
    event.port = port;
    record(event);
}

void RecordingSocketDelegate::socketDidReadData(const fd::Ref<TcpSocket>& socket, const TcpData& data, long tag)
{
    SocketEvent event = makeEvent(Kind::Read, socket, tag);
    event.text = data.string();
    event.data = data;
    record(event);
    if (onRead)
        onRead(socket, event);
}

void RecordingSocketDelegate::socketDidReadPartialDataOfLength(const fd::Ref<TcpSocket>& socket, std::size_t length,
                                                               long tag)
{
    SocketEvent event = makeEvent(Kind::PartialRead, socket, tag);
    event.length = length;
    record(event);
}

void RecordingSocketDelegate::socketDidWriteDataWithTag(const fd::Ref<TcpSocket>& socket, long tag)
{
    record(makeEvent(Kind::Wrote, socket, tag));
}

void RecordingSocketDelegate::socketDidWritePartialDataOfLength(const fd::Ref<TcpSocket>& socket, std::size_t length,
                                                                long tag)
{
    SocketEvent event = makeEvent(Kind::PartialWrite, socket, tag);
    event.length = length;
    record(event);
}

std::optional<double> RecordingSocketDelegate::socketShouldTimeoutReadWithTag(const fd::Ref<TcpSocket>& socket,
                                                                              long tag, double elapsed,
                                                                              std::size_t bytesDone)
{
    SocketEvent event = makeEvent(Kind::ReadTimeoutAsked, socket, tag);
    event.length = bytesDone;
    event.elapsed = elapsed;
    record(event);
    return nextAnswer();
}

std::optional<double> RecordingSocketDelegate::socketShouldTimeoutWriteWithTag(const fd::Ref<TcpSocket>& socket,
                                                                               long tag, double elapsed,
                                                                               std::size_t bytesDone)
{
    SocketEvent event = makeEvent(Kind::WriteTimeoutAsked, socket, tag);
    event.length = bytesDone;
    event.elapsed = elapsed;
    record(event);
    return nextAnswer();
}

void RecordingSocketDelegate::socketDidCloseReadStream(const fd::Ref<TcpSocket>& socket)
{
    record(makeEvent(Kind::ReadStreamClosed, socket));
}

void RecordingSocketDelegate::socketDidDisconnect(const fd::Ref<TcpSocket>& socket,
                                                  const std::optional<fd::Error>& error)
{
    SocketEvent event = makeEvent(Kind::Disconnected, socket);
    event.error = error;
    record(event);
}

void RecordingSocketDelegate::socketDidSecure(const fd::Ref<TcpSocket>& socket)
{
    record(makeEvent(Kind::Secured, socket));
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

long codeIn(const std::optional<fd::Error>& error, std::string_view domain)
{
    if (!error || error->domain() != domain)
        return -123456;
    return error->code();
}

// ---- plain peer ----------------------------------------------------------------

PlainPeer::PlainPeer()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener_, 16) == 0 && ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
}

PlainPeer::~PlainPeer()
{
    closeConnection();
    closeListener();
}

bool PlainPeer::accept()
{
    pollfd pfd{listener_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds(kSocketBound).count())) != 1)
        return false;
    closeConnection();
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    timeval limit{10, 0};
    ::setsockopt(connection_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return connection_ >= 0;
}

bool PlainPeer::hasPendingConnection() const
{
    pollfd pfd{listener_, POLLIN, 0};
    return ::poll(&pfd, 1, 0) == 1;
}

void PlainPeer::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string PlainPeer::receive(std::size_t length)
{
    std::string text;
    char buffer[65536];
    while (text.size() < length) {
        ssize_t n = ::recv(connection_, buffer, std::min(sizeof buffer, length - text.size()), 0);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

std::string PlainPeer::receiveAll()
{
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::recv(connection_, buffer, sizeof buffer, 0);
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

void PlainPeer::shutdownWrite()
{
    ::shutdown(connection_, SHUT_WR);
}

void PlainPeer::closeConnection()
{
    if (connection_ >= 0)
        ::close(connection_);
    connection_ = -1;
}

void PlainPeer::closeListener()
{
    if (listener_ >= 0)
        ::close(listener_);
    listener_ = -1;
}

// ---- certificates --------------------------------------------------------------

std::string readTextFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

// Runs the openssl tool to the end; false when it failed.
bool openssl(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto process = ChildProcess::start(argv);
    if (!process)
        return false;
    process->closeInput();
    int status = process->wait();
    EXPECT_EQ(status, 0) << process->output();
    return status == 0;
}

void makeAuthority(const std::filesystem::path& folder, const std::string& name, const std::string& subject)
{
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
             "-subj", subject, "-keyout", (folder / (name + ".key")).string(), "-out",
             (folder / (name + ".pem")).string()});
}

void makeServer(const std::filesystem::path& folder, const std::string& name, const std::string& authority,
                const std::string& alternativeNames)
{
    auto file = [&](const std::string& suffix) { return (folder / (name + suffix)).string(); };
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=" + name,
             "-keyout", file(".key"), "-out", file(".csr")});
    std::ofstream(file(".ext")) << "subjectAltName=" << alternativeNames << "\nextendedKeyUsage=serverAuth\n";
    openssl({"x509", "-req", "-in", file(".csr"), "-CA", (folder / (authority + ".pem")).string(), "-CAkey",
             (folder / (authority + ".key")).string(), "-CAcreateserial", "-days", "2", "-extfile", file(".ext"),
             "-out", file(".pem")});
}

} // namespace

const TestCertificateFiles& testCertificates()
{
    static const TestCertificateFiles files = [] {
        static TempDir folder;
        const auto& dir = folder.path();
        makeAuthority(dir, "authority", "/CN=Tov Socket Test Authority");
        makeAuthority(dir, "unknown", "/CN=Unknown Authority");
        makeServer(dir, "localhost", "authority", "DNS:localhost,IP:127.0.0.1");
        makeServer(dir, "other.test", "authority", "DNS:other.test");
        makeServer(dir, "untrusted", "unknown", "DNS:localhost,IP:127.0.0.1");
        TestCertificateFiles made{dir / "authority.pem",  dir / "localhost.pem",  dir / "localhost.key",
                                  dir / "other.test.pem", dir / "other.test.key", dir / "untrusted.pem",
                                  dir / "untrusted.key"};
        EXPECT_TRUE(net::TrustStore::addCertificates(made.authority).ok());
        return made;
    }();
    return files;
}

fd::Value serverTlsSettings()
{
    const auto& files = testCertificates();
    return fd::Value::dictionary({
        {kCFStreamSSLIsServer, fd::Value(true)},
        {kCFStreamSSLCertificates, fd::Value::array({fd::Value(readTextFile(files.localhostCertificate)),
                                                      fd::Value(readTextFile(files.localhostKey))})},
    });
}

// ---- openssl server --------------------------------------------------------------

OpenSslServer::OpenSslServer(const std::filesystem::path& certificate, const std::filesystem::path& key,
                             const std::vector<std::string>& extra)
{
    std::vector<std::string> argv{"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", certificate.string(),
                                  "-key", key.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_ = ChildProcess::start(argv);
    if (!process_ || !process_->waitForOutput("ACCEPT 127.0.0.1:"))
        return;
    std::string output = process_->output();
    std::size_t at = output.find("ACCEPT 127.0.0.1:") + 17;
    port_ = std::atoi(output.c_str() + at);
}

} // namespace tov::testing
