// The stream against prosody on loopback, beside libstrophe against the same
// server with the same certificate authority: connect + TLS + PLAIN login +
// bind + session, and message round trips between two logged-in clients (the
// second echoes each message). prosody offers PLAIN only (SCRAM off), so
// both clients log in the same way. Each client logs in once untimed
// first. Each benchmark reports the median and the 99th percentile in
// milliseconds; compare the pairs for the ratios.
#include "dispatch/Queue.h"
#include "dispatch/Semaphore.h"
#include "network/TrustStore.h"
#include "support/ChildProcess.h"
#include "xmpp/core/XMPPJID.h"
#include "xmpp/core/XMPPMessage.h"
#include "xmpp/core/XMPPStream.h"
#include "xmpp/core/XMPPStreamDelegate.h"

#include <benchmark/benchmark.h>
#include <strophe.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// prosody in a temporary folder, SCRAM off, two accounts.
class Server {
public:
    Server()
    {
        char pattern[] = "/tmp/tov-stream-bench-XXXXXX";
        dir_ = mkdtemp(pattern);
        std::filesystem::create_directories(dir_ / "data");
        std::filesystem::create_directories(dir_ / "certs");
        cert_ = (dir_ / "localhost.crt").string();
        std::string key = (dir_ / "localhost.key").string();
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost -addext "
            "subjectAltName=DNS:localhost -keyout " + key + " -out " + cert_ + " 2>/dev/null");
        (void)tov::net::TrustStore::addCertificates(cert_);
        port_ = tov::testing::freeTcpPort();
        std::string config = (dir_ / "prosody.cfg.lua").string();
        std::ofstream out(config);
        out << "daemonize = false\nrun_as_root = true\npidfile = \"" << (dir_ / "p.pid").string() << "\"\n"
            << "data_path = \"" << (dir_ / "data").string() << "\"\ncertificates = \"" << (dir_ / "certs").string()
            << "\"\ninterfaces = { \"127.0.0.1\" }\nc2s_ports = { " << port_ << " }\ns2s_ports = { }\n"
            << "log = { { levels = { min = \"warn\" }, to = \"console\" } }\n"
            << "modules_enabled = { \"roster\", \"saslauth\", \"tls\", \"disco\" }\nmodules_disabled = { \"s2s\" }\n"
            << "disable_sasl_mechanisms = { \"SCRAM-SHA-1\", \"SCRAM-SHA-1-PLUS\" }\n"
            << "c2s_stanza_size_limit = 1048576\n"
            << "VirtualHost \"localhost\"\n  ssl = { certificate = \"" << cert_ << "\", key = \"" << key
            << "\" }\n  c2s_require_encryption = true\n";
        out.close();
        for (const char* user : {"alice", "bob"})
            run("prosodyctl --config " + config + " register " + user + " localhost secret >/dev/null 2>&1");
        std::string log = (dir_ / "prosody.log").string();
        std::vector<std::string> args = {"/bin/sh", "-c", "exec prosody --config " + config + " -F >" + log + " 2>&1"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv.data(), environ);
        for (int i = 0; i < 500 && !tov::testing::acceptsOnLoopback(port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Server()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    int port() const { return port_; }
    const std::string& cert() const { return cert_; }

private:
    static void run(const std::string& command)
    {
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "failed: %s\n", command.c_str());
    }

    std::filesystem::path dir_;
    std::string cert_;
    int port_ = 0;
    pid_t pid_ = -1;
};

Server& server()
{
    static Server s;
    return s;
}

void report(benchmark::State& state, std::vector<double> samples)
{
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ms"] = samples[samples.size() / 2] * 1e3;
    state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)] * 1e3;
}

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- this library ------------------------------------------------------------------

class Client : public tov::XMPPStreamDelegate {
public:
    bool respondsTo(Method m) const override
    {
        return m == Method::xmppStreamDidConnect || m == Method::xmppStreamDidAuthenticate ||
               m == Method::xmppStreamDidDisconnect || m == Method::xmppStreamDidReceiveMessage ||
               m == Method::xmppStreamDidNotAuthenticate;
    }
    void xmppStreamDidConnect(tov::XMPPStream& s) override { (void)s.authenticateWithPassword("secret"); }
    void xmppStreamDidAuthenticate(tov::XMPPStream&) override { ready->signal(); }
    void xmppStreamDidNotAuthenticate(tov::XMPPStream&, const tov::fd::Ref<tov::XMLElement>&) override
    {
        std::fprintf(stderr, "login refused\n");
    }
    void xmppStreamDidDisconnect(tov::XMPPStream&, const std::optional<tov::fd::Error>&) override { gone->signal(); }
    void xmppStreamDidReceiveMessage(tov::XMPPStream& s, const tov::fd::Ref<tov::XMPPMessage>& m) override
    {
        if (echo) {
            auto back = tov::XMPPMessage::messageWithType("chat", m->from());
            back->addBody(m->body().value_or(""));
            s.sendElement(back);
            return;
        }
        received->signal();
    }

    tov::fd::Ref<tov::XMPPStream> stream = tov::XMPPStream::init();
    tov::fd::Ref<tov::dispatch::Queue> queue = tov::dispatch::Queue::serial("bench.delegate");
    tov::fd::Ref<tov::dispatch::Semaphore> ready = tov::dispatch::Semaphore::make(0);
    tov::fd::Ref<tov::dispatch::Semaphore> gone = tov::dispatch::Semaphore::make(0);
    tov::fd::Ref<tov::dispatch::Semaphore> received = tov::dispatch::Semaphore::make(0);
    bool echo = false;

    bool login(const std::string& jid)
    {
        stream->setMyJID(tov::XMPPJID::jidWithString(jid));
        stream->setHostName("localhost");
        stream->setHostPort(static_cast<std::uint16_t>(server().port()));
        return stream->connectWithTimeout(10).ok() && ready->wait(10) == tov::dispatch::WaitResult::Done;
    }
    void logout()
    {
        stream->disconnect();
        gone->wait(10);
    }
};

void BM_TovConnectLoginBind(benchmark::State& state)
{
    // One login first, untimed: the first TLS set-up of the process and of
    // the server is no steady-state figure.
    {
        auto warm = std::make_shared<Client>();
        warm->stream->addDelegate(warm, warm->queue);
        if (warm->login("alice@localhost/warm"))
            warm->logout();
    }
    std::vector<double> samples;
    for (auto _ : state) {
        auto client = std::make_shared<Client>();
        client->stream->addDelegate(client, client->queue);
        auto start = Clock::now();
        if (!client->login("alice@localhost/bench")) {
            state.SkipWithError("login failed");
            return;
        }
        double seconds = since(start);
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
        client->logout();
    }
    report(state, samples);
}

void BM_TovMessageRoundTrip(benchmark::State& state)
{
    auto a = std::make_shared<Client>();
    auto b = std::make_shared<Client>();
    b->echo = true;
    a->stream->addDelegate(a, a->queue);
    b->stream->addDelegate(b, b->queue);
    if (!a->login("alice@localhost/a") || !b->login("bob@localhost/b")) {
        state.SkipWithError("login failed");
        return;
    }
    auto to = tov::XMPPJID::jidWithString("bob@localhost/b");
    std::vector<double> samples;
    for (auto _ : state) {
        auto message = tov::XMPPMessage::messageWithType("chat", to);
        message->addBody("明天上午九点开家长会，请准时参加。");
        auto start = Clock::now();
        a->stream->sendElement(message);
        if (a->received->wait(10) != tov::dispatch::WaitResult::Done) {
            state.SkipWithError("no echo");
            break;
        }
        double seconds = since(start);
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
    }
    report(state, samples);
    a->logout();
    b->logout();
}

// ---- libstrophe -------------------------------------------------------------------------

struct StropheClient {
    xmpp_conn_t* conn = nullptr;
    bool connected = false;
    bool disconnected = false;
    bool echo = false;
    int received = 0;
};

void stropheConnHandler(xmpp_conn_t*, xmpp_conn_event_t event, int, xmpp_stream_error_t*, void* data)
{
    auto* c = static_cast<StropheClient*>(data);
    if (event == XMPP_CONN_CONNECT)
        c->connected = true;
    else if (event == XMPP_CONN_DISCONNECT || event == XMPP_CONN_FAIL)
        c->disconnected = true;
}

int stropheMessageHandler(xmpp_conn_t* conn, xmpp_stanza_t* stanza, void* data)
{
    auto* c = static_cast<StropheClient*>(data);
    if (!xmpp_message_get_body(stanza))
        return 1;
    if (c->echo) {
        char* body = xmpp_message_get_body(stanza);
        xmpp_stanza_t* back = xmpp_message_new(xmpp_conn_get_context(conn), "chat", xmpp_stanza_get_from(stanza), nullptr);
        xmpp_message_set_body(back, body);
        xmpp_send(conn, back);
        xmpp_stanza_release(back);
        xmpp_free(xmpp_conn_get_context(conn), body);
    } else {
        ++c->received;
    }
    return 1;
}

bool stropheConnect(xmpp_ctx_t* ctx, StropheClient& c, const char* jid)
{
    c.conn = xmpp_conn_new(ctx);
    xmpp_conn_set_jid(c.conn, jid);
    xmpp_conn_set_pass(c.conn, "secret");
    xmpp_conn_set_cafile(c.conn, server().cert().c_str());
    xmpp_conn_set_flags(c.conn, XMPP_CONN_FLAG_MANDATORY_TLS);
    xmpp_handler_add(c.conn, stropheMessageHandler, nullptr, "message", nullptr, &c);
    if (xmpp_connect_client(c.conn, "localhost", static_cast<unsigned short>(server().port()), stropheConnHandler, &c) !=
        XMPP_EOK)
        return false;
    auto end = Clock::now() + std::chrono::seconds(10);
    while (!c.connected && !c.disconnected && Clock::now() < end)
        xmpp_run_once(ctx, 1);
    return c.connected;
}

void stropheClose(xmpp_ctx_t* ctx, StropheClient& c)
{
    xmpp_disconnect(c.conn);
    auto end = Clock::now() + std::chrono::seconds(10);
    while (!c.disconnected && Clock::now() < end)
        xmpp_run_once(ctx, 1);
    xmpp_conn_release(c.conn);
}

void BM_StropheConnectLoginBind(benchmark::State& state)
{
    xmpp_initialize();
    {
        xmpp_ctx_t* ctx = xmpp_ctx_new(nullptr, nullptr);
        StropheClient warm;
        if (stropheConnect(ctx, warm, "alice@localhost/warm"))
            stropheClose(ctx, warm);
        xmpp_ctx_free(ctx);
    }
    std::vector<double> samples;
    for (auto _ : state) {
        xmpp_ctx_t* ctx = xmpp_ctx_new(nullptr, nullptr);
        StropheClient c;
        auto start = Clock::now();
        if (!stropheConnect(ctx, c, "alice@localhost/strophe")) {
            state.SkipWithError("libstrophe login failed");
            xmpp_ctx_free(ctx);
            return;
        }
        double seconds = since(start);
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
        stropheClose(ctx, c);
        xmpp_ctx_free(ctx);
    }
    report(state, samples);
}

void BM_StropheMessageRoundTrip(benchmark::State& state)
{
    xmpp_initialize();
    xmpp_ctx_t* ctx = xmpp_ctx_new(nullptr, nullptr);
    StropheClient a, b;
    b.echo = true;
    if (!stropheConnect(ctx, a, "alice@localhost/sa") || !stropheConnect(ctx, b, "bob@localhost/sb")) {
        state.SkipWithError("libstrophe login failed");
        xmpp_ctx_free(ctx);
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        xmpp_stanza_t* message = xmpp_message_new(ctx, "chat", "bob@localhost/sb", nullptr);
        xmpp_message_set_body(message, "明天上午九点开家长会，请准时参加。");
        int before = a.received;
        auto start = Clock::now();
        xmpp_send(a.conn, message);
        xmpp_stanza_release(message);
        auto end = start + std::chrono::seconds(10);
        while (a.received == before && Clock::now() < end)
            xmpp_run_once(ctx, 1);
        double seconds = since(start);
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
    }
    report(state, samples);
    stropheClose(ctx, a);
    stropheClose(ctx, b);
    xmpp_ctx_free(ctx);
}

} // namespace

BENCHMARK(BM_TovConnectLoginBind)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StropheConnectLoginBind)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TovMessageRoundTrip)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StropheMessageRoundTrip)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
