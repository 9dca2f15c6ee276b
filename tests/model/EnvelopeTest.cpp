// The reply envelope: "Error" and "Property" blocks, their nulls and what makes a reply unreadable.
#include "RecordSupport.h"

#include "model/BaseListResponse.h"
#include "model/BaseObjResponse.h"
#include "model/user/UserLoginResponse.h"

#include <gtest/gtest.h>

using tov::BaseListResponse;
using tov::BaseObjResponse;
using tov::testing::parsed;
using tov::testing::parseFailure;
namespace fd = tov::fd;

// Parses reply JSON through parsed and parseFailure and checks what the "Error" and "Property"
// blocks become. A missing block is built as an empty one and a null "Property" gives no block,
// while a null or wrongly shaped "Error" fails the build. The reply's own blocks keep a null in a
// value field; the login blocks turn it into nil. Since parsed returns nullptr on failure, each
// result is asserted before it is dereferenced.
TEST(Envelope, ErrorBlockKeepsWhatTheServerSent)
{
    auto reply = parsed<BaseObjResponse>(
        R"({"Error":{"ErrCode":-1,"SubCode":null,"RequestArgs":"a=b","ErrMsg":"过期"}})");
    ASSERT_TRUE(reply && reply->Error);
    EXPECT_EQ(reply->Error->ErrCode.asInt(), -1);
    EXPECT_TRUE(reply->Error->SubCode.isNull()); // the null stays a null, not nil
    EXPECT_EQ(reply->Error->RequestArgs.text(), "a=b");
    EXPECT_EQ(reply->Error->ErrMsg.text(), "过期");

    auto missing = parsed<BaseObjResponse>(R"({"Error":{}})");
    ASSERT_TRUE(missing && missing->Error);
    // An absent key gives nil where the sent null above gave null, so a caller can tell the two
    // apart.
    EXPECT_TRUE(missing->Error->SubCode.isNil());
}

TEST(Envelope, BlocksNullVersusMissing)
{
    auto absent = parsed<BaseObjResponse>("{}");
    ASSERT_TRUE(absent);
    ASSERT_TRUE(absent->Error); // an empty block
    EXPECT_TRUE(absent->Error->ErrCode.isNil());
    ASSERT_TRUE(absent->Property);
    EXPECT_TRUE(absent->Property->ObjName.isNil());
    EXPECT_FALSE(absent->Property->IsList);

    auto nullProperty = parsed<BaseObjResponse>(R"({"Property":null})");
    ASSERT_TRUE(nullProperty);
    EXPECT_FALSE(nullProperty->Property);

    // "IsNext" is sent as the text "1" and still reads true, because a BOOL field takes the truth
    // of its value.
    auto list = parsed<BaseListResponse>(
        R"({"Property":{"PageSize":10,"IsList":true,"IsNext":"1","TotalSize":31,"ObjName":"Post","PageIndex":2}})");
    ASSERT_TRUE(list && list->Property);
    EXPECT_EQ(list->Property->PageSize.asInt(), 10);
    EXPECT_TRUE(list->Property->IsList);
    EXPECT_TRUE(list->Property->IsNext);
    EXPECT_EQ(list->Property->TotalSize.asInt(), 31);
    EXPECT_EQ(list->Property->ObjName.text(), "Post");
    EXPECT_EQ(list->Property->PageIndex.asInt(), 2);
}

TEST(Envelope, UnreadableEnvelopes)
{
    struct Case {
        const char* text;
        bool list;
    };
    // A null BOOL fails both reply classes here, although a missing one reads as false.
    const Case cases[] = {
        {R"({"Error":null})", false},
        {R"({"Error":"failed"})", false},
        {R"({"Error":[]})", false},
        {R"({"Property":"x"})", false},
        {R"({"Property":{"IsList":null}})", false},
        {R"({"Property":{"IsNext":null}})", true},
        {R"({"Property":{"IsList":null}})", true},
        {R"({"Property":{"IsList":{}}})", true},
    };
    for (const Case& c : cases) {
        std::string failure =
            c.list ? parseFailure<BaseListResponse>(c.text) : parseFailure<BaseObjResponse>(c.text);
        // parseFailure returns the literal "parsed" on success, so any other text is an error
        // message.
        EXPECT_NE(failure, "parsed") << c.text;
    }
}

TEST(Envelope, LoginBlocksThatNothingBuildsEmptyNulls)
{
    auto error = parsed<tov::UserLoginResponseError>(R"({"ErrCode":null,"ErrMsg":"x"})");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->ErrCode.isNil());
    // The null "IsList" that a reply refuses is simply false in this class.
    auto property = parsed<tov::UserLoginResponseProperty>(R"({"IsList":null})");
    ASSERT_TRUE(property);
    EXPECT_FALSE(property->IsList);
}
