// Every reply class of the server's methods: registered by name, its payload
// and entity fields as the server spells them, a generated reply that fills
// every field parsed and checked, each field's null and absent key, and the
// archive round trip.
#include "RecordSamples.h"
#include "RecordSupport.h"

#include "model/AllRecords.h"
#include "model/BaseErrorResponse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using tov::QandelEntityProtocol;
using tov::testing::firstDifference;
using tov::testing::roundTrip;
using tov::testing::recordFieldNames;
using tov::testing::sampleDifference;
using tov::testing::sampleJson;
using tov::testing::withMember;
namespace fd = tov::fd;

namespace {

// One row drives the registration, parse, null/missing-key and archive tests alike. payload is
// used as a property name, entity as a name for fd::Class::named, so both must match the
// registered spelling exactly. The entity need not be named after its reply: SpaceGetResponse
// carries a single SpaceListResponseList under "Obj".
struct ReplyRow {
    const char* reply;
    const char* payload; // "Obj", "List", or nullptr for the plain envelope
    const char* entity;  // the payload's record class; nullptr for a bare value
};

// The reply classes, one row each.
const ReplyRow kReplies[] = {
    {"BaseObjResponse", nullptr, nullptr},
    {"UserLoginResponse", "Obj", "UserLoginResponseObj"},
    {"UserGetResponse", "Obj", "UserGetResponseObj"},
    {"UserCommonRegisterResponse", "Obj", "UserCommonRegisterResponseObj"},
    {"GetUseByLoginNameResponse", "Obj", "GetUseByLoginNameResponseObj"},
    {"GetUserSubscribeResponse", "Obj", "GetUserSubscribeResponseObj"},
    {"SettingAboutResponse", "Obj", "SettingAboutResponseObj"},
    {"ContactFirendSerarchResponse", "List", "ContactFirendSerarchResponseList"},
    {"FriendFirendSerarchResponse", "List", "FriendFirendSerarchResponseList"},
    {"FriendFriendListResponse", "List", "FriendFriendListResponseList"},
    {"TempFriendListResponse", "List", "TempFriendListResponseList"},
    {"FriendGetUserRelationResponse", "Obj", "FriendGetUserRelationResponseObj"},
    {"OrganizationListResponse", "List", "OrganizationListResponseList"},
    {"OrganizationUserListResponse", "List", "OrganizationUserListResponseList"},
    {"UserGroupListResponse", "List", "UserGroupListResponseList"},
    {"GroupUserListResponse", "List", "GroupUserListResponseList"},
    {"GetSchoolConfResponse", "Obj", "GetSchoolConfResponseObj"},
    {"PostListResponse", "List", "PostListResponseList"},
    {"PostSerarchResponse", "List", "PostSerarchResponseList"},
    {"PostGetDeletePostResponse", "List", "PostGetDeletePostResponseList"},
    {"PostBoolTypeItemResponse", "List", "PostBoolTypeItemResponseList"},
    {"PostOptionTypeItemResponse", "List", "PostOptionTypeItemResponseList"},
    {"PostBoolTypeResultReseponse", "List", "PostBoolTypeResultReseponseList"},
    {"PostChooseTypeResultResponse", "List", "PostChooseTypeResultResponseList"},
    {"PostTextTypeResultResponse", "List", "PostTextTypeResultResponseList"},
    {"PushMessageGetUserPushInfoResponse", "List", "PushMessageGetUserPushInfoResponseList"},
    {"PushMessageGetUserPushCountResponse", "Obj", nullptr},
    {"UnreadMessageApiListResponse", "Obj", "UnreadMessageApiListResponseObj"},
    {"SpaceListResponse", "List", "SpaceListResponseList"},
    {"SpaceGetResponse", "Obj", "SpaceListResponseList"},
    {"FriendPostListResponse", "List", "FriendPostListResponseList"},
    {"SpaceCommentListResponse", "List", "SpaceCommentListResponseList"},
    {"HomeworkListResponse", "List", "HomeworkListResponseList"},
    {"HealthCareInfoListResponse", "List", "HealthCareInfoListResponseList"},
    {"SchoolAlbumListResponse", "List", "SchoolAlbumListResponseList"},
    {"ChatAttachmentsResponse", "Obj", "ChatAttachmentsResponseObj"},
};

// The deleted-post reply builds its list from a text, not from objects; it has its own tests.
bool takesGeneratedReply(const ReplyRow& row)
{
    // The string_view makes this a comparison of characters; two const char* would compare
    // addresses. A generated "List" of objects fails that class's parse, so letting the row
    // through would break the tests that assert reply.ok().
    return std::string_view(row.reply) != "PostGetDeletePostResponse";
}

// Shapes that several classes carry.
const std::string kRole = "RoleID CreateOn R_RoleName R_Description";
// Fifteen names with no blank at the end, so a row that adds a key must start its own text with
// one, as in " O_SchoolID". These strings have to stay above kEntities: they are initialized in
// order of definition, and the table's rows are built from them.
const std::string kOrganization =
    "O_Description O_ParentID O_ChildType O_Code O_RootID DateModified O_IsDelete CreateOn O_ShowOrder O_Depth "
    "OrganizationID O_ChildCount O_Type O_Name O_IsShow";
// Unlike the other shared shapes, this one ends in a blank, and its rows append directly: 13 names
// plus "U_EID U_Password" make 15. Without that blank, "U_MobileNo" and "U_EID" would run together
// into one name that no class has.
const std::string kContact =
    "U_IsActivated U_EName UserID U_LoginName U_Type DateModified U_Status CreateOn U_Avatar U_Email U_CName "
    "U_IsDelete U_MobileNo ";
// Spellings such as "ComentCount" are the keys themselves and are compared letter by letter.
// Correcting one here makes the key test fail; correcting it in the record as well would stop the
// record from reading the server's value.
const std::string kArticle = "LikeCount ArticleID ComentCount A_Content CreateOn A_UserID Attachments DateModified";
const std::string kArticleFile =
    "A_FileSize A_AttachmentName A_Height CreateOn A_DetailID A_Isimage A_Filetype A_Width A_UserID A_Filename "
    "AttachmentID A_TypeID";
// Close to kArticleFile but not the same with another prefix: here it is "SA_DetailId" and
// "SA_TypeId", there "A_DetailID" and "A_TypeID". The comparison is case-sensitive, so the two
// lists cannot be derived from one another.
const std::string kSchoolFile =
    "SA_FileSize SA_Filename SA_Width SA_Height CreateOn SA_DetailId SchoolAttachmentsId SA_TypeId "
    "SA_AttachmentName SA_Filetype";
const std::string kPost =
    "P_Author P_SendDesc P_SendState P_FaceUrl P_FeedBackType rowid PostID DateModified P_IsDeleted CreateOn "
    "P_Title P_Type P_UserID UO_UserID P_PostContent UO_OrganizationID U_CName P_Sort P_ToOrganIDStr";
// The text answers use these seven names as they are; the yes/no and the choice answers add
// O_Content for the option that was picked, which makes eight.
const std::string kAnswer = "FB_PostID PostFeedbackID FB_UserID CreateOn U_Avatar U_CName FB_Content";

struct EntityRow {
    const char* entity;
    std::string keys; // the keys it reads and archives, as the server spells them
};

// Nested records such as UserLoginResponseRoles have rows of their own besides the payload
// classes. The table matters because sampleJson is given nothing but the class: a key misspelled
// in a record would be misspelled in its sample too, and the parse tests would still pass. Only
// the names written out here would show it.
const EntityRow kEntities[] = {
    {"UserLoginResponseObj",
     "U_LoginName U_RelationName Roles U_Avatar U_Ext3 U_IsDelete Organizations DateModified U_Status CreateOn "
     "U_Email U_IsActivated U_Password UserID U_MobileNo U_EID U_Type U_EName U_CName U_NickName KT_Name Class_Name"},
    {"UserLoginResponseRoles", kRole},
    {"UserLoginResponseOrganizations", kOrganization},
    {"UserGetResponseObj",
     "U_LoginName Roles U_Avatar U_IsDelete Organizations DateModified U_Status CreateOn U_Email U_IsActivated "
     "U_Password UserID U_MobileNo U_Type U_EName U_CName"},
    {"UserGetResponseRoles", kRole},
    {"UserGetResponseOrganizations", kOrganization + " O_SchoolID"},
    {"UserCommonRegisterResponseObj",
     "U_LoginName Roles U_Avatar U_IsDelete DateModified U_Status CreateOn U_IsActivated U_Password UserID "
     "U_MobileNo U_Type U_CName U_NickName"},
    {"UserCommonRegisterResponseRoles", kRole},
    {"GetUseByLoginNameResponseObj",
     "U_LoginName U_RelationName Roles U_Avatar U_Ext3 U_IsDelete Organizations DateModified U_Status CreateOn "
     "U_Email U_IsActivated U_Password UserID U_MobileNo U_EID U_Type U_EName U_CName U_NickName"},
    {"GetUseByLoginNameResponseRoles", kRole},
    {"GetUseByLoginNameResponseOrganizations", kOrganization},
    {"SettingAboutResponseObj", "S_LauangeID CreateOn SettingID S_Key S_Content"},
    {"GetUserSubscribeResponseObj", "UserID TopicID MessageID CreateOn Type"},
    {"ContactFirendSerarchResponseList", kContact + "U_RelationName U_Ext3 U_Password"},
    {"FriendFirendSerarchResponseList", kContact + "U_EID U_Password"},
    {"TempFriendListResponseList", kContact + "U_NickName U_RelationName U_Password"},
    {"FriendFriendListResponseList",
     "FriendsID U_MobileNo F_IsFamilyMember U_Email F_FriendUserID U_CName U_Avatar UserID U_LoginName F_UserID"},
    {"FriendGetUserRelationResponseObj", "F_FriendUserID F_UserID CreateOn F_IsFamilyMember FriendsID"},
    {"OrganizationListResponseList", kOrganization + " O_SchoolID"},
    {"UserGroupListResponseList", kOrganization},
    {"OrganizationUserListResponseList",
     "U_LoginName U_RelationName Roles U_Avatar U_Ext3 U_IsDelete DateModified U_Status CreateOn U_Email "
     "U_IsActivated U_Password UserID U_MobileNo U_Type U_EName U_CName"},
    {"OrganizationUserListResponseRoles", kRole},
    {"GroupUserListResponseList",
     "U_LoginName Roles U_Avatar U_IsDelete DateModified U_Status CreateOn U_Email U_IsActivated U_Password "
     "UserID U_MobileNo U_Type U_EName U_CName"},
    {"GroupUserListResponseRoles", kRole},
    {"GetSchoolConfResponseObj", "ConfigId C_SchoolId C_ShowMyClass C_ShowSpace C_CanPunlish C_CanParentChat CreateOn"},
    {"PostListResponseList", kPost},
    {"PostSerarchResponseList", kPost},
    {"PostGetDeletePostResponseList", "P_PostID"},
    {"PostBoolTypeItemResponseList", "O_PostID O_Content CreateOn PostBoolOptionID"},
    {"PostOptionTypeItemResponseList", "O_PostID O_Content O_Sort CreateOn PostOptionID"},
    {"PostBoolTypeResultReseponseList", kAnswer + " O_Content"},
    {"PostChooseTypeResultResponseList", kAnswer + " O_Content"},
    {"PostTextTypeResultResponseList", kAnswer},
    {"PushMessageGetUserPushInfoResponseList",
     "P_DateTime P_Time P_PushDate P_PushMessage P_IsPush P_IntSchoolId P_IsPushSucess P_TovUserId P_Date "
     "P_UserId P_CardNo P_OrgMessage CreateOn PushMessageId"},
    {"UnreadMessageApiListResponseObj", "userid List datetime"},
    {"UnreadMessageApiListResponseList", "Counts M_Type"},
    {"SpaceListResponseList", kArticle},
    {"SpaceListResponseAttachments", kArticleFile},
    {"FriendPostListResponseList", kArticle + " User"},
    {"FriendPostListResponseAttachments", kArticleFile},
    {"FriendPostListResponseUser",
     "U_IsActivated U_EName UserID U_NickName U_LoginName U_RelationName U_Ext3 U_Type DateModified U_Status "
     "CreateOn U_Avatar U_EID U_Email U_Password U_CName U_IsDelete U_MobileNo"},
    {"SpaceCommentListResponseList", "A_ToUserID A_FromUserID A_Content CreateOn A_ArticleID User ArticleCommentID"},
    {"SpaceCommentListResponseUser",
     "U_IsActivated U_EName UserID U_NickName U_LoginName U_RelationName U_Ext3 U_Type DateModified U_Status "
     "CreateOn U_Avatar U_EID U_Email U_CName U_IsDelete U_MobileNo"},
    {"HomeworkListResponseList",
     "H_UserId H_ToOrganIDStr H_Title H_Autor H_SendDesc H_Content HomeworkId H_SchoolId attachmentlist CreateOn"},
    {"HomeworkListResponseAttachmentlist", kSchoolFile},
    {"HealthCareInfoListResponseList",
     "H_SchoolId H_ToOrganIDStr CreateOn HealthCareInfoId H_Title H_Autor H_UserId H_SendDesc H_Content"},
    {"SchoolAlbumListResponseList",
     "SchoolAlbumId S_ToOrganIDStr CreateOn S_UserId S_SendDesc attachmentlist S_Title S_SchoolId S_Autor S_Content"},
    {"SchoolAlbumListResponseAttachmentlist", kSchoolFile},
    {"ChatAttachmentsResponseObj",
     "C_AttachmentName C_Filetype C_Filename C_TypeID C_FileSize C_ToUserName C_AudioRecordTime C_SendUserName "
     "CreateOn ChatAttachmentsID"},
};

// Splits at white space, so line joins and double blanks in the table yield no empty names. The
// result is a set, which makes the order of names in a row irrelevant; since a set would also
// swallow a repeated name silently, a repeat is reported as a failure while the splitting goes on.
std::set<std::string> words(const std::string& text)
{
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        EXPECT_TRUE(out.insert(w).second) << "listed twice: " << w;
    return out;
}

// Returns a reference, so an unknown name still needs some class to refer to: the failure is
// recorded and the caller goes on with the bare envelope class instead of dereferencing null.
// EXPECT is required here, because gtest's ASSERT macros return without a value and compile only
// in functions returning void.
const fd::Class& classNamed(const char* name)
{
    const fd::Class* cls = fd::Class::named(name);
    EXPECT_NE(cls, nullptr) << name;
    return cls ? *cls : tov::BaseErrorResponse::staticClass(); // the failure is reported above
}

// The class is chosen at run time from its name, so the result is typed as the common base and the
// tests reach its fields through fd::Property. Callers check ok() before value(), and print
// error() when the build failed.
fd::ErrorOr<fd::Ref<QandelEntityProtocol>> parse(const char* reply, const fd::Value& json)
{
    return QandelEntityProtocol::build(classNamed(reply), json);
}


} // namespace

TEST(ReplyClasses, EveryReplyClassIsRegisteredAndListed)
{
    auto listed = tov::replyClasses();
    // The count and the search below work together. The table's names are distinct, so if the
    // sizes agree and each row's class is found in the list, the two hold the same classes. A
    // class added to replyClasses() without a row fails here; a row whose class is not in the list
    // fails at the search.
    EXPECT_EQ(listed.size(), std::size(kReplies));
    for (const ReplyRow& row : kReplies) {
        const fd::Class* cls = fd::Class::named(row.reply);
        // ASSERT, not EXPECT: the following lines dereference cls. The price is that the first
        // unregistered name ends the test, and later rows are not looked at.
        ASSERT_NE(cls, nullptr) << row.reply;
        EXPECT_TRUE(cls->canCreate()) << row.reply;
        EXPECT_TRUE(cls->isSubclassOf(tov::BaseErrorResponse::staticClass())) << row.reply;
        EXPECT_NE(std::find(listed.begin(), listed.end(), cls), listed.end()) << row.reply;
        if (!row.payload)
            continue;
        const fd::Property* payload = cls->findProperty(row.payload);
        ASSERT_NE(payload, nullptr) << row.reply;
        // Compares addresses: a property found through a base class would name that base as its
        // owner and fail.
        EXPECT_EQ(&payload->owner(), cls) << row.reply; // declared by the reply class itself
        // PushMessageGetUserPushCountResponse is the row with a payload but no entity. Its "Obj"
        // is whatever value was sent, so there is no record class or Object type to demand of it.
        if (row.entity) {
            EXPECT_EQ(payload->valueClass(), fd::Class::named(row.entity)) << row.reply;
            EXPECT_EQ(payload->type(), std::string_view(row.payload) == "List" ? fd::PropertyType::Array
                                                                                 : fd::PropertyType::Object);
        }
    }
}

TEST(ReplyClasses, EveryEntityReadsTheServersKeys)
{
    for (const EntityRow& row : kEntities) {
        const fd::Class* cls = fd::Class::named(row.entity);
        ASSERT_NE(cls, nullptr) << row.entity;
        // Set equality fails on a key too few as well as on one too many. recordFieldNames gives
        // the keys a record reads, not all its properties: FriendFriendListResponseList also has
        // U_CNamePY, which is set locally, and its row must not list it.
        EXPECT_EQ(recordFieldNames(*cls), words(row.keys)) << row.entity;
    }
}

TEST(ReplyClasses, EveryReplyParsesAReplyThatFillsEveryField)
{
    for (const ReplyRow& row : kReplies) {
        if (!takesGeneratedReply(row))
            continue;
        // The sample is generated from the class itself, so a field added to a record is covered
        // here without touching this test. The same json is then the yardstick for
        // sampleDifference, which sets the parsed record against it.
        const fd::Value json = sampleJson(classNamed(row.reply));
        auto reply = parse(row.reply, json);
        ASSERT_TRUE(reply.ok()) << row.reply << ": " << reply.error().description();
        // The static type is only the base, so this is what proves that build made an object of
        // the requested class.
        EXPECT_EQ(reply.value()->className(), row.reply);
        EXPECT_EQ(sampleDifference(*reply.value(), json), "") << row.reply;
        if (row.payload && std::string_view(row.payload) == "List") {
            const fd::Property* list = reply.value()->objectClass()->findProperty("List");
            // The sample puts two elements into a list, so a parse that kept just the first one,
            // or none, shows up here.
            EXPECT_EQ(list->get(*reply.value()).size(), 2u) << row.reply;
        }
    }
}

// Each field of each payload in turn: JSON null, and the key missing.
TEST(ReplyClasses, EveryFieldTakesNullAndAMissingKey)
{
    // One change at a time, always starting from the full sample, so a failure points to a single
    // key. FriendFriendListResponse has ten entity keys plus the payload key, and two replacements
    // for each: (10 + 1) * 2 = 22 parses. A row with a bare value has only the payload key and
    // takes two.
    for (const ReplyRow& row : kReplies) {
        if (!row.payload || !takesGeneratedReply(row))
            continue;
        const fd::Value json = sampleJson(classNamed(row.reply));
        const bool isList = std::string_view(row.payload) == "List";
        // For a list the first sample element serves as the template; the changed reply then
        // carries a list of just that element.
        const fd::Value payload = isList ? json[row.payload].items()[0] : json[row.payload];
        const fd::Class* entity = row.entity ? fd::Class::named(row.entity) : nullptr;
        std::vector<std::string> keys{std::string()}; // "": the payload key itself
        if (entity)
            for (const std::string& key : recordFieldNames(*entity))
                keys.push_back(key);
        // The two values are not interchangeable: null() puts a JSON null under the key, while a
        // default Value is nil and makes withMember leave the key out. Records treat the two cases
        // differently, for instance for a nested object.
        for (const fd::Value& replacement : {fd::Value::null(), fd::Value()}) {
            for (const std::string& key : keys) {
                // This already is the finished reply when the payload key itself is under test.
                // For an entity key it is replaced below by a reply whose payload is intact but
                // for that one key.
                fd::Value changed = withMember(json, row.payload, replacement);
                if (!key.empty()) {
                    fd::Value element = withMember(payload, key, replacement);
                    changed = withMember(json, row.payload, isList ? fd::Value::array({element}) : element);
                }
                auto reply = parse(row.reply, changed);
                ASSERT_TRUE(reply.ok()) << row.reply << " " << key << ": " << reply.error().description();
                // The record is compared with the changed JSON, not with the full sample, so
                // sampleDifference has to know what null and a missing key turn into. The next
                // test writes those results out literally and so does not depend on the helper's
                // idea of them.
                EXPECT_EQ(sampleDifference(*reply.value(), changed), "")
                    << row.reply << " " << (key.empty() ? row.payload : key) << " " << replacement.description();
            }
        }
    }
}

// What each field kind holds for null and for a missing key, spelled out on one class per kind.
TEST(ReplyClasses, FieldKindsNullVersusMissing)
{
    struct Case {
        const char* reply;
        const char* json;
        const char* field; // of the first List element, or of Obj
        const char* expected;
    };
    // The rules the rows pin down: plain values are nil for null and for a missing key, switches
    // are false for both, and lists are empty for both. Only a nested object tells them apart:
    // "User":null leaves no record, while a missing "User" gives a record with nothing in it.
    // Switches also accept 1 and "1" as true.
    const Case cases[] = {
        {"PostListResponse", R"({"List":[{"P_Title":null}]})", "P_Title", "nil"},
        {"PostListResponse", R"({"List":[{}]})", "P_Title", "nil"},
        {"PostListResponse", R"({"List":[{"PostID":null}]})", "PostID", "nil"},
        {"PostListResponse", R"({"List":[{"P_SendState":null}]})", "P_SendState", "false"},
        {"PostListResponse", R"({"List":[{}]})", "P_IsDeleted", "false"},
        {"PostListResponse", R"({"List":[{"P_IsDeleted":"1"}]})", "P_IsDeleted", "true"},
        {"FriendPostListResponse", R"({"List":[{"User":null}]})", "User", "none"},
        {"FriendPostListResponse", R"({"List":[{}]})", "User", "empty record"},
        {"FriendPostListResponse", R"({"List":[{"Attachments":null}]})", "Attachments", "0 elements"},
        {"FriendPostListResponse", R"({"List":[{}]})", "Attachments", "0 elements"},
        {"HomeworkListResponse", R"({"List":[{"attachmentlist":[{},{}]}]})", "attachmentlist", "2 elements"},
        {"ChatAttachmentsResponse", R"({"Obj":{"C_Filename":null}})", "C_Filename", "nil"},
        {"GetSchoolConfResponse", R"({"Obj":{"C_CanPunlish":null,"C_ShowMyClass":1}})", "C_CanPunlish", "false"},
        {"GetSchoolConfResponse", R"({"Obj":{"C_CanPunlish":null,"C_ShowMyClass":1}})", "C_ShowMyClass", "true"},
    };
    for (const Case& c : cases) {
        auto reply = parse(c.reply, tov::testing::json(c.json));
        ASSERT_TRUE(reply.ok()) << c.json;
        const fd::Class& cls = *reply.value()->objectClass();
        // The reply class decides which payload is read, so a row needs no extra column for it.
        // Taking items()[0] relies on the row's JSON having at least one list element; a row with
        // "List":[] would index past the end.
        fd::Value payload = cls.findProperty("List") ? cls.findProperty("List")->get(*reply.value()).items()[0]
                                                     : cls.findProperty("Obj")->get(*reply.value());
        auto record = payload.objectAs<QandelEntityProtocol>();
        ASSERT_TRUE(record) << c.json;
        const fd::Property* field = record->objectClass()->findProperty(c.field);
        ASSERT_NE(field, nullptr) << c.field;
        // Reduced to a short word so that one expected column serves all kinds. Nil has to be
        // asked first, and the field's declared type then separates an absent record ("none") from
        // an absent plain value ("nil"). A held record is compared with an empty dictionary: for
        // {"List":[{}]} the User has no differences from it and becomes "empty record".
        const fd::Value held = field->get(*record);
        std::string got;
        if (held.isNil())
            got = field->type() == fd::PropertyType::Object ? "none" : "nil";
        else if (held.isBool())
            got = held.asBool() ? "true" : "false";
        else if (held.isArray())
            got = std::to_string(held.size()) + " elements";
        else if (held.isObject())
            got = sampleDifference(*held.objectAs<QandelEntityProtocol>(), fd::Value::dictionary({})).empty()
                      ? "empty record"
                      : "filled record";
        else
            got = held.description();
        EXPECT_EQ(got, c.expected) << c.json << " " << c.field;
    }
}

// The deleted-post reply is left out for a second reason here: its list is not archived, so the
// restored object would differ from the parsed one.
TEST(ReplyClasses, EveryReplySurvivesArchiveAndRestore)
{
    for (const ReplyRow& row : kReplies) {
        if (!takesGeneratedReply(row))
            continue;
        auto reply = parse(row.reply, sampleJson(classNamed(row.reply)));
        ASSERT_TRUE(reply.ok()) << row.reply;
        auto restored = roundTrip(reply.value());
        ASSERT_TRUE(restored) << row.reply;
        // Compares the pointers. If roundTrip handed back the same object, the field comparison
        // below would match it with itself and prove nothing.
        EXPECT_NE(restored, reply.value());
        EXPECT_EQ(restored->className(), row.reply);
        EXPECT_EQ(firstDifference(*reply.value(), *restored), "") << row.reply;
    }
}

// No dictionary at all is not the same as an empty one. Parsing {} creates empty records for
// missing object keys; a nil input creates none, so even the envelope's objects stay nil. Nothing
// is generated here, so the deleted-post reply takes part too.
TEST(ReplyClasses, NoDictionaryLeavesEveryReplyEmpty)
{
    for (const ReplyRow& row : kReplies) {
        auto reply = parse(row.reply, fd::Value());
        ASSERT_TRUE(reply.ok()) << row.reply;
        for (const fd::Property* field : reply.value()->objectClass()->properties()) {
            const fd::Value held = field->get(*reply.value());
            // Lists are held as empty arrays and not as nil, hence the two accepted forms. A
            // switch declared directly on a reply would hold false and fail this check.
            EXPECT_TRUE(held.isNil() || (held.isArray() && held.empty())) << row.reply << "." << field->name();
        }
    }
}
