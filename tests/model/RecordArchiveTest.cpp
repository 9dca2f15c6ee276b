// Records archive and restore every field kind under their field names.
#include "RecordSupport.h"

#include "model/post/UnreadMessageApiListResponse.h"
#include "model/user/UserGetResponse.h"
#include "model/user/UserLoginResponse.h"

#include <gtest/gtest.h>

using tov::UnreadMessageApiListResponse;
using tov::UserGetResponse;
using tov::UserLoginResponse;
using tov::UserLoginResponseObj;
using tov::UserLoginResponseRoles;
using tov::testing::firstDifference;
using tov::testing::roundTrip;
using tov::testing::parsed;
namespace fd = tov::fd;

namespace {

// Sends parsed replies and hand-built records through the keyed archiver and back, then compares
// the copy with the source by firstDifference. This reply feeds the widest case: it holds text,
// whole and fractional numbers, BOOLs sent as true, 1 and "0", nulls, a nested record and two
// lists of records. The remaining tests cover other reply classes, an array stored under a key of
// its own, and a record with nothing set.
const char* kLoginReply = R"({
  "Error": {"ErrCode": 0, "SubCode": null, "RequestArgs": "loginName=li", "ErrMsg": ""},
  "Property": {"ObjName": "User", "IsList": true},
  "Obj": {
    "U_LoginName": "li", "U_RelationName": "妈妈", "U_Avatar": "http://h/a.jpg", "U_Ext3": null,
    "U_IsDelete": "0", "DateModified": "2015-03-01 08:00:00", "U_Status": 1, "CreateOn": "2014-09-01",
    "U_Email": "li@example.org", "U_IsActivated": true, "U_Password": "pw", "UserID": 42,
    "U_MobileNo": "13800000000", "U_EID": 7, "U_Type": 2.5, "U_EName": "Li", "U_CName": "李",
    "U_NickName": "小李", "KT_Name": "幼儿园", "Class_Name": "大一班",
    "Roles": [{"RoleID": 3, "CreateOn": "c", "R_RoleName": "家长", "R_Description": "d"}, {"RoleID": "4"}],
    "Organizations": [{"O_Description": "x", "O_ParentID": 1, "O_ChildType": 2, "O_Code": "c", "O_RootID": 3,
                       "DateModified": "m", "O_IsDelete": false, "CreateOn": "o", "O_ShowOrder": 4, "O_Depth": 5,
                       "OrganizationID": 6, "O_ChildCount": 7, "O_Type": 8, "O_Name": "班", "O_IsShow": 1}]
  }
})";


} // namespace

TEST(RecordArchive, EveryFieldKindRoundTrips)
{
    auto reply = parsed<UserLoginResponse>(kLoginReply);
    ASSERT_TRUE(reply && reply->Obj);
    auto restored = roundTrip(reply);
    ASSERT_TRUE(restored);
    // Refs compare by pointer, so this proves that a new record came back; equal contents are
    // checked separately by firstDifference.
    EXPECT_NE(restored, reply);
    EXPECT_EQ(firstDifference(*reply, *restored), "");
    // Spot checks of each kind after the trip.
    ASSERT_TRUE(restored->Obj);
    EXPECT_EQ(restored->Obj->U_CName.text(), "李");
    EXPECT_EQ(restored->Obj->UserID.asInt(), 42);
    EXPECT_EQ(restored->Obj->U_Type.asDouble(), 2.5);
    EXPECT_TRUE(restored->Obj->U_IsActivated);
    EXPECT_FALSE(restored->Obj->U_IsDelete);
    // This null was already emptied to nil when "Obj" was parsed, unlike the "SubCode" null below,
    // which is kept as null through both steps.
    EXPECT_TRUE(restored->Obj->U_Ext3.isNil());
    ASSERT_EQ(restored->Obj->Roles.size(), 2u);
    // The second role sent its ID as the text "4" and the first as the number 3; the archive must
    // not turn one kind into the other.
    EXPECT_EQ(restored->Obj->Roles[1]->RoleID.text(), "4");
    // List elements come back as records of their own class, not as plain dictionaries.
    EXPECT_EQ(restored->Obj->Roles[0]->className(), "UserLoginResponseRoles");
    ASSERT_EQ(restored->Obj->Organizations.size(), 1u);
    EXPECT_TRUE(restored->Obj->Organizations[0]->O_IsShow);
    EXPECT_TRUE(restored->Error->SubCode.isNull()); // the envelope's null survives
    EXPECT_TRUE(restored->Property->IsList);
}

TEST(RecordArchive, OtherRepliesRoundTrip)
{
    auto unread = parsed<UnreadMessageApiListResponse>(
        R"({"Obj":{"userid":1,"datetime":"t","List":[{"Counts":2,"M_Type":3}]},"Error":{"ErrCode":0}})");
    ASSERT_TRUE(unread);
    auto restoredUnread = roundTrip(unread);
    ASSERT_TRUE(restoredUnread);
    EXPECT_EQ(firstDifference(*unread, *restoredUnread), "");

    auto get = parsed<UserGetResponse>(R"({"Obj":{"Organizations":[{"O_SchoolID":11,"O_Name":"n"}]}})");
    // "O_SchoolID" is set here because the login reply above has no such key.
    ASSERT_TRUE(get);
    auto restoredGet = roundTrip(get);
    ASSERT_TRUE(restoredGet && restoredGet->Obj);
    ASSERT_EQ(restoredGet->Obj->Organizations.size(), 1u);
    EXPECT_EQ(restoredGet->Obj->Organizations[0]->O_SchoolID.asInt(), 11);
    EXPECT_EQ(firstDifference(*get, *restoredGet), "");
}

TEST(RecordArchive, SessionUserRolesReadBackKeyForKey)
{
    auto role = std::make_shared<UserLoginResponseRoles>();
    role->RoleID = fd::Value(3);
    role->CreateOn = fd::Value("2014-09-01");
    role->R_RoleName = fd::Value("教师");
    role->R_Description = fd::Value("班主任");
    fd::KeyedArchiver archiver;
    // The root is an array stored under "Roles" instead of a single record. Unarchiving must name
    // the same key, and the bytes are taken after finishEncoding, once everything is encoded.
    archiver.encodeObject(fd::Value::array({fd::Value(fd::Ref<fd::Object>(role))}), "Roles");
    auto bytes = archiver.finishEncoding();
    ASSERT_TRUE(bytes.ok());
    auto roles = fd::KeyedUnarchiver::unarchive(bytes.value(), "Roles");
    ASSERT_TRUE(roles.ok());
    ASSERT_EQ(roles.value().size(), 1u);
    // objectAs gives an empty ref when the element is not of the asked class, so the assert also
    // checks the class.
    auto back = roles.value().items()[0].objectAs<UserLoginResponseRoles>();
    ASSERT_TRUE(back);
    EXPECT_EQ(firstDifference(*role, *back), "");
}

TEST(RecordArchive, MissingKeysRestoreEmpty)
{
    // nil fields write no key; restoring finds none and leaves them empty.
    auto empty = std::make_shared<UserLoginResponseObj>();
    auto restored = roundTrip(empty);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->U_LoginName.isNil());
    EXPECT_TRUE(restored->Roles.empty());
    // A BOOL field has no nil state, so a missing key shows as false.
    EXPECT_FALSE(restored->U_IsDelete);
}
