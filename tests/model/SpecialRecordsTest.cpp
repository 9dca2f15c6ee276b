// The members of the record family that depart from the rule: the deleted-
// announcement split, the bare-number Obj, the friend's local index letter,
// the entity records under the list envelope; and one type per field name
// across the whole family.
#include "RecordSamples.h"
#include "RecordSupport.h"

#include "foundation/Log.h"
#include "model/AllRecords.h"
#include "model/friend/FriendFriendListResponse.h"
#include "model/organization/GroupUserListResponse.h"
#include "model/post/PostGetDeletePostResponse.h"
#include "model/post/PushMessageGetUserPushCountResponse.h"
#include "model/school/HomeworkListResponse.h"
#include "model/school/SchoolAlbumListResponse.h"
#include "model/space/FriendPostListResponse.h"
#include "model/space/SpaceListResponse.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

using tov::FriendFriendListResponseList;
using tov::PostGetDeletePostResponse;
using tov::PushMessageGetUserPushCountResponse;
using tov::QandelEntityProtocol;
using tov::testing::firstDifference;
using tov::testing::roundTrip;
using tov::testing::json;
using tov::testing::parsed;
using tov::testing::parseFailure;
using tov::testing::sampleJson;
namespace fd = tov::fd;

namespace {


// Collects the platform log while it lives.
class LogCapture {
public:
    // The sink keeps a pointer to this object, so the object has to stay where it is; the mutex
    // member already rules out copying and moving. Each message is copied into a string of its
    // own, under the lock, because a line may be logged from another thread than the one calling
    // lines().
    LogCapture()
    {
        previous_ = fd::setLogSink([this](const fd::LogRecord& record) {
            std::lock_guard guard(lock_);
            lines_.emplace_back(record.message);
        });
    }
    // The destructor body runs before the members are destroyed, so the sink is swapped out while
    // lock_ and lines_ still exist. Captures that overlap must end in reverse order, or an older
    // sink would be put back too early.
    ~LogCapture() { fd::setLogSink(previous_); }
    std::vector<std::string> lines()
    {
        std::lock_guard guard(lock_);
        return lines_;
    }

private:
    fd::LogSink previous_;
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// Checks along the way that an id is held as text even when the server sent a bare number: [42]
// gives "42". The order of the list is kept, since the cases compare whole vectors.
std::vector<std::string> postIds(const PostGetDeletePostResponse& reply)
{
    std::vector<std::string> ids;
    for (const auto& post : reply.List) {
        EXPECT_TRUE(post->P_PostID.isText());
        ids.emplace_back(post->P_PostID.text());
    }
    return ids;
}

} // namespace

TEST(DeletedPosts, IdsAreSplitFromTheFirstElement)
{
    struct Case {
        const char* list; // JSON of "List", or nullptr for a missing key
        std::vector<std::string> ids;
        const char* logged; // the log line, or nullptr for none
    };
    // Only the first element counts; its text is cut at each comma, so n commas give n + 1 ids.
    // "1,,2," has three commas and gives four ids, the second and the last of them empty. The line
    // is logged before the cut and only if there is a first element, so an empty, null or missing
    // list logs nothing. An empty dictionary passes as an empty list too.
    const Case cases[] = {
        {R"(["101,102,103"])", {"101", "102", "103"}, "list:101,102,103"},
        {"[42]", {"42"}, "list:42"},
        {R"(["7,8","9"])", {"7", "8"}, "list:7,8"}, // later elements are not read
        {R"(["5"])", {"5"}, "list:5"},
        {R"([""])", {""}, "list:"},
        {R"(["1,,2,"])", {"1", "", "2", ""}, "list:1,,2,"},
        {R"(["1, 2"])", {"1", " 2"}, "list:1, 2"}, // no trimming
        {R"(["文,章"])", {"文", "章"}, "list:文,章"},
        {"[]", {}, nullptr},
        {"null", {}, nullptr},
        {nullptr, {}, nullptr},
        {"{}", {}, nullptr},
    };
    for (const Case& c : cases) {
        std::string text = c.list ? std::string(R"({"Error":{"ErrCode":0},"List":)") + c.list + "}"
                                  : std::string(R"({"Error":{"ErrCode":0}})");
        // Must be created before the parse, and inside the loop: each case then starts with no
        // lines, and the former sink is back before the next capture is installed.
        LogCapture log;
        auto reply = parsed<PostGetDeletePostResponse>(text);
        ASSERT_TRUE(reply) << text;
        EXPECT_EQ(postIds(*reply), c.ids) << text;
        std::vector<std::string> expectedLog;
        if (c.logged)
            expectedLog.emplace_back(c.logged);
        // The whole capture is compared, so any further line logged during the parse would fail
        // the case as well.
        EXPECT_EQ(log.lines(), expectedLog) << text;
        ASSERT_TRUE(reply->Error) << text; // the envelope is read after the list
        EXPECT_EQ(reply->Error->ErrCode.asInt(), 0);
        // The text has no "Property" key; a missing object key still yields a record, so the
        // pointer is set.
        ASSERT_TRUE(reply->Property);
    }
}

TEST(DeletedPosts, ElementsWithoutAnIdTextFailTheParse)
{
    // The first three rows have a first element that is no text or number to take ids from: a
    // null, an array, an object. The other three have a "List" that is no array. Compare the
    // previous test: "List":null and "List":{} do parse, while a dictionary with an entry in it
    // does not.
    const char* cases[] = {
        R"({"List":[null]})", R"({"List":[[1]]})", R"({"List":[{"P_PostID":1}]})",
        R"({"List":"1,2"})",  R"({"List":7})",     R"({"List":{"a":1}})",
    };
    for (const char* text : cases)
        EXPECT_NE(parseFailure<PostGetDeletePostResponse>(text), "parsed") << text;
    // The envelope's own failures still count.
    EXPECT_NE(parseFailure<PostGetDeletePostResponse>(R"({"List":["1"],"Error":null})"), "parsed");
}

TEST(DeletedPosts, OnlyTheEnvelopeIsArchived)
{
    auto reply = parsed<PostGetDeletePostResponse>(
        R"({"Error":{"ErrCode":0,"SubCode":1,"ErrMsg":"好"},"Property":{"IsNext":true},"List":["3,4"]})");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->List.size(), 2u);
    // Anyone who stores this reply gets back its Error and Property but has lost the ids, so they
    // have to be used or saved separately before archiving.
    auto restored = roundTrip(reply);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->List.empty());
    ASSERT_TRUE(restored->Error && restored->Property);
    EXPECT_EQ(restored->Error->ErrMsg.text(), "好");
    EXPECT_EQ(restored->Error->SubCode.asInt(), 1);
    EXPECT_TRUE(restored->Property->IsNext);
    // The list stays readable by name like any field.
    const fd::Property* list = PostGetDeletePostResponse::staticClass().findProperty("List");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->get(*reply).size(), 2u);
}

TEST(PushCount, ObjIsTheBareValueAsSent)
{
    struct Case {
        const char* obj; // JSON of "Obj", or nullptr for a missing key
        fd::Value expected;
    };
    const Case cases[] = {
        {"12", fd::Value(12)}, {"\"12\"", fd::Value("12")}, {"1.5", fd::Value(1.5)},
        {"null", fd::Value()}, {nullptr, fd::Value()},      {"[3]", fd::Value::array({3})},
    };
    for (const Case& c : cases) {
        std::string text = c.obj ? std::string(R"({"Obj":)") + c.obj + "}" : std::string("{}");
        auto reply = parsed<PushMessageGetUserPushCountResponse>(text);
        ASSERT_TRUE(reply) << text;
        // The kind is checked besides equality so that the number 12 and the text "12" cannot
        // stand in for each other: the value must arrive as the server sent it, without
        // conversion.
        EXPECT_EQ(reply->Obj.kind(), c.expected.kind()) << text;
        EXPECT_TRUE(reply->Obj.isEqual(c.expected)) << text;
        auto restored = roundTrip(reply);
        ASSERT_TRUE(restored);
        EXPECT_EQ(firstDifference(*reply, *restored), "") << text;
    }
}

TEST(FriendIndexLetter, IsNeitherReadNorArchivedYetReadableByName)
{
    // The JSON offers two keys this record must not take. "U_CNamePY" is a property but is skipped
    // when reading; "CreateOn", which many sibling records have, is not a property here at all.
    auto friendRecord = parsed<FriendFriendListResponseList>(
        R"({"U_CNamePY":"Z","CreateOn":"2015-03-01","U_CName":"张三","UserID":9,"F_IsFamilyMember":1})");
    ASSERT_TRUE(friendRecord);
    EXPECT_TRUE(friendRecord->U_CNamePY.isNil());
    EXPECT_EQ(FriendFriendListResponseList::staticClass().findProperty("CreateOn"), nullptr);
    EXPECT_EQ(friendRecord->U_CName.text(), "张三");
    EXPECT_TRUE(friendRecord->F_IsFamilyMember);

    // The contacts tab sets the letter and filters by it through the key.
    const fd::Property* letter = FriendFriendListResponseList::staticClass().findProperty("U_CNamePY");
    ASSERT_NE(letter, nullptr);
    EXPECT_TRUE(letter->set(*friendRecord, fd::Value("Z")));
    EXPECT_EQ(letter->get(*friendRecord).text(), "Z");

    auto restored = roundTrip(friendRecord);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->U_CNamePY.isNil());
    // The letter is the one field the archive drops. It is copied back by hand so that the
    // comparison below can demand that nothing else differs.
    restored->U_CNamePY = friendRecord->U_CNamePY; // the ten JSON fields survive
    EXPECT_EQ(firstDifference(*friendRecord, *restored), "");
}

TEST(EnvelopeEntities, ReadAndArchiveOnlyTheirOwnFields)
{
    // These are elements of a reply's "List", yet they derive from BaseListResponse and so inherit
    // Property and Error. The loop makes sure the inherited pair takes no part in reading or
    // archiving.
    const fd::Class* classes[] = {
        &tov::GroupUserListResponseList::staticClass(), &tov::SpaceListResponseList::staticClass(),
        &tov::FriendPostListResponseList::staticClass(), &tov::HomeworkListResponseList::staticClass(),
        &tov::SchoolAlbumListResponseList::staticClass(),
    };
    for (const fd::Class* cls : classes) {
        ASSERT_TRUE(cls->isSubclassOf(tov::BaseListResponse::staticClass())) << cls->name();
        // The sample holds "Property" and "Error" objects too: both are ignored.
        fd::Value sample = sampleJson(*cls);
        // Without both keys in the sample, finding the two fields unset below would prove nothing.
        ASSERT_TRUE(sample.contains("Property") && sample.contains("Error"));
        auto built = QandelEntityProtocol::build(*cls, sample);
        ASSERT_TRUE(built.ok()) << cls->name() << ": " << built.error().description();
        auto record = std::dynamic_pointer_cast<tov::BaseListResponse>(built.value());
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->Property) << cls->name();
        EXPECT_FALSE(record->Error) << cls->name();
        EXPECT_EQ(tov::testing::sampleDifference(*record, sample), "") << cls->name();

        // A null envelope does not fail them either: it is never looked at.
        EXPECT_TRUE(QandelEntityProtocol::build(*cls, json(R"({"Error":null,"Property":"x"})")).ok()) << cls->name();

        // Envelope fields set by hand never reach an archive.
        record->Property = std::make_shared<tov::ListProperty>();
        record->Error = std::make_shared<tov::Error>();
        auto restored = roundTrip(record);
        ASSERT_TRUE(restored) << cls->name();
        EXPECT_FALSE(restored->Property) << cls->name();
        EXPECT_FALSE(restored->Error) << cls->name();
        // The original still has the envelope set by hand above. Giving the restored record the
        // same two objects leaves only the record's own fields to differ.
        restored->Property = record->Property;
        restored->Error = record->Error;
        EXPECT_EQ(firstDifference(*record, *restored), "") << cls->name();
    }
}

TEST(RecordFamily, OneTypePerFieldNameAcrossEveryClass)
{
    // Every class reachable from the reply classes, through their fields.
    std::vector<const fd::Class*> pending(tov::replyClasses().begin(), tov::replyClasses().end());
    // Classes are reached more than once, for example SpaceListResponseList through both
    // SpaceListResponse and SpaceGetResponse. The set lets each be examined once and also ends the
    // walk if classes refer to one another in a circle.
    std::set<const fd::Class*> seen;
    std::map<std::string, std::pair<fd::PropertyType, std::string>> kinds;
    // These names mark a place in a reply and not one kind of data: "Obj" is a record in most
    // replies but a bare value in PushMessageGetUserPushCountResponse. They are exempt from the
    // type rule.
    const std::set<std::string> positions = {"Obj", "List", "Property", "User"};
    while (!pending.empty()) {
        const fd::Class* cls = pending.back();
        pending.pop_back();
        if (!seen.insert(cls).second)
            continue;
        for (const fd::Property* p : cls->properties()) {
            // Has to come before the exemption below: the payload records hang on "Obj" and
            // "List", and skipping those first would leave the walk with hardly more than the
            // reply classes.
            if (p->valueClass())
                pending.push_back(p->valueClass());
            if (positions.count(p->name()))
                continue;
            // emplace leaves an existing entry alone, so the first class met with a name sets its
            // type and later ones are held against it. The class name is stored just so that a
            // mismatch can name both sides.
            auto [it, inserted] = kinds.emplace(p->name(), std::pair(p->type(), cls->name()));
            EXPECT_EQ(it->second.first, p->type()) << cls->name() << "." << p->name() << " vs " << it->second.second;
        }
    }
    // Guards against a walk that stops early and so agrees with itself too easily: the 36 reply
    // classes alone would not reach this number. The checks after it fix the actual type of a few
    // names, because the loop would also be content with a type that is wrong everywhere alike.
    EXPECT_GT(seen.size(), 80u);
    EXPECT_EQ(kinds["Roles"].first, fd::PropertyType::Array);
    EXPECT_EQ(kinds["Attachments"].first, fd::PropertyType::Array);
    EXPECT_EQ(kinds["attachmentlist"].first, fd::PropertyType::Array);
    EXPECT_EQ(kinds["Error"].first, fd::PropertyType::Object);
    EXPECT_EQ(kinds["A_Isimage"].first, fd::PropertyType::Bool);
}
