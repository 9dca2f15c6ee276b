// The record rule: field kinds, null versus missing, BOOL truth, nested
// records and lists, wrong kinds, and records given where JSON belongs.
#include "RecordSupport.h"

#include "model/BaseListResponse.h"
#include "model/post/UnreadMessageApiListResponse.h"
#include "model/user/UserGetResponse.h"
#include "model/user/UserLoginResponse.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

using tov::JsonNulls;
using tov::QandelEntityProtocol;
using tov::UnreadMessageApiListResponse;
using tov::UserGetResponse;
using tov::UserGetResponseObj;
using tov::UserGetResponseRoles;
using tov::UserLoginResponse;
using tov::UserLoginResponseObj;
using tov::UserLoginResponseOrganizations;
using tov::UserLoginResponseRoles;
using tov::testing::json;
using tov::testing::parsed;
using tov::testing::parseFailure;
namespace fd = tov::fd;

// Builds records from small JSON texts, or from values made in code, and checks what each kind of
// field holds afterwards. Value fields keep what was sent, BOOL fields take its truth, and nested
// records and lists are built recursively, with one unreadable part failing the whole build. The
// later tests cover records given in place of JSON, the order in which payload and envelope are
// read, and the declared field types across the classes. Most cases go through parsed or
// parseFailure; those that need a value that is not JSON call build directly.
TEST(RecordRule, TextAndNumberKeepTheValueAsSent)
{
    struct Case {
        const char* member; // JSON text of "UserID"'s value, or nullptr for a missing key
        fd::Value expected;
    };
    // In this class a null and a missing key both end as nil. Arrays and dictionaries pass through
    // unchanged, since the field does not insist on a scalar.
    const Case cases[] = {
        {"42", fd::Value(42)},
        {"\"42\"", fd::Value("42")}, // no conversion to a number
        {"4.5", fd::Value(4.5)},
        {"true", fd::Value(true)},
        {"null", fd::Value()},
        {nullptr, fd::Value()},
        {"[1,2]", fd::Value::array({1, 2})},
        {"{\"a\":1}", fd::Value::dictionary({{"a", fd::Value(1)}})},
    };
    for (const Case& c : cases) {
        std::string text = c.member ? std::string("{\"UserID\":") + c.member + "}" : std::string("{}");
        auto obj = parsed<UserLoginResponseObj>(text);
        ASSERT_TRUE(obj) << text;
        // The kind is checked apart from equality, so the text "42" cannot pass for the number 42.
        EXPECT_EQ(obj->UserID.kind(), c.expected.kind()) << text;
        EXPECT_TRUE(obj->UserID.isEqual(c.expected)) << text;
    }
}

TEST(RecordRule, BoolTakesTheTruthOfTheValue)
{
    struct Case {
        const char* member;
        bool expected;
    };
    // Text is judged by its start: "t" and "Yes" are true, and "  +0009" is true because a 9
    // follows the spaces, sign and zeros, while " -00" has nothing but zeros and is false. Numbers
    // are true when not zero, so 0.5 counts as true although cutting it to a whole number would
    // give 0.
    const Case cases[] = {
        {"true", true},        {"false", false},   {"1", true},         {"0", false},     {"-3", true},
        {"\"1\"", true},       {"\"t\"", true},    {"\"true\"", true},  {"\"Yes\"", true}, {"\"  +0009\"", true},
        {"\"0\"", false},      {"\"no\"", false},  {"\"false\"", false}, {"\"\"", false},  {"\" -00\"", false},
        {"0.5", true},         {"0.0", false},     {"null", false},     {nullptr, false},
    };
    for (const Case& c : cases) {
        std::string text = c.member ? std::string("{\"U_IsDelete\":") + c.member + "}" : std::string("{}");
        auto obj = parsed<UserLoginResponseObj>(text);
        ASSERT_TRUE(obj) << text;
        EXPECT_EQ(obj->U_IsDelete, c.expected) << text;
    }
}

TEST(RecordRule, KeysMatchExactly)
{
    // The three keys differ from "U_LoginName" by case or by one trailing space, and none of them
    // may fill the field.
    auto obj = parsed<UserLoginResponseObj>(R"({"u_loginname":"x","U_LOGINNAME":"y","U_LoginName ":"z"})");
    ASSERT_TRUE(obj);
    EXPECT_TRUE(obj->U_LoginName.isNil());
}

TEST(RecordRule, NestedRecordNullVersusMissing)
{
    auto missing = parsed<UserLoginResponse>("{}");
    ASSERT_TRUE(missing);
    // A missing "Obj" still gives a record, so a non-null Obj does not prove that the server sent
    // one. An explicit null is what leaves the pointer empty.
    ASSERT_TRUE(missing->Obj); // an Obj whose fields are all empty
    EXPECT_TRUE(missing->Obj->U_LoginName.isNil());
    EXPECT_TRUE(missing->Obj->Roles.empty());
    EXPECT_FALSE(missing->Obj->U_IsActivated);

    auto null = parsed<UserLoginResponse>(R"({"Obj":null})");
    ASSERT_TRUE(null);
    EXPECT_FALSE(null->Obj);

    auto full = parsed<UserLoginResponse>(R"({"Obj":{"U_LoginName":"li","U_IsActivated":1}})");
    ASSERT_TRUE(full && full->Obj);
    EXPECT_EQ(full->Obj->U_LoginName.text(), "li");
    EXPECT_TRUE(full->Obj->U_IsActivated);
}

TEST(RecordRule, ListsAreBuiltElementByElement)
{
    struct Case {
        const char* roles;
        std::size_t count;
    };
    // An empty object counts as an empty list, though an object with members in the same place
    // fails the parse. Inside a list, {} is a full element, which is why the last row counts 3.
    const Case cases[] = {
        {nullptr, 0}, {"null", 0}, {"[]", 0}, {"{}", 0}, {R"([{"RoleID":3},{"RoleID":4},{}])", 3},
    };
    for (const Case& c : cases) {
        std::string text = c.roles ? std::string("{\"Roles\":") + c.roles + "}" : std::string("{}");
        auto obj = parsed<UserLoginResponseObj>(text);
        ASSERT_TRUE(obj) << text;
        EXPECT_EQ(obj->Roles.size(), c.count) << text;
    }
    auto obj = parsed<UserLoginResponseObj>(
        R"({"Roles":[{"RoleID":3,"R_RoleName":"教师"},{"RoleID":"4"}],
            "Organizations":[{"O_Name":"大一班","O_IsShow":true,"O_ParentID":7}]})");
    ASSERT_TRUE(obj);
    ASSERT_EQ(obj->Roles.size(), 2u);
    EXPECT_EQ(obj->Roles[0]->RoleID.asInt(), 3);
    EXPECT_EQ(obj->Roles[0]->R_RoleName.text(), "教师");
    EXPECT_EQ(obj->Roles[1]->RoleID.text(), "4");
    ASSERT_EQ(obj->Organizations.size(), 1u);
    EXPECT_EQ(obj->Organizations[0]->O_Name.text(), "大一班");
    EXPECT_TRUE(obj->Organizations[0]->O_IsShow);
    EXPECT_EQ(obj->Organizations[0]->O_ParentID.asInt(), 7);
    // "O_IsDelete" was not sent for this organization and reads as false.
    EXPECT_FALSE(obj->Organizations[0]->O_IsDelete);
}

TEST(RecordRule, WrongKindsFailTheWholeParse)
{
    // Each row breaks one nested part, and the outer reply must fail with it instead of keeping
    // the readable rest. A null is accepted as a whole list but not as an element of one, and a
    // BOOL refuses objects and arrays.
    const char* cases[] = {
        R"({"Obj":"text"})",
        R"({"Obj":[]})",
        R"({"Obj":5})",
        R"({"Obj":{"Roles":[{"RoleID":1},null]}})",
        R"({"Obj":{"Roles":[1]}})",
        R"({"Obj":{"Roles":"admin"}})",
        R"({"Obj":{"Roles":{"RoleID":1}}})",
        R"({"Obj":{"Organizations":[[]]}})",
        R"({"Obj":{"U_IsDelete":{}}})",
        R"({"Obj":{"U_IsDelete":[true]}})",
    };
    for (const char* text : cases)
        EXPECT_NE(parseFailure<UserLoginResponse>(text), "parsed") << text;
    // The top level has to be an object too: an empty array is refused here even though a list
    // field would accept it.
    EXPECT_NE(parseFailure<UserLoginResponse>("[]"), "parsed");
    EXPECT_FALSE(QandelEntityProtocol::build<UserLoginResponse>(fd::Value("text")).ok());
    // The failure names where it happened.
    EXPECT_NE(parseFailure<UserLoginResponse>(R"({"Obj":{"Roles":[{},null]}})").find("UserLoginResponseObj.Roles"),
              std::string::npos);
}

TEST(RecordRule, NoJsonLeavesEveryFieldEmpty)
{
    // A nil value is not the same as "{}": with "{}" the missing nested records are built empty,
    // while here they are not built at all.
    auto reply = QandelEntityProtocol::build<UserLoginResponse>(fd::Value());
    ASSERT_TRUE(reply.ok());
    EXPECT_FALSE(reply.value()->Obj);
    EXPECT_FALSE(reply.value()->Property);
    EXPECT_FALSE(reply.value()->Error);
}

TEST(RecordRule, LoginRolesAndOrganizationsStandForThemselves)
{
    auto role = std::make_shared<UserLoginResponseRoles>();
    role->RoleID = fd::Value(9);
    auto org = std::make_shared<UserLoginResponseOrganizations>();
    org->O_Name = fd::Value("校");
    // The roles list mixes a finished record with plain JSON, so each element has to be judged by
    // itself.
    fd::Value saved = fd::Value::dictionary({
        {"U_LoginName", fd::Value("li")},
        {"Roles", fd::Value::array({fd::Value(fd::Ref<fd::Object>(role)), json(R"({"RoleID":2})")})},
        {"Organizations", fd::Value::array({fd::Value(fd::Ref<fd::Object>(org))})},
    });
    auto obj = QandelEntityProtocol::build<UserLoginResponseObj>(saved);
    ASSERT_TRUE(obj.ok()) << obj.error().description();
    ASSERT_EQ(obj.value()->Roles.size(), 2u);
    // The pointers are equal, so the list shares the record with its giver, and a change made
    // through one is seen through the other.
    EXPECT_EQ(obj.value()->Roles[0], role); // the very record
    EXPECT_NE(obj.value()->Roles[1], role);
    EXPECT_EQ(obj.value()->Roles[1]->RoleID.asInt(), 2);
    ASSERT_EQ(obj.value()->Organizations.size(), 1u);
    EXPECT_EQ(obj.value()->Organizations[0], org);

    // Only those two classes: other carriers of the same shape refuse a record.
    auto other = std::make_shared<UserGetResponseRoles>();
    // The element even has the class named after this carrier, so the refusal comes from the
    // element being a record at all, not from a mismatch of classes.
    fd::Value given = fd::Value::dictionary({{"Roles", fd::Value::array({fd::Value(fd::Ref<fd::Object>(other))})}});
    EXPECT_FALSE(QandelEntityProtocol::build<UserGetResponseObj>(given).ok());
    // A login role of the wrong carrier is refused as well.
    fd::Value wrong = fd::Value::dictionary({{"Roles", fd::Value::array({fd::Value(fd::Ref<fd::Object>(other))})}});
    // The login object accepts finished roles, but their class must fit: a UserGetResponseRoles is
    // turned away.
    EXPECT_FALSE(QandelEntityProtocol::build<UserLoginResponseObj>(wrong).ok());
}

TEST(RecordRule, PayloadIsReadBeforeTheEnvelope)
{
    // A payload failure is reported even when the envelope is also unreadable:
    // the payload is read first.
    std::string failure = parseFailure<UserLoginResponse>(R"({"Error":null,"Obj":{"Roles":7}})");
    EXPECT_NE(failure.find("UserLoginResponseObj.Roles"), std::string::npos) << failure;
    // With the payload readable, the same null "Error" is now what fails. The message names
    // BaseErrorResponse, the class that declares the field, although a login reply was asked for.
    failure = parseFailure<UserLoginResponse>(R"({"Error":null,"Obj":{}})");
    EXPECT_NE(failure.find("BaseErrorResponse.Error"), std::string::npos) << failure;
}

TEST(RecordRule, UnreadCountReply)
{
    // "Error" and "Property" stand before "Obj" in the text; the fields are still found by name,
    // so the order of the keys does not matter.
    auto reply = parsed<UnreadMessageApiListResponse>(
        R"({"Error":{"ErrCode":0,"SubCode":0},"Property":{"ObjName":"x","IsList":false},
            "Obj":{"userid":12,"datetime":"2015-03-01 08:00:00","List":[{"Counts":3,"M_Type":1},{"Counts":1,"M_Type":7}]}})");
    ASSERT_TRUE(reply && reply->Obj);
    EXPECT_EQ(reply->Obj->userid.asInt(), 12);
    EXPECT_EQ(reply->Obj->datetime.text(), "2015-03-01 08:00:00");
    ASSERT_EQ(reply->Obj->List.size(), 2u);
    EXPECT_EQ(reply->Obj->List[0]->Counts.asInt(), 3);
    EXPECT_EQ(reply->Obj->List[1]->M_Type.asInt(), 7);
    EXPECT_EQ(reply->Error->ErrCode.asInt(), 0);

    auto null = parsed<UnreadMessageApiListResponse>(R"({"Obj":null})");
    ASSERT_TRUE(null);
    EXPECT_FALSE(null->Obj);
    auto missing = parsed<UnreadMessageApiListResponse>(R"({})");
    // As with the login reply, a missing "Obj" gives an empty record while a null gives none, and
    // the list inside it is empty, not absent.
    ASSERT_TRUE(missing && missing->Obj);
    EXPECT_TRUE(missing->Obj->userid.isNil());
    EXPECT_TRUE(missing->Obj->datetime.isNil());
    EXPECT_TRUE(missing->Obj->List.empty());
}

TEST(RecordRule, OneTypePerFieldName)
{
    // Every field name has one kind (and one record class) across the family;
    // only the positions may hold their owner's own class.
    const fd::Class* classes[] = {
        &UserLoginResponse::staticClass(),
        &UserLoginResponseObj::staticClass(),
        &UserLoginResponseRoles::staticClass(),
        &UserLoginResponseOrganizations::staticClass(),
        &tov::UserLoginResponseProperty::staticClass(),
        &tov::UserLoginResponseError::staticClass(),
        &UserGetResponse::staticClass(),
        &UserGetResponseObj::staticClass(),
        &tov::UserGetResponseOrganizations::staticClass(),
        &UnreadMessageApiListResponse::staticClass(),
        &tov::UnreadMessageApiListResponseObj::staticClass(),
        &tov::UnreadMessageApiListResponseList::staticClass(),
        &tov::BaseListResponse::staticClass(),
    };
    // These names may be declared as nested records or lists. A new field of that sort has to be
    // added here, or the check below will reject its type.
    const std::set<std::string> records = {"Obj", "List", "Property", "Error", "User", "Roles", "Organizations"};
    std::map<std::string, fd::PropertyType> kinds;
    for (const fd::Class* cls : classes) {
        for (const fd::Property* p : cls->properties()) {
            // emplace stores the type the first time a name is met and leaves the entry alone
            // afterwards. "Roles" is stored from UserLoginResponseObj, so when UserGetResponseObj
            // comes up its own "Roles" is compared with that first type.
            auto [it, inserted] = kinds.emplace(p->name(), p->type());
            EXPECT_EQ(it->second, p->type()) << cls->name() << "." << p->name();
            if (records.count(p->name()) == 0) {
                EXPECT_TRUE(p->type() == fd::PropertyType::Value || p->type() == fd::PropertyType::Bool)
                    << cls->name() << "." << p->name();
            }
        }
    }
    EXPECT_EQ(kinds["Roles"], fd::PropertyType::Array);
    EXPECT_EQ(kinds["U_IsDelete"], fd::PropertyType::Bool);
}
