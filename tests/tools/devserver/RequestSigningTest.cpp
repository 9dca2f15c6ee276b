// The signature rule and the checks made before a method runs.
#include "devserver/ApiError.h"
#include "devserver/Digest.h"
#include "devserver/RequestSigning.h"
#include "foundation/Text.h"
#include "tools/devserver/SignedCall.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tov;
using namespace tov::devserver;
using Fields = std::vector<FormField>;

namespace {

// Checks the text that gets signed, the signature made from it, and then the checks on a complete
// call. The current time is passed to checkSignature as an argument, so the results do not depend
// on the clock. login() produces a correctly signed call, and set and remove alter it afterwards
// without signing again, which is what makes the tampered cases fail.
constexpr std::int64_t kNow = 1425254400; // 2015-03-02 00:00:00 UTC
// The 600 is the allowed distance from the current time in seconds, either way: the tests accept
// 600 and refuse 601.
const SigningSettings kSettings{"BxmlbGehYpqqjxPxrJ", "EgfmzEmmHroslvUpjI", 600};

// The timestamp is a parameter so that a stale or future call can still carry a correct signature;
// only the time check can then refuse it.
Fields login(std::int64_t timestamp = kNow)
{
    return tov::testing::signedParams({{"method", "User.Login"}, {"loginName", "13800000001"}, {"pwd", "123456"}},
                                 {kSettings.appKey, kSettings.appSecret, timestamp, "DEVICE-1"});
}

// Replaces the first field of that name or appends a new one, and leaves the sign field as it was.
void set(Fields& fields, const std::string& name, const std::string& value)
{
    for (FormField& f : fields) {
        if (f.name == name) {
            f.value = value;
            return;
        }
    }
    fields.push_back({name, value});
}

void remove(Fields& fields, const std::string& name)
{
    std::erase_if(fields, [&](const FormField& f) { return f.name == name; });
}

} // namespace

TEST(RequestSigning, LoginSignsItsParametersInTheDocumentedOrder)
{
    Fields params = login();
    // The secret stands at both ends, with each name directly followed by its value in between.
    // The sign field is already in params but is not part of the text.
    EXPECT_EQ(signedText(params, kSettings.appSecret),
              "EgfmzEmmHroslvUpjI"
              "appkeyBxmlbGehYpqqjxPxrJ"
              "deviceidDEVICE-1"
              "loginName13800000001"
              "methodUser.Login"
              "pwd123456"
              "signmethodmd5"
              "timestamp1425254400"
              "EgfmzEmmHroslvUpjI");
    EXPECT_EQ(signatureFor(params, kSettings.appSecret), md5UpperHex(signedText(params, kSettings.appSecret)));
    // The sign is the last field. The lower-case case below relies on this when it takes the value
    // from back().
    EXPECT_EQ(params.back().name, "sign");
    EXPECT_EQ(params.back().value, signatureFor(params, kSettings.appSecret));
}

TEST(RequestSigning, OrderIgnoresCaseAndEmptyValuesAreLeftOut)
{
    Fields params = {{"userId", "7"}, {"b", "2"}, {"Zeta", "z"}, {"a", "1"}, {"empty", ""}, {"sign", "X"},
                     {"_u", "u"}, {"Mixed", "m"}};
    // Letters compare as lower case, so "_" (0x5F) comes before all of them.
    EXPECT_EQ(signedText(params, "S"), "S_uua1b2MixedmuserId7ZetazS");
    // Names that differ only in case keep their byte order, whatever order they came in.
    EXPECT_EQ(signedText({{"key", "2"}, {"KEY", "1"}}, "S"), "SKEY1key2S");
    // With no fields at all only the two copies of the secret remain.
    EXPECT_EQ(signedText({}, "S"), "SS");
}

TEST(RequestSigning, AcceptsACorrectlySignedCall)
{
    EXPECT_TRUE(checkSignature(login(), kSettings, kNow).ok());
    // Within the window either way.
    EXPECT_TRUE(checkSignature(login(kNow - 600), kSettings, kNow).ok());
    EXPECT_TRUE(checkSignature(login(kNow + 600), kSettings, kNow).ok());
}

TEST(RequestSigning, RefusesTamperedCalls)
{
    // The messages also fix the order of the checks. A changed appkey, signmethod or timestamp
    // would spoil the signature too, yet its own message is expected, so those checks come before
    // the signature. In the far-off case, kNow minus INT64_MIN does not fit in 64 bits, so the age
    // cannot be found by plain signed subtraction.
    struct Case {
        const char* what;
        std::function<void(Fields&)> tamper;
        std::string message;
    } cases[] = {
        {"changed parameter", [](Fields& f) { set(f, "pwd", "1234567"); }, "签名错误"},
        {"added parameter", [](Fields& f) { f.push_back({"extra", "1"}); }, "签名错误"},
        {"dropped parameter", [](Fields& f) { remove(f, "loginName"); }, "签名错误"},
        {"wrong sign", [](Fields& f) { set(f, "sign", std::string(32, 'A')); }, "签名错误"},
        {"lower-case sign", [](Fields& f) { set(f, "sign", fd::text::asciiLowercase(f.back().value)); }, "签名错误"},
        {"no sign", [](Fields& f) { remove(f, "sign"); }, "签名错误"},
        {"wrong app key", [](Fields& f) { set(f, "appkey", "AAAAAAAAAAAAAAAAAA"); }, "appkey 无效"},
        {"no app key", [](Fields& f) { remove(f, "appkey"); }, "appkey 无效"},
        {"other sign method", [](Fields& f) { set(f, "signmethod", "sha1"); }, "不支持的签名方法"},
        {"no timestamp", [](Fields& f) { remove(f, "timestamp"); }, "时间戳无效"},
        {"timestamp not a number", [](Fields& f) { set(f, "timestamp", "2015-03-02"); }, "时间戳无效"},
        {"timestamp with fraction", [](Fields& f) { set(f, "timestamp", "1425254400.5"); }, "时间戳无效"},
        {"timestamp beyond 64 bits", [](Fields& f) { set(f, "timestamp", "99999999999999999999"); }, "时间戳无效"},
        {"stale timestamp", [](Fields& f) { f = login(kNow - 601); }, "时间戳已过期"},
        {"future timestamp", [](Fields& f) { f = login(kNow + 601); }, "时间戳已过期"},
        {"far-off timestamp", [](Fields& f) { f = login(INT64_MIN); }, "时间戳已过期"},
    };
    for (const Case& c : cases) {
        // Each case starts from a newly signed call, so one change cannot carry over into the
        // next.
        Fields params = login();
        c.tamper(params);
        fd::ErrorOr<void> checked = checkSignature(params, kSettings, kNow);
        // Must stop the test on success, because the lines below read the error, which exists only
        // after a failure.
        ASSERT_FALSE(checked.ok()) << c.what;
        EXPECT_EQ(checked.error().code(), static_cast<long>(ApiErrorCode::BadRequest)) << c.what;
        EXPECT_EQ(checked.error().localizedDescription(), c.message) << c.what;
    }
}
