// The version document fetched from a running development server: the
// nested dictionaries of the document, the error for a reply that is no XML
// and the connection's error when the server is gone.
#include "core/api/VersionRequest.h"

#include "ApiRoadFixture.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Thread.h"
#include "foundation/FileUtil.h"
#include "network/URLError.h"
#include "support/MainLoopPump.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace tov;
using fd::Value;

namespace {

// Runs version requests against a development server and checks what reaches the callback. Each
// test may first change the server, then calls fetch(), which starts the request, pumps the main
// loop until the callback has reported, and hands back a Fetched. That record holds the result
// with the thread and HUD state seen inside the callback, so the tests can check on the main
// thread what was true at that moment. Its default document is an error, so a fetch that never
// reported cannot pass for a success.
struct Fetched {
    fd::ErrorOr<Value> document = fd::Error();
    bool onOwnThread = false;
    int dismissalsWhenCalled = 0;
};

class VersionRequestTest : public tov::testing::ApiRoadTest {
protected:
    Fetched fetch()
    {
        // Shared ownership lets a callback that comes after the wait has given up still write to a
        // live slot.
        struct Slot {
            std::mutex mutex;
            std::optional<Fetched> fetched;
        };
        auto slot = std::make_shared<Slot>();
        VersionRequest::Instance()->Version([slot, hud = hud_](const fd::ErrorOr<Value>& document) {
            // The dismissals are counted inside the callback, which shows whether the HUD went
            // before the document was delivered or only later.
            Fetched fetched{document, !dispatch::Thread::isMainThread(), hud->statusDismissals()};
            {
                std::lock_guard lock(slot->mutex);
                slot->fetched = std::move(fetched);
            }
            // Posted after the slot is filled, so the woken loop finds the value when it tests the
            // condition again.
            dispatch::RunLoop::main()->perform([] {}); // wakes the waiting test
        });
        bool arrived = tov::testing::runMainLoopUntil([&] {
            std::lock_guard lock(slot->mutex);
            return slot->fetched.has_value();
        });
        // A timeout fails the test here without ending it; fetch() then returns the default
        // Fetched.
        EXPECT_TRUE(arrived);
        std::lock_guard lock(slot->mutex);
        return slot->fetched.value_or(Fetched{});
    }

    // Another server that serves `document` as its version document, made the default client's.
    void serveDocument(std::string_view document)
    {
        // The file must exist before the server starts, since its path is passed on the command
        // line. A failed ASSERT leaves only this helper, not the calling test.
        ASSERT_TRUE(fd::writeFileAtomically(home_.path() / "version.xml", document));
        tov::testing::DevServerProcess::Options options;
        options.extraArgs = {"--version-xml", (home_.path() / "version.xml").string()};
        auto started = tov::testing::DevServerProcess::start(options);
        ASSERT_TRUE(started.ok()) << started.error().localizedDescription();
        other_ = std::move(*started);
        client_ = QandelClient::registeriOSClient(other_->appKey(), other_->appSecret(), other_->apiUrl());
    }

    std::unique_ptr<tov::testing::DevServerProcess> other_;
};

// The form an element with only text takes in the document: <versionCode>2.0</versionCode> becomes
// {"text": "2.0"}.
Value text(std::string_view t)
{
    return Value::dictionary({{"text", Value(t)}});
}

TEST_F(VersionRequestTest, AddressIsOnTheApiHost)
{
    EXPECT_EQ(VersionRequest::versionUrl(), "http://127.0.0.1:" + std::to_string(server_->port()) + "/version.xml");
    EXPECT_EQ(VersionRequest::Instance(), VersionRequest::Instance());
}

TEST_F(VersionRequestTest, SampleDocumentBecomesNestedDictionaries)
{
    Fetched fetched = fetch();
    ASSERT_TRUE(fetched.document.ok()) << fetched.document.error().description();
    const std::string host = "127.0.0.1:" + std::to_string(server_->port());
    const Value& iphone = (*fetched.document)["quobraflex"]["iphone"];
    const std::pair<const char*, std::string> fields[] = {
        {"versionCode", "1.0"},
        {"downloadUrl", host + "/download/tov"},
        {"updateLog", "当前已是最新版本"},
        {"update", "false"},
    };
    for (const auto& [name, value] : fields)
        EXPECT_EQ(iphone[name], text(value)) << name << "\n" << fetched.document->description();
    EXPECT_EQ(fetched.document->keys(), std::vector<std::string>{"quobraflex"});
    EXPECT_TRUE(fetched.onOwnThread);
    EXPECT_EQ(fetched.dismissalsWhenCalled, 1) << "the status HUD goes with the document";
}

TEST_F(VersionRequestTest, DocumentFromTheServersSetting)
{
    // An attribute becomes a plain string beside the child elements, so type is "phone" and not
    // {"text": "phone"}. The repeated update element becomes an array in document order.
    serveDocument("<quobraflex><iphone type=\"phone\"><versionCode>2.0</versionCode>"
                  "<update>true</update><update>false</update></iphone></quobraflex>");
    Fetched fetched = fetch();
    ASSERT_TRUE(fetched.document.ok()) << fetched.document.error().description();
    const Value& iphone = (*fetched.document)["quobraflex"]["iphone"];
    EXPECT_EQ(iphone["type"], Value("phone"));
    EXPECT_EQ(iphone["versionCode"], text("2.0"));
    EXPECT_EQ(iphone["update"], Value::array({text("true"), text("false")}));
}

TEST_F(VersionRequestTest, ReplyThatIsNoXmlGivesTheClientsError)
{
    serveDocument("{\"versionCode\": \"2.0\"}");
    Fetched fetched = fetch();
    ASSERT_FALSE(fetched.document.ok());
    // The error carries its message in the domain, with -1 as the code.
    EXPECT_EQ(fetched.document.error().domain(), "请求超时！");
    EXPECT_EQ(fetched.document.error().code(), -1);
    EXPECT_TRUE(fetched.onOwnThread);
    EXPECT_EQ(fetched.dismissalsWhenCalled, 0) << "the status HUD stays after a failure";
    EXPECT_NE(allLogged().find("Error happened = 序列化实体失败，请检查返回JSON是否正确！"), std::string::npos);
}

TEST_F(VersionRequestTest, UnreachableServerGivesTheConnectionsError)
{
    // The server is stopped before the request starts, so the error comes from the connection and
    // not from parsing a reply.
    ASSERT_TRUE(server_->stop().ok());
    Fetched fetched = fetch();
    ASSERT_FALSE(fetched.document.ok());
    EXPECT_EQ(fetched.document.error().domain(), net::kURLErrorDomain);
    EXPECT_EQ(hud_->statusDismissals(), 0);
}

} // namespace
