// Homework, healthcare and album notices end to end: what staff publish,
// with its pictures, reaches its recipients and nobody else, counts as
// unread for them, and its pictures are served back.
#include "DemoUsers.h"
#include "tools/devserver/SharedDevServer.h"

#include <gtest/gtest.h>

using namespace tov;
using namespace tov::testing;

namespace {

using namespace tov::testing::demo;

// Publishes notices through a running devserver and reads them back as other users would. A Kind
// names the API methods, text field and unread type of one sort of notice, so add, list and find
// work for all three sorts. A test calls add, then looks the notice up by its exact text in a
// reader's list, where the position found becomes the JSON path for closer checks. The tests share
// one server and database, so a notice outlives the test that made it, and each test searches for
// texts that the others do not publish.
const std::vector<std::string> kHomeworkKeys = {"H_UserId", "H_ToOrganIDStr", "H_Title",  "H_Autor",
                                                "H_SendDesc", "H_Content",    "HomeworkId", "H_SchoolId",
                                                "attachmentlist", "CreateOn"};
const std::vector<std::string> kHealthcareKeys = {"H_SchoolId", "H_ToOrganIDStr", "CreateOn", "HealthCareInfoId",
                                                  "H_Title",    "H_Autor",        "H_UserId", "H_SendDesc",
                                                  "H_Content"};
const std::vector<std::string> kAlbumKeys = {"SchoolAlbumId", "S_ToOrganIDStr", "CreateOn", "S_UserId", "S_SendDesc",
                                             "attachmentlist", "S_Title",       "S_SchoolId", "S_Autor", "S_Content"};
const std::vector<std::string> kSchoolAttachmentKeys = {"SA_FileSize", "SA_Filename",         "SA_Width",  "SA_Height",
                                                  "CreateOn",    "SA_DetailId",         "SchoolAttachmentsId",
                                                  "SA_TypeId",   "SA_AttachmentName",   "SA_Filetype"};

// What differs between the three sorts of notice. contentKey is the field of a list entry that
// find compares, and unreadType is the key under which a poll counts the notice.
struct Kind {
    std::string addMethod;
    std::string listMethod;
    std::string contentKey;
    std::int64_t unreadType;
};

const Kind kHomework{"Homework.Add", "Homework.List", "H_Content", 4};
const Kind kHealthcare{"HealthCareInfo.Add", "HealthCareInfo.List", "H_Content", 5};
const Kind kAlbum{"SchoolAlbum.Add", "SchoolAlbum.List", "S_Content", 3};

class SchoolNoticeFlow : public SharedDevServer {
protected:
    // Sends the notice as the given author with an empty title; the targets travel as JSON text in
    // strJson. It returns the answer unchecked, so that refusals can be tested through it too.
    DevServerClient::Answer add(const Kind& kind, std::int64_t author, const std::string& content,
                                const Targets& targets, const std::vector<CallFile>& files = {}) const
    {
        Fields params = {{"userId", std::to_string(author)},
                         {"title", ""},
                         {"content", content},
                         {"strJson", targetsJson(targets)}};
        // Healthcare without files goes out as a GET; everything else is a POST. A healthcare call
        // that does carry files must still be posted, or the test that expects its rejection would
        // never send the picture.
        if (kind.addMethod == kHealthcare.addMethod && files.empty())
            return client().get(kind.addMethod, params);
        return client().post(kind.addMethod, params, files);
    }

    DevServerClient::Answer list(const Kind& kind, std::int64_t user) const
    {
        // One page of 50 is all that find ever sees, so a notice pushed past the first 50 entries
        // would count as not received.
        return client().get(kind.listMethod,
                            {{"userId", std::to_string(user)}, {"pageNo", "1"}, {"pageSize", "50"}});
    }

    // The position of the notice with that text in the user's list, or -1.
    int find(const Kind& kind, std::int64_t user, const std::string& content) const
    {
        DevServerClient::Answer answer = list(kind, user);
        for (std::size_t i = 0; i < answer.listSize(); ++i) {
            // The text must match in full, and an entry without the field matches nothing. If two
            // entries have the same text, the earlier position is returned.
            if (answer.json.text("/List/" + std::to_string(i) + "/" + kind.contentKey) == content)
                return static_cast<int>(i);
        }
        return -1;
    }

};


} // namespace

TEST_F(SchoolNoticeFlow, HomeworkWithPicturesReachesItsClassAndServesThePictures)
{
    // Different sizes and seeds make the two pictures distinguishable, so that swapped or mixed-up
    // attachments would show.
    std::string first = pictureBytes(640, 480, "first");
    std::string second = pictureBytes(300, 200, "second");
    DevServerClient::Answer added =
        add(kHomework, kClass12Teacher, "今天的作业：画一棵树", {.organizations = {12}},
            {{"image_0", "a.jpg", first}, {"image_1", "b.jpg", second}});
    ASSERT_TRUE(added.succeeded()) << added.body;

    // The author is among the readers of a notice sent to the author's own class, while the
    // principal, who is not in class 12, must not see it.
    for (std::int64_t reader : {kClass12Parent, kClass12Student, kClass12Teacher})
        EXPECT_GE(find(kHomework, reader, "今天的作业：画一棵树"), 0) << reader;
    for (std::int64_t other : {kClass11Parent, kClass13Parent, kPrincipal})
        EXPECT_EQ(find(kHomework, other, "今天的作业：画一棵树"), -1) << other;

    DevServerClient::Answer answer = list(kHomework, kClass12Parent);
    // find fetches the list anew, so its position fits the answer above only because nothing is
    // published between the two calls.
    std::string at = "/List/" + std::to_string(find(kHomework, kClass12Parent, "今天的作业：画一棵树"));
    // Vectors compare element by element, so a missing, additional or reordered key fails.
    EXPECT_EQ(answer.json.keys(at), kHomeworkKeys);
    EXPECT_EQ(answer.json.text(at + "/H_Autor"), "赵敏");
    EXPECT_EQ(answer.json.number(at + "/H_UserId"), kClass12Teacher);
    EXPECT_EQ(answer.json.text(at + "/H_SendDesc"), "中一班");
    EXPECT_EQ(answer.json.text(at + "/H_ToOrganIDStr"), "12");
    // Stops the test here if a picture is missing, because the loop below dereferences the
    // SA_Filename of both entries.
    ASSERT_EQ(answer.json.count(at + "/attachmentlist"), 2u);
    EXPECT_EQ(answer.json.keys(at + "/attachmentlist/0"), kSchoolAttachmentKeys);
    EXPECT_EQ(answer.json.number(at + "/attachmentlist/0/SA_Width"), 640);
    EXPECT_EQ(answer.json.number(at + "/attachmentlist/0/SA_Height"), 480);
    EXPECT_EQ(answer.json.text(at + "/attachmentlist/1/SA_AttachmentName"), "b.jpg");

    // Attachments keep their upload order: entry 0 must serve the bytes of image_0 and entry 1
    // those of image_1.
    for (auto [index, bytes] : {std::pair{0, first}, std::pair{1, second}}) {
        std::string small = *answer.json.text(at + "/attachmentlist/" + std::to_string(index) + "/SA_Filename");
        // Must be fatal: without "_small" the replace below would get npos as its position and
        // throw.
        ASSERT_NE(small.find("_small"), std::string::npos) << small;
        EXPECT_TRUE(small.starts_with(server().baseUrl() + "/files/")) << small;
        std::string large = small;
        // The list gives only the small picture's address. The large one differs just in these six
        // characters, so .../x_small.png becomes .../x_large.png.
        large.replace(large.find("_small"), 6, "_large");
        // Both addresses must return exactly the uploaded bytes, so neither size may be a
        // re-encoded or scaled copy here.
        for (const std::string& url : {small, large}) {
            DevServerClient::Fetched fetched = client().fetch(url);
            EXPECT_EQ(fetched.status, 200) << url;
            EXPECT_EQ(fetched.contentType, "image/png") << url;
            EXPECT_EQ(fetched.body, bytes) << url;
        }
    }
}

TEST_F(SchoolNoticeFlow, HealthcareAndAlbumNoticesReachTheirTargets)
{
    // A single user as the target, with no organization: a parent of another class must not see
    // it.
    ASSERT_TRUE(add(kHealthcare, kPrincipal, "注意饮水卫生", {.users = {kClass13Parent}}).succeeded());
    EXPECT_GE(find(kHealthcare, kClass13Parent, "注意饮水卫生"), 0);
    EXPECT_EQ(find(kHealthcare, kClass12Parent, "注意饮水卫生"), -1);
    DevServerClient::Answer healthcare = list(kHealthcare, kClass13Parent);
    std::string at = "/List/" + std::to_string(find(kHealthcare, kClass13Parent, "注意饮水卫生"));
    EXPECT_EQ(healthcare.json.keys(at), kHealthcareKeys);
    // The description follows the kind of target: a user's name here, the class name for homework
    // sent to class 12, and a fixed phrase for the whole school in the album below.
    EXPECT_EQ(healthcare.json.text(at + "/H_SendDesc"), "黄丽");

    // The special target reaches parents, a student and a teacher of different classes without any
    // of them being listed.
    ASSERT_TRUE(add(kAlbum, kPrincipal, "运动会照片", {.special = "all"}, {{"image_0", "x.png", pictureBytes(10, 20)}})
                    .succeeded());
    for (std::int64_t reader : {kClass11Parent, kClass12Student, kClass13Parent, kClass12Teacher})
        EXPECT_GE(find(kAlbum, reader, "运动会照片"), 0) << reader;
    DevServerClient::Answer album = list(kAlbum, kClass12Student);
    at = "/List/" + std::to_string(find(kAlbum, kClass12Student, "运动会照片"));
    EXPECT_EQ(album.json.keys(at), kAlbumKeys);
    EXPECT_EQ(album.json.text(at + "/S_SendDesc"), "全校师生");
    EXPECT_EQ(album.json.count(at + "/attachmentlist"), 1u);
}

TEST_F(SchoolNoticeFlow, UnreadCountsFollowEachKind)
{
    struct Case {
        const Kind* kind;
        std::vector<CallFile> files;
    } cases[] = {
        {&kHomework, {}},
        {&kHealthcare, {}},
        {&kAlbum, {{"image_0", "p.png", pictureBytes(4, 4)}}},
    };
    // Each round polls before it publishes, to get a fresh starting time. Counting from that time
    // leaves out the seeded items and those of earlier rounds, so the healthcare round expects {5:
    // 1} and not homework's type 4 as well.
    for (const Case& c : cases) {
        DevServerClient::Poll reader = client().poll(kClass12Parent, serverTimeAgo(60));
        DevServerClient::Poll other = client().poll(kClass11Parent, serverTimeAgo(60));
        ASSERT_TRUE(add(*c.kind, kClass12Teacher, "未读-" + c.kind->listMethod, {.organizations = {12}}, c.files)
                        .succeeded());
        // Compares the whole map, so the notice must count once, under its own type, and no other
        // type may appear.
        EXPECT_EQ(client().poll(kClass12Parent, reader.datetime).counts,
                  (std::map<std::int64_t, std::int64_t>{{c.kind->unreadType, 1}}))
            << c.kind->listMethod;
        // A parent of class 11 gets an empty map, not an entry with a count of zero.
        EXPECT_TRUE(client().poll(kClass11Parent, other.datetime).counts.empty()) << c.kind->listMethod;
    }
}

// Relies on the demo data the server starts with, not on a notice added by this suite.
TEST_F(SchoolNoticeFlow, TheSeededNoticesShowTheDemoPictures)
{
    DevServerClient::Answer homework = list(kHomework, kClass11Parent);
    int at = find(kHomework, kClass11Parent, "今天学习了儿歌《小星星》，请家长和孩子一起复习。");
    ASSERT_GE(at, 0);
    std::string pictures = "/List/" + std::to_string(at) + "/attachmentlist";
    ASSERT_EQ(homework.json.count(pictures), 2u);
    DevServerClient::Fetched picture = client().fetch(*homework.json.text(pictures + "/0/SA_Filename"));
    EXPECT_EQ(picture.status, 200);
    EXPECT_EQ(picture.contentType, "image/png");
    // The hex escape ends after 89 because P is no hex digit, so this compares the first four
    // bytes of a PNG.
    EXPECT_TRUE(picture.body.starts_with("\x89PNG"));
    EXPECT_GE(find(kAlbum, kClass11Parent, "校园秋色"), 0);
    EXPECT_GE(find(kHealthcare, kClass13Parent, "本周五进行体检，请给孩子穿宽松的衣服。"), 0);
}

TEST_F(SchoolNoticeFlow, RefusalsAndBadUploads)
{
    // Ten valid pictures named image_0 to image_9, so that their number is the only thing to
    // reject.
    std::vector<CallFile> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back({"image_" + std::to_string(i), "p.png", pictureBytes(2, 2)});
    struct Case {
        std::string what;
        const Kind* kind;
        std::int64_t author;
        std::string content;
        Targets targets;
        std::vector<CallFile> files;
        bool refused; // a verdict for the user, else a rejected call
    } cases[] = {
        {"a parent", &kHomework, kClass11Parent, "家长作业", {.organizations = {11}}, {}, true},
        {"nobody chosen", &kHomework, kPrincipal, "无人", {}, {}, true},
        {"a blank text", &kAlbum, kPrincipal, " \n ", {.special = "all"}, {}, true},
        {"a file of another name", &kHomework, kPrincipal, "坏文件", {.special = "all"},
         {{"photo", "p.png", pictureBytes(2, 2)}}, false},
        {"a file that is no picture", &kAlbum, kPrincipal, "坏文件", {.special = "all"},
         {{"image_0", "p.png", "just text"}}, false},
        {"an empty picture", &kAlbum, kPrincipal, "坏文件", {.special = "all"}, {{"image_0", "p.png", ""}}, false},
        {"ten pictures", &kAlbum, kPrincipal, "坏文件", {.special = "all"}, ten, false},
        {"a picture with healthcare", &kHealthcare, kPrincipal, "坏文件", {.special = "all"},
         {{"image_0", "p.png", pictureBytes(2, 2)}}, false},
    };
    for (const Case& c : cases) {
        DevServerClient::Answer answer = add(*c.kind, c.author, c.content, c.targets, c.files);
        // Errors are told by the body, not by the HTTP status: a refusal and a rejected call both
        // arrive with 200.
        EXPECT_EQ(answer.status, 200) << c.what;
        EXPECT_TRUE(c.refused ? answer.refused() : answer.rejected()) << c.what << ": " << answer.body;
    }
    // A failed call must leave nothing behind, so the texts are looked up after all the cases have
    // run.
    EXPECT_EQ(find(kHomework, kClass11Parent, "家长作业"), -1);
    EXPECT_EQ(find(kAlbum, kPrincipal, "坏文件"), -1);
}
