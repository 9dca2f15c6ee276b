// Requests through tinyproxy (forwarded and CONNECT, with its 407) and
// microsocks to an nginx that answers with the address it was reached from:
// tinyproxy's outgoing connections come from 127.0.0.3, microsocks's from
// 127.0.0.2, direct ones from 127.0.0.1. Proxies from the request, the
// settings, the environment and proxy scripts (file, http, https, a pipe
// that never delivers, Latin-1, a loop).
#include "support/LoopbackServer.h"
#include "support/NginxServer.h"
#include "support/ProxyPeers.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHome.h"

#include "StreamPeers.h"

#include "dispatch/Clock.h"
#include "dispatch/RunLoop.h"
#include "foundation/FileUtil.h"
#include "http/stream/StreamHTTPRequest.h"
#include "network/HTTPAuthentication.h"
#include "network/ProxyScript.h"
#include "network/ProxySettings.h"
#include "network/TrustStore.h"

#include <sys/stat.h>

#include <chrono>

#include <gtest/gtest.h>

namespace tov::testing {
namespace {

// Sends requests to a private nginx over different routes and reads the route back from the body.
// SetUpTestSuite() starts the servers once, while SetUp() clears proxy variables and the session
// before each test, because a leftover setting or remembered credential would change the route or
// the number of attempts. body() runs a request through runRequest() and folds its body or error
// code into one string, so several tests are tables of cases against the answers below. The test
// of a script that never arrives drives its request itself, since it has to move a virtual clock
// meanwhile.
constexpr const char* kOrigin = R"(
  server {
    listen 127.0.0.1:{{PORT0}};
    location / { default_type text/plain; return 200 "from=$remote_addr proxy-authorization=$http_proxy_authorization"; }
    location /pac/ { root {{DIR}}/www; default_type application/x-ns-proxy-autoconfig; }
  }
  server {
    listen 127.0.0.1:{{PORT1}} ssl;
    ssl_certificate {{DIR}}/server.pem;
    ssl_certificate_key {{DIR}}/server.key;
    location / { default_type text/plain; return 200 "from=$remote_addr proxy-authorization=$http_proxy_authorization"; }
    location /pac/ { root {{DIR}}/www; default_type application/x-ns-proxy-autoconfig; }
  }
)";

// Nothing follows the "=": the origin prints the Proxy-Authorization header it got, so comparing
// the whole body also shows that credentials meant for the proxy went no further.
const std::string kDirect = "from=127.0.0.1 proxy-authorization=";
const std::string kViaTinyproxy = "from=127.0.0.3 proxy-authorization=";
const std::string kViaMicrosocks = "from=127.0.0.2 proxy-authorization=";

struct ProxyPeers {
    std::unique_ptr<TestAuthority> authority;
    std::unique_ptr<NginxServer> nginx;
    std::unique_ptr<TinyproxyServer> tinyproxy;
    std::unique_ptr<TinyproxyServer> guarded; // asks for teacher:secret
    std::unique_ptr<MicrosocksServer> microsocks;
    std::string plain, secure;
};

// State falls in two parts: the servers are static and shared by the suite's tests, while
// environment_ belongs to the fixture object, which gtest builds anew for each test.
class StreamProxy : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        peers_ = new ProxyPeers;
        peers_->authority = std::make_unique<TestAuthority>();
        const auto server = peers_->authority->issueServer();
        // Two ports, one for each {{PORTn}} in kOrigin. The callback leaves www/pac empty; a test
        // fills it with scripts while nginx is running.
        peers_->nginx = std::make_unique<NginxServer>(kOrigin, 2, [&](const std::filesystem::path& dir) {
            (void)fd::writeFileAtomically(dir / "server.pem", server.certificatePem);
            (void)fd::writeFileAtomically(dir / "server.key", server.keyPem);
            (void)fd::writeFileAtomically(dir / "ca.pem", peers_->authority->certificatePem());
            std::filesystem::create_directories(dir / "www" / "pac");
        });
        ASSERT_TRUE(net::TrustStore::addCertificates(peers_->nginx->directory() / "ca.pem"));
        peers_->tinyproxy = std::make_unique<TinyproxyServer>(std::nullopt, "127.0.0.3");
        peers_->guarded =
            std::make_unique<TinyproxyServer>(TinyproxyServer::Credentials{"teacher", "secret"}, "127.0.0.3");
        peers_->microsocks = std::make_unique<MicrosocksServer>("127.0.0.2");
        peers_->plain = "http://127.0.0.1:" + std::to_string(peers_->nginx->port(0)) + "/page";
        peers_->secure = "https://127.0.0.1:" + std::to_string(peers_->nginx->port(1)) + "/page";
    }
    static void TearDownTestSuite()
    {
        delete peers_;
        peers_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(peers_->nginx->isRunning()) << peers_->nginx->errorLog();
        ASSERT_TRUE(peers_->tinyproxy->isRunning());
        ASSERT_TRUE(peers_->guarded->isRunning());
        ASSERT_TRUE(peers_->microsocks->isRunning());
        // Nothing of the machine's own proxy settings reaches these tests.
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
              "TOV_PROXY_HTTP", "TOV_PROXY_HTTPS", "TOV_PROXY_ALL", "TOV_PROXY_EXCEPTIONS", "TOV_PROXY_AUTOCONFIG"})
            environment_.set(name, std::nullopt);
        // Credentials that worked are remembered for the session and sent up front next time, so a
        // test that expects a challenge would get none.
        StreamHTTPRequest::clearSession();
    }
    void TearDown() override { StreamHTTPRequest::clearSession(); }

    static std::string tinyproxy() { return "127.0.0.1:" + std::to_string(peers_->tinyproxy->port()); }
    static std::string guarded() { return "127.0.0.1:" + std::to_string(peers_->guarded->port()); }
    static std::string microsocks() { return "127.0.0.1:" + std::to_string(peers_->microsocks->port()); }

    // Runs the request; its body, or the error's description.
    static std::string body(const fd::Ref<StreamHTTPRequest>& request)
    {
        const auto outcome = runRequest(request);
        // An error wins over any body and comes out as its code, such as "error 6", so a table
        // needs one column for both kinds of result.
        if (outcome.error)
            return "error " + std::to_string(outcome.error->code());
        return text(request->responseData());
    }

    // The answer lands unescaped between single quotes in the script, so it must hold no quote or
    // backslash. The script gives the same answer for every URL.
    static void writeScript(const std::filesystem::path& path, std::string_view answer)
    {
        (void)fd::writeFileAtomically(path, "function FindProxyForURL(url, host) { return '" + std::string(answer) +
                                                "'; }\n");
    }

    static ProxyPeers* peers_;
    ScopedEnvironment environment_;
};

ProxyPeers* StreamProxy::peers_ = nullptr;

// Each row sets up a route, and the address in the body shows which was taken. The "program
// setting" row also fixes precedence: TOV_PROXY_ALL beats http_proxy.
TEST_F(StreamProxy, ProxiesOfTheRequestSettingsAndEnvironmentReachNginx)
{
    struct Case {
        const char* name;
        std::string url;
        std::vector<std::pair<std::string, std::string>> environment;
        std::string proxyType; // with proxyHost and proxyPort, when not empty
        std::string proxy;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"direct", peers_->plain, {}, "", "", kDirect},
        {"request's HTTP proxy", peers_->plain, {}, net::kProxyTypeHTTP, tinyproxy(), kViaTinyproxy},
        {"request's HTTP proxy, https tunnelled", peers_->secure, {}, net::kProxyTypeHTTPS, tinyproxy(), kViaTinyproxy},
        {"request's SOCKS proxy", peers_->plain, {}, net::kProxyTypeSOCKS, microsocks(), kViaMicrosocks},
        {"request's SOCKS proxy, https", peers_->secure, {}, net::kProxyTypeSOCKS, microsocks(), kViaMicrosocks},
        {"http_proxy", peers_->plain, {{"http_proxy", "http://" + tinyproxy()}}, "", "", kViaTinyproxy},
        {"https_proxy", peers_->secure, {{"https_proxy", tinyproxy()}}, "", "", kViaTinyproxy},
        {"all_proxy socks5", peers_->secure, {{"all_proxy", "socks5://" + microsocks()}}, "", "", kViaMicrosocks},
        {"no_proxy", peers_->plain, {{"http_proxy", tinyproxy()}, {"no_proxy", "127.0.0.0/8"}}, "", "", kDirect},
        {"program setting",
         peers_->plain,
         {{"TOV_PROXY_ALL", "socks5://" + microsocks()}, {"http_proxy", tinyproxy()}},
         "",
         "",
         kViaMicrosocks},
        {"unreadable setting fails", peers_->plain, {{"http_proxy", "https://" + tinyproxy()}}, "", "", "error 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one case, on top of the variables the fixture has cleared, so that a case does
        // not see another's settings.
        ScopedEnvironment environment;
        for (const auto& [name, value] : c.environment)
            environment.set(name, value);
        auto request = StreamHTTPRequest::requestWithURL(c.url);
        if (!c.proxy.empty()) {
            request->setProxyType(c.proxyType);
            request->setProxyHost("127.0.0.1");
            request->setProxyPort(std::stoi(c.proxy.substr(c.proxy.find(':') + 1)));
        }
        EXPECT_EQ(body(request), c.expected);
    }
    // tinyproxy forwarded a request with the absolute URL.
    EXPECT_NE(peers_->tinyproxy->log().find("GET " + peers_->plain), std::string::npos) << peers_->tinyproxy->log();
    // The tunnelled cases must show as a CONNECT to nginx's second port, the one that speaks TLS.
    EXPECT_NE(peers_->tinyproxy->log().find("CONNECT 127.0.0.1:" + std::to_string(peers_->nginx->port(1))),
              std::string::npos);
}

// Answers a proxy's challenge or gives up, as `answer` says. Either way it makes exactly one of
// the two closing calls, cancelAuthentication() or retryUsingSuppliedCredentials(). onMain keeps
// the thread of the latest call, so it means nothing while asked is 0.
class ProxyCredentialsDelegate : public StreamHTTPRequestDelegate {
public:
    bool answersProxyAuthenticationChallenges() const override { return true; }
    void proxyAuthenticationNeededForRequest(StreamHTTPRequest& request) override
    {
        ++asked;
        onMain = dispatch::RunLoop::isMainThread();
        if (!answer) {
            request.cancelAuthentication();
            return;
        }
        request.setProxyUsername("teacher");
        request.setProxyPassword("secret");
        request.retryUsingSuppliedCredentials();
    }
    bool answer = true;
    int asked = 0;
    bool onMain = false;
};

// Credentials set on a request are not sent at once: it goes out bare, gets the 407 and repeats
// with them, which is the 1 in the retries column. In this table the delegate is asked only where
// the request has none of its own. All rows but the last come in pairs, forwarded and tunnelled.
TEST_F(StreamProxy, TinyproxysChallengeIsAnsweredForTheProxyAlone)
{
    struct Case {
        const char* name;
        bool secure;
        std::string user, password; // the request's proxy credentials
        bool delegate;
        std::string expected;
        int retries;
        int asked;
    };
    const Case cases[] = {
        {"nobody to ask", false, "", "", false, "error 3", 0, 0},
        {"nobody to ask, tunnel", true, "", "", false, "error 3", 0, 0},
        {"own credentials", false, "teacher", "secret", false, kViaTinyproxy, 1, 0},
        {"own credentials, tunnel", true, "teacher", "secret", false, kViaTinyproxy, 1, 0},
        {"no credentials, the delegate asked", false, "", "", true, kViaTinyproxy, 1, 1},
        {"no credentials, the delegate asked, tunnel", true, "", "", true, kViaTinyproxy, 1, 1},
        // tinyproxy refuses wrong credentials with a 401 of its own: a server's
        // challenge, which nobody here answers.
        {"wrong password", false, "teacher", "wrong", true, "error 3", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed in each round: a success stores credentials, and a later row would send them at
        // once and show 0 retries and 0 questions instead of 1 and 1.
        StreamHTTPRequest::clearSession();
        auto request = StreamHTTPRequest::requestWithURL(c.secure ? peers_->secure : peers_->plain);
        request->setProxyHost("127.0.0.1");
        request->setProxyPort(peers_->guarded->port());
        // A tunnel kept from an earlier case would need no credentials.
        request->setShouldAttemptPersistentConnection(false);
        // Empty strings count as no credentials: the first two rows end in error 3 without a
        // retry.
        request->setProxyUsername(c.user);
        request->setProxyPassword(c.password);
        auto delegate = std::make_shared<ProxyCredentialsDelegate>();
        if (c.delegate)
            request->setDelegate(delegate);
        EXPECT_EQ(body(request), c.expected);
        EXPECT_EQ(request->proxyAuthenticationRetryCount(), c.retries);
        EXPECT_EQ(delegate->asked, c.asked);
        if (c.asked > 0) {
            EXPECT_TRUE(delegate->onMain);
        }
        if (c.expected == kViaTinyproxy) {
            // Basic over the proxy's realm; remembered for the proxy's host and port.
            EXPECT_EQ(request->proxyAuthenticationScheme(), "Basic");
            EXPECT_EQ(request->proxyAuthenticationRealm(), "Tinyproxy");
            const auto store = StreamHTTPRequest::sessionProxyCredentialsStore();
            // The ASSERT guards the indexing of store[0] below. One entry is the right count only
            // because the round began with an empty session.
            ASSERT_EQ(store.size(), 1u);
            EXPECT_EQ(store[0]["Credentials"][net::kHTTPAuthenticationPassword].text(), "secret");
            EXPECT_EQ(store[0]["Host"].text(), "127.0.0.1");
            EXPECT_EQ(store[0]["Port"].asInt(), peers_->guarded->port());
        }
    }
}

// Uses a scripted peer because tinyproxy does not repeat its 407 for wrong credentials. The
// exchange runs bare request, 407, wrong password, 407, delegate; an answer brings a third request
// and the 200, while a cancel stops at two with error 3.
TEST_F(StreamProxy, RefusedProxyCredentialsAskOnceForTheChallenge)
{
    // A proxy that wants teacher:secret and says 407 to anything else.
    const std::string good = "Basic " + StreamHTTPRequest::base64forData(
                                            {'t', 'e', 'a', 'c', 'h', 'e', 'r', ':', 's', 'e', 'c', 'r', 'e', 't'});
    for (const bool answer : {true, false}) {
        SCOPED_TRACE(answer ? "answered" : "cancelled");
        StreamHTTPRequest::clearSession();
        // A fresh proxy for each round, so received() starts empty and the counts of 3 and 2 hold.
        LoopbackServer proxy;
        proxy.setHandler([good](const LoopbackServer::Received& r) {
            if (net::headerValue(r.headers, "Proxy-Authorization") == good)
                return LoopbackServer::Script{LoopbackServer::Action::Reply,
                                              LoopbackServer::response(200, "proxied " + r.target)};
            return LoopbackServer::Script{
                LoopbackServer::Action::Reply,
                LoopbackServer::response(407, "no", {{"Proxy-Authenticate", "Basic realm=\"Loop\""}})};
        });
        // The .invalid domain is reserved and does not resolve, so an answer shows that the name
        // was left to the proxy. The proxied body repeats the request target, which has to be the
        // full URL.
        auto request = StreamHTTPRequest::requestWithURL("http://origin.invalid/page?a=1");
        request->setProxyHost("127.0.0.1");
        request->setProxyPort(proxy.port());
        request->setProxyUsername("teacher");
        request->setProxyPassword("wrong");
        auto delegate = std::make_shared<ProxyCredentialsDelegate>();
        delegate->answer = answer;
        request->setDelegate(delegate);
        EXPECT_EQ(body(request), answer ? "proxied http://origin.invalid/page?a=1" : "error 3");
        EXPECT_EQ(delegate->asked, 1);
        EXPECT_TRUE(delegate->onMain);
        const auto received = proxy.received();
        ASSERT_EQ(received.size(), answer ? 3u : 2u);
        EXPECT_EQ(net::headerValue(received[0].headers, "Proxy-Authorization"), std::nullopt);
        EXPECT_EQ(net::headerValue(received[1].headers, "Proxy-Authorization"),
                  "Basic " + StreamHTTPRequest::base64forData(
                                 {'t', 'e', 'a', 'c', 'h', 'e', 'r', ':', 'w', 'r', 'o', 'n', 'g'}));
        // The refused credentials left the store.
        const auto store = StreamHTTPRequest::sessionProxyCredentialsStore();
        // After an answer the one entry comes from the delegate's credentials; after a cancel
        // nothing is left that a later request could send up front.
        EXPECT_EQ(store.size(), answer ? 1u : 0u);
    }
}

// The first request fills the session store by way of its block, and the later ones depend on that
// entry, so the session must not be cleared in between.
TEST_F(StreamProxy, SessionProxyCredentialsGoUpFrontAndTheBlockIsAskedOnTheMainThread)
{
    auto first = StreamHTTPRequest::requestWithURL(peers_->plain);
    first->setProxyHost("127.0.0.1");
    first->setProxyPort(peers_->guarded->port());
    int asked = 0;
    bool onMain = false;
    // The request keeps the block, so a strong reference inside it would make the request own
    // itself and never be freed.
    std::weak_ptr<StreamHTTPRequest> weak = first;
    first->setProxyAuthenticationNeededBlock([&, weak] {
        ++asked;
        onMain = dispatch::RunLoop::isMainThread();
        if (auto strong = weak.lock()) {
            strong->setProxyUsername("teacher");
            strong->setProxyPassword("secret");
            strong->retryUsingSuppliedCredentials();
        }
    });
    EXPECT_EQ(body(first), kViaTinyproxy);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(onMain);

    // No credentials of its own: the session entry goes with the first attempt, unchallenged.
    for (const std::string& url : {peers_->plain, peers_->secure}) {
        auto second = StreamHTTPRequest::requestWithURL(url);
        second->setProxyHost("127.0.0.1");
        second->setProxyPort(peers_->guarded->port());
        EXPECT_EQ(body(second), kViaTinyproxy);
        // The retry count tells the two ways apart: after a challenge the same body would come
        // with a count of 1.
        EXPECT_EQ(second->proxyAuthenticationRetryCount(), 0);
    }
}

// Scripts come from a file, from nginx over http and from nginx over https, and the scheme used to
// fetch one is independent of the scheme of the request it serves. A script that is missing or
// throws leads to a direct connection, not to an error.
TEST_F(StreamProxy, ScriptsChooseTheProxy)
{
    TempDir folder;
    // nginx looks files up when they are requested, so scripts written now, after its start, are
    // served.
    const auto pac = peers_->nginx->directory() / "www" / "pac";
    writeScript(pac / "socks.pac", "SOCKS " + microsocks() + "; DIRECT");
    writeScript(pac / "tiny.pac", "PROXY " + tinyproxy());
    writeScript(folder.path() / "tiny.pac", "PROXY " + tinyproxy() + "; DIRECT");
    // The first entry is of a kind that is not used, so the choice must move on to the SOCKS entry
    // behind it.
    writeScript(folder.path() / "bad-then-socks.pac", "HTTPS nowhere:1; SOCKS " + microsocks());
    // A comment in Latin-1 ("é" as one byte): not UTF-8, read as Latin-1.
    (void)fd::writeFileAtomically(folder.path() / "latin1.pac",
                                  "// caf\xe9\nfunction FindProxyForURL(url, host) { return 'PROXY " + tinyproxy() +
                                      "'; }\n");
    (void)fd::writeFileAtomically(folder.path() / "throws.pac",
                                  "function FindProxyForURL(url, host) { throw new Error('no'); }");
    const std::string nginxPlain = "http://127.0.0.1:" + std::to_string(peers_->nginx->port(0));
    const std::string nginxSecure = "https://127.0.0.1:" + std::to_string(peers_->nginx->port(1));
    struct Case {
        const char* name;
        std::string script;
        std::string url;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"file", "file://" + (folder.path() / "tiny.pac").string(), peers_->plain, kViaTinyproxy},
        {"file, https through the tunnel", "file://" + (folder.path() / "tiny.pac").string(), peers_->secure,
         kViaTinyproxy},
        {"Latin-1 file", "file://" + (folder.path() / "latin1.pac").string(), peers_->plain, kViaTinyproxy},
        {"unusable first entry skipped", "file://" + (folder.path() / "bad-then-socks.pac").string(), peers_->plain,
         kViaMicrosocks},
        {"from nginx over http", nginxPlain + "/pac/socks.pac", peers_->secure, kViaMicrosocks},
        {"from nginx over https", nginxSecure + "/pac/tiny.pac", peers_->plain, kViaTinyproxy},
        {"missing file", "file://" + (folder.path() / "none.pac").string(), peers_->plain, kDirect},
        {"missing over http", nginxPlain + "/pac/none.pac", peers_->plain, kDirect},
        {"script throws", "file://" + (folder.path() / "throws.pac").string(), peers_->plain, kDirect},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = StreamHTTPRequest::requestWithURL(c.url);
        request->setPACurl(fd::URL::parse(c.script));
        EXPECT_EQ(body(request), c.expected);
    }
    // The script from the settings, and a synchronous request fetching its script itself.
    environment_.set("TOV_PROXY_AUTOCONFIG", nginxPlain + "/pac/tiny.pac");
    // No script is set on this request, so it has to pick up the one named by the variable.
    EXPECT_EQ(body(StreamHTTPRequest::requestWithURL(peers_->plain)), kViaTinyproxy);
    auto synchronous = StreamHTTPRequest::requestWithURL(peers_->plain);
    // Returns when the request is over, so the results are read at once, without pumping the main
    // loop.
    synchronous->startSynchronous();
    EXPECT_FALSE(synchronous->error());
    EXPECT_EQ(text(synchronous->responseData()), kViaTinyproxy);
}

// The 3 second time-out covers the wait for the script: nothing has ended at 2.5, and by 3.5 the
// script is given up. That costs the request only its proxy; it goes direct and ends without an
// error.
TEST_F(StreamProxy, AScriptThatNeverArrivesTimesOutToDirect)
{
    TempDir folder;
    const auto fifo = folder.path() / "never.pac";
    // Nothing ever writes to this pipe, so reading it brings no script.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Made before the request, so that the time-out is measured in virtual time from the start.
    dispatch::VirtualClock clock;
    auto request = StreamHTTPRequest::requestWithURL(peers_->plain);
    request->setPACurl(fd::URL::parse("file://" + fifo.string()));
    request->setTimeOutSeconds(3);
    // Held jointly with both blocks, so the counter stays valid even if an ASSERT ends the test
    // before they run.
    auto done = std::make_shared<int>(0);
    request->setCompletionBlock([done] { ++*done; });
    request->setFailedBlock([done] { ++*done; });
    request->startAsynchronous();
    clock.advance(2.5);
    EXPECT_EQ(*done, 0);
    clock.advance(1.0);
    ASSERT_TRUE(runMainLoopUntil([&] { return *done > 0 && request->isFinished(); }));
    EXPECT_FALSE(request->error());
    EXPECT_EQ(text(request->responseData()), kDirect);
}

// Measures real time, since the point is that a script which never yields is really interrupted;
// the request then goes direct, as it does for a script that throws.
TEST_F(StreamProxy, ALoopingScriptIsStoppedAndSkipped)
{
    TempDir folder;
    (void)fd::writeFileAtomically(folder.path() / "loop.pac", "function FindProxyForURL(url, host) { for (;;) {} }");
    const auto limits = net::ProxyScript::defaultLimits();
    // The lowered limit keeps the test short. It applies beyond this request, hence the saved
    // copy, which is put back before the time is judged.
    net::ProxyScript::setDefaultLimits({1.0, 16u << 20});
    auto request = StreamHTTPRequest::requestWithURL(peers_->plain);
    request->setPACurl(fd::URL::parse("file://" + (folder.path() / "loop.pac").string()));
    const auto started = std::chrono::steady_clock::now();
    // An EXPECT and not an ASSERT, so a wrong body can't skip the restoring of the limits.
    EXPECT_EQ(body(request), kDirect);
    const auto took = std::chrono::steady_clock::now() - started;
    net::ProxyScript::setDefaultLimits(limits);
    // At least 900 ms shows that the script ran up to its 1.0 second limit, with 100 ms of slack;
    // less than 8 seconds shows that it was stopped.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(8));
}

} // namespace
} // namespace tov::testing
