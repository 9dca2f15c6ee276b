// The operation client: requests built from the base URL with their query
// or body by encoding, default and authorization headers, the choice of
// operation class by registration order, and batches against nginx.
#include "http/operation/OpHTTPClient.h"
#include "device/BundleInfo.h"
#include "dispatch/Main.h"
#include "dispatch/OperationQueue.h"
#include "dispatch/Queue.h"
#include "foundation/FileUtil.h"
#include "foundation/PropertyList.h"
#include "http/operation/OpJSONRequestOperation.h"
#include "http/operation/OpMultipartFormData.h"
#include "support/MainLoopPump.h"
#include "support/NginxServer.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

using namespace tov;

namespace opclient_test {

fd::Ref<OpHTTPClient> client(std::string_view base = "http://example.test/api/")
{
    return OpHTTPClient::clientWithBaseURL(*fd::URL::parse(base));
}

std::string text(const std::vector<std::uint8_t>& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// nginx serving a few files on a free port.
struct Files {
    tov::testing::NginxServer nginx{
        "server { listen 127.0.0.1:{{PORT0}}; root {{DIR}}/www; }", 1, [](const std::filesystem::path& dir) {
            std::filesystem::create_directories(dir / "www");
            for (const char* name : {"a.txt", "b.txt", "c.txt"})
                (void)fd::writeFileAtomically(dir / "www" / name, std::string("file ") + name);
            (void)fd::writeFileAtomically(dir / "www" / "n.json", R"({"n":[1,2]})");
        }};
    std::string base() const { return "http://127.0.0.1:" + std::to_string(nginx.port(0)) + "/"; }
};

} // namespace opclient_test

using opclient_test::client;
using opclient_test::text;

TEST(OpHTTPClient, BuildsRequestsByMethodAndEncoding)
{
    const fd::Value params =
        fd::Value::dictionary({{"q", fd::Value("x y&z")}, {"a", fd::Value::dictionary({{"b", fd::Value(1)}})}});
    struct Case {
        std::string method;
        std::string path;
        ClientParameterEncoding encoding;
        fd::Value parameters;
        std::string url;
        std::optional<std::string> contentType;
        std::string body;
    };
    const Case cases[] = {
        {"GET", "items", ClientParameterEncoding::FormURL, params, "http://example.test/api/items?q=x%20y%26z&a[b]=1",
         std::nullopt, ""},
        {"GET", "items?page=2", ClientParameterEncoding::JSON, params,
         "http://example.test/api/items?page=2&q=x%20y%26z&a[b]=1", std::nullopt, ""},
        {"HEAD", "/root", ClientParameterEncoding::FormURL, params, "http://example.test/root?q=x%20y%26z&a[b]=1",
         std::nullopt, ""},
        {"DELETE", "items/7", ClientParameterEncoding::PropertyList, params,
         "http://example.test/api/items/7?q=x%20y%26z&a[b]=1", std::nullopt, ""},
        {"GET", "items", ClientParameterEncoding::FormURL, fd::Value(), "http://example.test/api/items", std::nullopt,
         ""},
        {"POST", "items", ClientParameterEncoding::FormURL, params, "http://example.test/api/items",
         "application/x-www-form-urlencoded; charset=UTF-8", "q=x%20y%26z&a[b]=1"},
        {"POST", "items", ClientParameterEncoding::JSON, params, "http://example.test/api/items",
         "application/json; charset=UTF-8", R"({"q":"x y&z","a":{"b":1}})"},
        {"PUT", "items", ClientParameterEncoding::PropertyList, params, "http://example.test/api/items",
         "application/x-plist; charset=UTF-8", *fd::PropertyList::serialize(params)},
        {"PATCH", "items", static_cast<ClientParameterEncoding>(7), params, "http://example.test/api/items",
         std::nullopt, ""},
        {"POST", "../other", ClientParameterEncoding::FormURL, fd::Value(), "http://example.test/other", std::nullopt,
         ""},
    };
    for (const Case& c : cases) {
        auto subject = client();
        subject->setParameterEncoding(c.encoding);
        net::URLRequest request = subject->requestWithMethod(c.method, c.path, c.parameters);
        std::string label = c.method + " " + c.path;
        EXPECT_EQ(request.url(), c.url) << label;
        EXPECT_EQ(request.httpMethod(), c.method) << label;
        EXPECT_EQ(request.valueForHTTPHeaderField("Content-Type"), c.contentType) << label;
        EXPECT_EQ(text(request.httpBody()), c.body) << label;
        EXPECT_EQ(request.HTTPShouldUsePipelining(), c.method == "GET" || c.method == "HEAD") << label;
        EXPECT_EQ(request.valueForHTTPHeaderField("Accept-Encoding"), "gzip") << label;
    }
}

TEST(OpHTTPClient, BodiesInTheClientsStringEncoding)
{
    auto subject = client();
    subject->setStringEncoding(fd::kISOLatin1StringEncoding);
    const fd::Value params = fd::Value::dictionary({{"name", fd::Value("Zoë")}});
    subject->setParameterEncoding(ClientParameterEncoding::JSON);
    net::URLRequest json = subject->requestWithMethod("POST", "p", params);
    EXPECT_EQ(json.valueForHTTPHeaderField("Content-Type"), "application/json; charset=ISO-8859-1");
    EXPECT_EQ(text(json.httpBody()), "{\"name\":\"Zo\xeb\"}");
    subject->setParameterEncoding(ClientParameterEncoding::FormURL);
    EXPECT_EQ(text(subject->requestWithMethod("POST", "p", params).httpBody()), "name=Zo%EB");
    // Text the encoding cannot hold gives an empty body rather than a wrong one.
    subject->setParameterEncoding(ClientParameterEncoding::JSON);
    EXPECT_TRUE(
        subject->requestWithMethod("POST", "p", fd::Value::dictionary({{"c", fd::Value("中")}})).httpBody().empty());
}

TEST(OpHTTPClient, DefaultAndAuthorizationHeaders)
{
    tov::testing::ScopedEnvironment env;
    env.set("LANGUAGE", "zh_CN:en_GB");
    auto subject = client();
    const auto& headers = subject->defaultHeaders();
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0], (std::pair<std::string, std::string>{"Accept-Encoding", "gzip"}));
    EXPECT_EQ(headers[1], (std::pair<std::string, std::string>{"Accept-Language", "zh-CN, en-GB, en-us;q=0.8"}));
    const auto& bundle = device::bundleInfo();
    EXPECT_EQ(headers[2].second,
              bundle.identifier + "/" + bundle.version + " (unknown, iPhone OS 8.0, iPhone, Scale/2.000000)");

    subject->setAuthorizationHeaderWithUsername("Aladdin", "open sesame");
    EXPECT_EQ(subject->defaultValueForHeader("authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    subject->setAuthorizationHeaderWithToken("abc");
    EXPECT_EQ(subject->defaultValueForHeader("Authorization"), "Token token=\"abc\"");
    EXPECT_EQ(subject->requestWithMethod("GET", "x").valueForHTTPHeaderField("Authorization"), "Token token=\"abc\"");
    subject->clearAuthorizationHeader();
    EXPECT_FALSE(subject->defaultValueForHeader("Authorization"));
    subject->setDefaultHeader("X-Extra", "1");
    subject->setDefaultHeader("Accept-Encoding", std::nullopt);
    EXPECT_EQ(subject->defaultHeaders().size(), 3u);
    EXPECT_FALSE(subject->requestWithMethod("GET", "x").valueForHTTPHeaderField("Accept-Encoding"));
    EXPECT_NE(subject->description().find("baseURL: http://example.test/api/"), std::string::npos);
}

TEST(OpHTTPClient, RegistrationOrderDecidesWhichClassIsAskedFirst)
{
    auto asked = std::make_shared<std::vector<std::string>>();
    struct Named : OpHTTPRequestOperation {
        std::string name;
        Named(net::URLRequest r, std::string n) : OpHTTPRequestOperation(std::move(r)), name(std::move(n)) {}
    };
    for (const char* name : {"ClassA", "ClassB"}) {
        OpHTTPClient::declareHTTPOperationClass(name, {[asked, name](const net::URLRequest& r) {
                                                           asked->push_back(name);
                                                           return r.url().ends_with(std::string("/") + name);
                                                       },
                                                       [name](net::URLRequest r) -> fd::Ref<OpHTTPRequestOperation> {
                                                           return fd::make<Named>(std::move(r), name);
                                                       }});
    }
    auto subject = client();
    EXPECT_FALSE(subject->registerHTTPOperationClass("NoSuchClass"));
    EXPECT_TRUE(subject->registerHTTPOperationClass("ClassA"));
    EXPECT_TRUE(subject->registerHTTPOperationClass("ClassB"));
    EXPECT_TRUE(subject->registerHTTPOperationClass("ClassA"));
    EXPECT_EQ(subject->registeredHTTPOperationClassNames(), (std::vector<std::string>{"ClassA", "ClassB"}));

    struct Case {
        std::string path;
        std::vector<std::string> asked;
        std::string made; // "" for the plain operation
    };
    const Case cases[] = {
        {"ClassB", {"ClassB"}, "ClassB"},
        {"ClassA", {"ClassB", "ClassA"}, "ClassA"},
        {"other", {"ClassB", "ClassA"}, ""},
    };
    for (const Case& c : cases) {
        asked->clear();
        auto op = subject->HTTPRequestOperationWithRequest(subject->requestWithMethod("GET", c.path), nullptr, nullptr);
        EXPECT_EQ(*asked, c.asked) << c.path;
        auto named = std::dynamic_pointer_cast<Named>(op);
        EXPECT_EQ(named ? named->name : "", c.made) << c.path;
    }
    subject->unregisterHTTPOperationClass("ClassB");
    EXPECT_EQ(subject->registeredHTTPOperationClassNames(), (std::vector<std::string>{"ClassA"}));
}

TEST(OpHTTPClient, RegisteredJSONClassParsesWhatNginxServes)
{
    opclient_test::Files files;
    ASSERT_TRUE(files.nginx.isRunning()) << files.nginx.errorLog();
    auto subject = client(files.base());
    ASSERT_TRUE(subject->registerHTTPOperationClass(OpJSONRequestOperation::kClassName));
    std::optional<fd::Value> json;
    std::optional<fd::Value> plain;
    std::optional<fd::Error> missing;
    subject->getPath(
        "n.json", fd::Value(), [&](OpHTTPRequestOperation&, const fd::Value& v) { json = v; }, nullptr);
    subject->getPath(
        "a.txt", fd::Value(), [&](OpHTTPRequestOperation&, const fd::Value& v) { plain = v; },
        [&](OpHTTPRequestOperation&, const fd::Error& e) {
            ADD_FAILURE() << e.localizedDescription();
            plain = fd::Value();
        });
    subject->getPath("none.txt", fd::Value(), nullptr,
                     [&](OpHTTPRequestOperation&, const fd::Error& e) { missing = e; });
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return json && plain && missing; }))
        << json.has_value() << plain.has_value() << missing.has_value();
    EXPECT_EQ(json->description(),
              fd::Value::dictionary({{"n", fd::Value::array({fd::Value(1), fd::Value(2)})}}).description());
    ASSERT_TRUE(plain->isData());
    EXPECT_EQ(std::string(plain->bytes().begin(), plain->bytes().end()), "file a.txt");
    EXPECT_EQ(missing->code(), -1011);
}

TEST(OpHTTPClient, BatchProgressThenCompletionOnMain)
{
    opclient_test::Files files;
    ASSERT_TRUE(files.nginx.isRunning()) << files.nginx.errorLog();
    auto subject = client(files.base());
    std::vector<std::string> events;
    std::vector<fd::Ref<OpHTTPRequestOperation>> operations;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        operations.push_back(subject->HTTPRequestOperationWithRequest(
            subject->requestWithMethod("GET", name),
            [&events, name](OpHTTPRequestOperation&, const fd::Value&) {
                EXPECT_TRUE(dispatch::isMainThread());
                events.push_back(std::string("success ") + name);
            },
            nullptr));
    }
    bool done = false;
    subject->enqueueBatchOfHTTPRequestOperations(
        operations,
        [&events](std::size_t finished, std::size_t total) {
            EXPECT_TRUE(dispatch::isMainThread());
            events.push_back("progress " + std::to_string(finished) + "/" + std::to_string(total));
        },
        [&](const std::vector<fd::Ref<OpHTTPRequestOperation>>& ops) {
            EXPECT_TRUE(dispatch::isMainThread());
            EXPECT_EQ(ops, operations);
            for (const auto& op : ops)
                EXPECT_TRUE(op->isFinished());
            events.push_back("completion");
            done = true;
        });
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return done; }));
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events.back(), "completion");
    int successes = 0;
    std::size_t lastFinished = 0;
    std::vector<std::string> progress;
    for (const std::string& e : events) {
        if (e.starts_with("success"))
            ++successes;
        if (e.starts_with("progress")) {
            std::size_t finished = std::stoul(e.substr(9));
            EXPECT_GE(finished, lastFinished);
            lastFinished = finished;
            progress.push_back(e);
        }
    }
    EXPECT_EQ(successes, 3);
    EXPECT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress.back(), "progress 3/3");
}

TEST(OpHTTPClient, BatchOfRequestsAndCancellingByMethodAndPath)
{
    opclient_test::Files files;
    ASSERT_TRUE(files.nginx.isRunning()) << files.nginx.errorLog();
    auto subject = client(files.base());
    subject->operationQueue()->setSuspended(true);
    std::vector<fd::Ref<OpHTTPRequestOperation>> finished;
    int progressed = 0;
    subject->enqueueBatchOfHTTPRequestOperationsWithRequests(
        {subject->requestWithMethod("GET", "a.txt"), subject->requestWithMethod("HEAD", "a.txt"),
         subject->requestWithMethod("GET", "b.txt")},
        [&](std::size_t, std::size_t) { ++progressed; }, [&](const auto& ops) { finished = ops; });
    subject->cancelAllHTTPOperationsWithMethod("GET", "/a.txt");
    subject->operationQueue()->setSuspended(false);
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return finished.size() == 3; }))
        << progressed << " " << subject->operationQueue()->operationCount();
    EXPECT_TRUE(finished[0]->isCancelled());
    EXPECT_FALSE(finished[1]->isCancelled());
    EXPECT_FALSE(finished[2]->isCancelled());
    EXPECT_EQ(text(*finished[2]->responseData()), "file b.txt");
    subject->operationQueue()->setSuspended(true);
    subject->getPath("a.txt", fd::Value(), nullptr, nullptr);
    subject->postPath("a.txt", fd::Value(), nullptr, nullptr);
    subject->cancelAllHTTPOperationsWithMethod(std::nullopt, "/a.txt");
    for (const auto& op : subject->operationQueue()->operations())
        EXPECT_TRUE(op->isCancelled());
    subject->operationQueue()->setSuspended(false);
}
