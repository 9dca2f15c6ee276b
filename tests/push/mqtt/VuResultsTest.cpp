// The client's errors, value objects, result delivery and log lines.
#include "push/mqtt/VuError.h"
#include "push/mqtt/VuLog.h"
#include "push/mqtt/VuResults.h"
#include "push/mqtt/VuValues.h"

#include "PushTestSupport.h"
#include "dispatch/Clock.h"
#include "dispatch/Thread.h"
#include "foundation/NotificationCenter.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace tov;

TEST(VuError, TextsByCode)
{
    struct Case {
        long code;
        const char* description;
        const char* suggestion;
    };
    // Code 1 has a description but no suggestion, and the unknown code 7 has neither: the texts
    // are then absent, not empty.
    const Case cases[] = {
        {0, "succ", "None"},
        {1, "VivUd Service internal error", nullptr},
        {100, "Operation Timeout", "Retry Api with same arguments"},
        {101, "VivUd Service NOT setup yet", "Setup VivUd Service"},
        {102, "Call VivUd Api with illegal arguments", "Modify Api Invocation arguments"},
        {103, "Operation Failed because of Network", "Reopen Network"},
        {104,
         "Called API is interrupted by some operation, maybe VivUd Service is closed during invacation or upload token "
         "for twice and the like",
         "Call Api with same arguments"},
        {7, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        auto e = VuError::errorWithDomain(VU_DEFAULT_ERROR_DOMAIN, c.code, fd::Value(), std::nullopt);
        EXPECT_EQ(e->localizedDescription(), c.description ? std::optional<std::string>(c.description) : std::nullopt)
            << c.code;
        EXPECT_EQ(e->localizedRecoverySuggestion(),
                  c.suggestion ? std::optional<std::string>(c.suggestion) : std::nullopt)
            << c.code;
    }
    // A caller's own description replaces only the description. The suggestion still follows the
    // code, so 7 has none and 100 keeps its usual text.
    auto described = VuError::errorWithDomain(VU_DEFAULT_ERROR_DOMAIN, 7, fd::Value(), "own words");
    EXPECT_EQ(described->localizedDescription(), std::optional<std::string>("own words"));
    EXPECT_FALSE(described->localizedRecoverySuggestion());
    described = VuError::errorWithDomain(VU_DEFAULT_ERROR_DOMAIN, 100, fd::Value(), "own words");
    EXPECT_EQ(described->localizedRecoverySuggestion(), std::optional<std::string>("Retry Api with same arguments"));
    // Compares the contents: these constants hold their own names as strings.
    EXPECT_STREQ(VU_MESSAGE_ID, "VU_MESSAGE_ID");
    EXPECT_STREQ(kVuDidReceiveMessageNotification, "kVuDidReceiveMessageNotification");
}

TEST(VuResults, BlocksAlwaysGetAnError)
{
    // Null blocks: nothing happens.
    VuCallSuccBlock(nullptr, 0, std::nullopt, 1);
    VuCallObjectBlock(nullptr, fd::Value(), 0, std::nullopt, 1);
    VuCallArrayBlock(nullptr, fd::Value(), 0, std::nullopt, 1);
    VuCallListBlock(nullptr, fd::Value(), 0, 0, std::nullopt, 1);

    fd::Ref<VuError> error;
    bool succ = false;
    // Message id 0 stands for no message and leaves the user info nil. The error object itself is
    // there even for code 0, so blocks can read it without a check.
    VuCallSuccBlock([&](bool s, const fd::Ref<VuError>& e) { succ = s, error = e; }, 0, std::nullopt, 0);
    ASSERT_TRUE(error);
    EXPECT_TRUE(succ);
    EXPECT_EQ(error->code(), 0);
    EXPECT_EQ(error->domain(), "VU_DEFAULT_ERROR_DOMAIN");
    EXPECT_EQ(error->localizedDescription(), std::optional<std::string>("succ"));
    EXPECT_EQ(error->localizedRecoverySuggestion(), std::optional<std::string>("None"));
    EXPECT_TRUE(error->userInfo().isNil()) << "no message id, no user info";

    fd::Value got;
    std::uint32_t count = 0;
    // The count is passed beside the array and isn't derived from it: one element, count 5. The id
    // of 40 one-bits would lose its top eight in a 32-bit integer, so this also shows that it is
    // carried in full.
    VuCallListBlock([&](const fd::Value& a, std::uint32_t n, const fd::Ref<VuError>& e) { got = a, count = n, error = e; },
                    fd::Value::array({fd::Value("x")}), 5, 100, std::nullopt, 0xFFFFFFFFFFull);
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(error->userInfo().keys(), std::vector<std::string>{"VU_MESSAGE_ID"});
    EXPECT_EQ(error->userInfo()["VU_MESSAGE_ID"].unsignedLongLongValue(), 0xFFFFFFFFFFull);

    // The asynchronous forms run later, on the main thread.
    bool ran = false;
    bool onMain = false;
    VuAsyncSuccBlock([&](bool, const fd::Ref<VuError>&) { ran = true, onMain = dispatch::Thread::isMainThread(); }, 101,
                     std::nullopt, 0);
    // The block has only been queued; it runs when drain() empties the main queue on this thread.
    EXPECT_FALSE(ran);
    dispatch::drain();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onMain);
}

TEST(VuResults, MainQueueAndNotifications)
{
    // Already on the main thread: at once.
    bool ran = false;
    // Queuing the block and waiting for it here would block the very thread that has to run it.
    VuRunOnMainQueue(VuAsync::No, [&] { ran = true; });
    EXPECT_TRUE(ran);
    // From another thread: the caller waits until the main queue ran it.
    tov::testing::ClientThread client;
    std::atomic<bool> done{false};
    bool ranOnMain = false;
    // Posted, not run: the client thread waits for the main queue, so this thread must stay free
    // to drain it in the loop below.
    client.post([&] {
        VuRunOnMainQueue(VuAsync::No, [&] { ranOnMain = dispatch::Thread::isMainThread(); });
        done = true;
    });
    ASSERT_TRUE(tov::testing::eventually([&] { return done.load(); }, [] { dispatch::drain(); }));
    EXPECT_TRUE(ranOnMain);

    // The line about the post is logged at level 4, above the default.
    tov::testing::ScopedPushLogLevel level(4);
    tov::testing::LogCapture log;
    int posts = 0;
    auto token = fd::NotificationCenter::defaultCenter().addObserver(kVuConnectionStatusChangedNotification, fd::Value(),
                                                                     [&](const fd::Notification&) { ++posts; });
    VuPostNotificationName(kVuConnectionStatusChangedNotification);
    fd::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(posts, 1);
    // A post without user info is logged as (null).
    EXPECT_TRUE(log.has("VIVUD[4]: post notification kVuConnectionStatusChangedNotification with userinfo (null)"));
}

TEST(VuLog, LevelsAndSecrets)
{
    tov::testing::LogCapture log;
    // The default level. A message is logged when its level is not above it, so 4 is dropped while
    // 3 and 1 pass.
    EXPECT_EQ(VuLogLevel(), 3u);
    VuLog(4, "hidden %d", 1);
    VuLog(3, "shown %d", 2);
    VuLog(1, "error %s", "x");
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"VIVUD[3]: shown 2", "VIVUD[1]: error x"}));
    // The values under p and t must not reach the log, while the one under c stays readable.
    std::string masked = VuRedactedDescription(
        fd::Value::dictionary({{"c", fd::Value("cid")}, {"p", fd::Value("pw")}, {"t", fd::Value("tok")}}));
    EXPECT_EQ(masked.find("pw"), std::string::npos);
    EXPECT_EQ(masked.find("tok"), std::string::npos);
    EXPECT_NE(masked.find("cid"), std::string::npos);
}

TEST(VuValues, Descriptions)
{
    auto message = VuMessage::VuMessageWithTopic("t", {'h', 'i'});
    // The data is printed as hex: h and i are 68 and 69. These checks search for the part in angle
    // brackets and leave the text around it open.
    EXPECT_NE(message->description().find("<topic:t data:<6869>>"), std::string::npos) << message->description();
    auto presence = VuPresenceEvent::presenceEventWithAction("on", "room", "bob", 1.5);
    // The time is printed with six decimals.
    EXPECT_NE(presence->description().find("<action:on topic:room alias:bob time:1.500000>"), std::string::npos);
    // The state is optional. It is described as (null) until it is set.
    auto state = VuUserState::userStateWithAlias("bob", std::nullopt);
    EXPECT_NE(state->description().find("<alias:bob state:(null)>"), std::string::npos);
    state->setState("online");
    EXPECT_EQ(state->state(), std::optional<std::string>("online"));
    // Each byte gives two lower-case digits and keeps its leading zero; without that, 0f would
    // shrink to f and the text would no longer map back to the bytes.
    const std::uint8_t token[] = {0x00, 0xab, 0x0f};
    EXPECT_EQ(VuHexStringFromData(token), "00ab0f");
}
