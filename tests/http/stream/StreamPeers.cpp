// Starting the peers and running requests for the suites.
#include "StreamPeers.h"

#include "support/MainLoopPump.h"

#include "dispatch/OperationQueue.h"
#include "dispatch/RunLoop.h"
#include "foundation/FileUtil.h"
#include "network/TrustStore.h"
#include "foundation/Text.h"
#include "security/Digest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace tov::testing {

namespace {

// Builds one set of servers on first use and keeps it for the rest of the process. startPeers()
// follows the order in which the parts need each other: the echo peer's URL goes into nginx's
// configuration and the certificates into its folder, and the base URLs come last because they
// need nginx's ports. runRequest() does not depend on that set: it pumps the main loop around a
// given request and returns what its blocks saw.
std::string hex(std::string_view bytes)
{
    return sec::hexDigest(sec::DigestAlgorithm::MD5, bytes);
}

// Results are dropped, so a failed write shows only later, as an nginx that does not start or a
// file it can't find.
void write(const std::filesystem::path& path, std::string_view bytes)
{
    (void)fd::createDirectories(path.parent_path());
    (void)fd::writeFileAtomically(path, bytes);
}

// Server blocks 0 to 3 become plain, secure, wrongName and unknownCA, so their order must match
// the port() indexes in startPeers(). X-Connection is repeated in some locations because nginx
// drops inherited add_header lines wherever a location has its own. Of the placeholders,
// startPeers() itself fills in only {{ECHO}}.
const char* kServers = R"(
  keepalive_timeout 60;
  gzip_types text/plain audio/amr application/octet-stream;
  gzip_min_length 1;
  server {
    listen 127.0.0.1:{{PORT0}};
    root {{DIR}}/www;
    add_header X-Connection $connection always;
    location /gzip/ { gzip on; }
    location /voice/ { gzip on; }
    location /ka/max100/ { add_header X-Connection $connection always; add_header Keep-Alive "timeout=15, max=100"; }
    location /ka/max5/ { add_header X-Connection $connection always; add_header Keep-Alive "timeout=15, max=5"; }
    location /ka/close/ { keepalive_timeout 0; }
    location = /redirect/1 { return 302 /redirect/2; }
    location = /redirect/2 { return 301 /redirect/3; }
    location = /redirect/3 { return 302 /static/hello.txt; }
    location = /loop { return 302 /loop; }
    location = /see-other { return 303 /echo/after-303; }
    location = /temporary { return 307 /echo/after-307; }
    location = /elsewhere { return 307 {{ECHO}}/elsewhere; }
    location /private/ { auth_basic "Tov"; auth_basic_user_file {{DIR}}/htpasswd; add_header X-Authorization $http_authorization always; }
    location /cache/fresh/ { add_header Cache-Control "max-age=60"; }
    location /cache/stale/ { add_header Cache-Control "max-age=0"; }
    location /cache/nocache/ { add_header Cache-Control "no-cache"; }
    location /cache/nocache-maxage/ { add_header Cache-Control "no-cache, max-age=60"; }
    location /cache/nostore/ { add_header Cache-Control "private, no-store"; }
    location /cache/pragma/ { add_header Pragma "no-cache"; }
    location /echo { proxy_pass {{ECHO}}; proxy_http_version 1.1; proxy_set_header Connection ""; }
  }
  server {
    listen 127.0.0.1:{{PORT1}} ssl;
    ssl_certificate {{DIR}}/server.pem;
    ssl_certificate_key {{DIR}}/server.key;
    ssl_client_certificate {{DIR}}/ca.pem;
    ssl_verify_client optional;
    root {{DIR}}/www;
    add_header X-Client-Verify $ssl_client_verify always;
    add_header X-Client-Subject $ssl_client_s_dn always;
    add_header X-Connection $connection always;
  }
  server {
    listen 127.0.0.1:{{PORT2}} ssl;
    ssl_certificate {{DIR}}/wrong.pem;
    ssl_certificate_key {{DIR}}/wrong.key;
    root {{DIR}}/www;
  }
  server {
    listen 127.0.0.1:{{PORT3}} ssl;
    ssl_certificate {{DIR}}/stranger.pem;
    ssl_certificate_key {{DIR}}/stranger.key;
    root {{DIR}}/www;
  }
)";

StreamPeers* startPeers()
{
    auto* peers = new StreamPeers;
    peers->echo = std::make_unique<LoopbackServer>();
    // Sends back a digest instead of the body, enough for a test to tell that an upload arrived
    // whole. The method is part of the text, so HEAD and GET answers differ in length, which the
    // queue's progress test counts on.
    peers->echo->setHandler([](const LoopbackServer::Received& r) {
        std::string body = "method=" + r.method + " target=" + r.target + " length=" + std::to_string(r.body.size()) +
                           " md5=" + hex(r.body);
        return LoopbackServer::Script{LoopbackServer::Action::Reply,
                                      LoopbackServer::keepAliveResponse(200, body, {{"Content-Type", "text/plain"}})};
    });
    peers->authority = std::make_unique<TestAuthority>();
    auto server = peers->authority->issueServer();
    // Signed by the trusted authority, so that the name is what is wrong with it, not the issuer.
    auto wrong = peers->authority->issueServer("DNS:wrong.example");
    peers->client = peers->authority->issueClient("Tov Test Client");
    // This authority's own certificate is never written out or added to the trust store; only the
    // server certificate it issues is used.
    TestAuthority strangers("Nobody Trusts This");
    auto stranger = strangers.issueServer();

    std::string block = fd::text::replaceOccurrences(kServers, "{{ECHO}}", peers->echo->url(""));

    // A fixed seed gives the same bytes in every run, and random bytes leave compression nothing
    // to gain.
    std::mt19937 random(7);
    peers->bigFile.resize(1 << 20);
    for (char& c : peers->bigFile)
        c = static_cast<char>(random());
    // Comes to 162890 bytes, so the 20000 byte prefix taken for message.amr below lies well inside
    // it.
    for (int i = 0; i < 4000; ++i)
        peers->textFile += "line " + std::to_string(i) + " of a text that compresses well\n";

    // The callback borrows the local certificates by reference, so it must have run before
    // startPeers() returns. The 4 matches the number of {{PORTn}} places in the template.
    peers->nginx = std::make_unique<NginxServer>(block, 4, [&](const std::filesystem::path& dir) {
        write(dir / "server.pem", server.certificatePem);
        write(dir / "server.key", server.keyPem);
        write(dir / "wrong.pem", wrong.certificatePem);
        write(dir / "wrong.key", wrong.keyPem);
        write(dir / "stranger.pem", stranger.certificatePem);
        write(dir / "stranger.key", stranger.keyPem);
        write(dir / "ca.pem", peers->authority->certificatePem());
        write(dir / "htpasswd", "teacher:{PLAIN}secret\n");
        const auto www = dir / "www";
        write(www / "static" / "hello.txt", "hello");
        write(www / "static" / "big.bin", peers->bigFile);
        write(www / "gzip" / "text.txt", peers->textFile);
        write(www / "voice" / "message.amr", "#!AMR\n" + peers->textFile.substr(0, 20000));
        // Each file holds its folder's name, so a body tells which location served it.
        for (const char* folder : {"ka/max100", "ka/max5", "ka/close", "private"})
            write(www / folder / "a.txt", folder);
        for (const char* folder : {"fresh", "stale", "nocache", "nocache-maxage", "nostore", "pragma"})
            write(www / "cache" / folder / "page.txt", std::string("cached ") + folder);
    });
    EXPECT_TRUE(peers->nginx->isRunning()) << peers->nginx->errorLog();
    const auto& dir = peers->nginx->directory();
    peers->www = dir / "www";
    // Without this, secure would fail, and wrongName would fail for its issuer as well as for its
    // name.
    EXPECT_TRUE(net::TrustStore::addCertificates(dir / "ca.pem"));
    peers->plain = "http://127.0.0.1:" + std::to_string(peers->nginx->port(0));
    peers->secure = "https://localhost:" + std::to_string(peers->nginx->port(1));
    peers->wrongName = "https://localhost:" + std::to_string(peers->nginx->port(2));
    peers->unknownCA = "https://localhost:" + std::to_string(peers->nginx->port(3));
    return peers;
}

} // namespace

StreamPeers& streamPeers()
{
    // The peers outlive every test, so they are never destroyed; nginx is
    // stopped at exit so that no server outlives the test process.
    static StreamPeers* peers = [] {
        StreamPeers* made = startPeers();
        // std::atexit takes a plain function, so the lambda can capture nothing and fetches the
        // peers again. That is possible because it runs at exit, when the static has long been
        // set.
        std::atexit([] { streamPeers().nginx.reset(); });
        return made;
    }();
    return *peers;
}

std::string text(const std::optional<std::vector<std::uint8_t>>& bytes)
{
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

std::string text(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

RequestOutcome runRequest(const fd::Ref<StreamHTTPRequest>& request, const fd::Ref<dispatch::OperationQueue>& queue)
{
    // Shared with the blocks, which may outlive this call, for instance when the wait below gave
    // up.
    auto outcome = std::make_shared<RequestOutcome>();
    request->setCompletionBlock([outcome] {
        ++outcome->completions;
        outcome->blocksOnMain = outcome->blocksOnMain && dispatch::RunLoop::isMainThread();
    });
    request->setFailedBlock([outcome] {
        ++outcome->failures;
        outcome->blocksOnMain = outcome->blocksOnMain && dispatch::RunLoop::isMainThread();
    });
    if (queue)
        queue->addOperation(request);
    else
        request->startAsynchronous();
    // Waits for both a block and the finished state, so the order in which they come does not
    // matter.
    bool done = runMainLoopUntil([&] { return outcome->completions + outcome->failures > 0 && request->isFinished(); });
    EXPECT_TRUE(done) << "the request did not end";
    // Whatever else was posted to the main thread has run too.
    for (int i = 0; i < 3; ++i)
        dispatch::RunLoop::main()->runOnce(dispatch::kDefaultMode);
    // Copied after the extra loop turns, so a second, unwanted report is counted too.
    RequestOutcome result = *outcome;
    result.finished = request->isFinished();
    result.error = request->error();
    return result;
}

} // namespace tov::testing
