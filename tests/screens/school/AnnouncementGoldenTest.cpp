// What a person sees of the announcement screens, against golden pictures
// (pinned fonts): the list, the detail with each answer kind, and the results
// for staff and for a family. Lists come from fixed replies so that no date
// of the day shows.
#include "screens/school/AnnouncementTestSupport.h"

#include "screens/school/AnnoucementDetailViewController.h"
#include "screens/school/AnnounceFeedbackListViewController.h"
#include "screens/school/AnnouncementListViewController.h"
#include "storage/SqliteHelper.h"

namespace tov::testing {
namespace {

using ui::testing::Finder;

// Each test brings the program to a settled screen and compares it with a stored picture.
// openFixedList() signs in, empties the local store and answers the list request with prepared
// posts, and tapPost() then opens one and waits for its page to load. Only the list calls are
// prepared, so the posts take their real ids from the server and whatever the detail and results
// screens ask for still matches them. Waiting and advancing the clock before each picture matter,
// because a page still loading or moving would not match.
class AnnouncementPictures : public AnnouncementScreenTest {
protected:
    // Signs in and opens the list showing these posts (their ids the server's own where given).
    fd::Ref<AnnouncementListViewController> openFixedList(const std::string& account, std::vector<FixedPost> posts)
    {
        signInDirect(account);
        launch();
        // Only these rows: none left in the store by an earlier case.
        SqliteHelper::deleteAllAnnouncement();
        for (FixedPost& post : posts) {
            // An id of 0 asks for the server's own id, looked up by title; it stays 0 when the
            // server has no such post. The posts are passed by value, so filling in ids leaves the
            // caller's table unchanged.
            if (post.postId == 0) {
                fd::Ref<PostRecord> real = serverPost(post.title);
                post.postId = real ? real->PostID.longLongValue() : 0;
            }
        }
        // Queued before the screen opens, so its first requests already get these replies.
        queueReply("Post.List", listReply(posts, false));
        queueReply("Post.GetDeletePost", emptyListReply());
        auto list =
            std::dynamic_pointer_cast<AnnouncementListViewController>(openByName("AnnouncementListViewController"));
        if (!list)
            return nullptr;
        // Waits until exactly the given posts are listed. The result is not checked here, so a
        // list that stays short shows up in the tests that use it.
        waitFor([&] { return list->fakeData().size() == posts.size(); });
        waitIdle(*list);
        return list;
    }
    fd::Ref<AnnoucementDetailViewController> tapPost(const std::string& title)
    {
        if (!driver.tap(Finder::text(title)).ok())
            return nullptr;
        // The body is a web page that loads after the screen appears, and a picture taken earlier
        // could show it empty.
        waitFor([&] {
            auto detail = top<AnnoucementDetailViewController>();
            return detail && !detail->webViewContent()->isLoading();
        });
        settle();
        driver.advance(1.0);
        return top<AnnoucementDetailViewController>();
    }
};

TEST_F(AnnouncementPictures, TheList)
{
    // The only post here with a picture, so the golden image covers a row with the picture band
    // beside one without.
    FixedPost picture{0,
                      "开学典礼通知",
                      1,
                      server().baseUrl() + "/files/demo/demo-9_small.png",
                      "<p>9月1日上午9点在操场举行开学典礼，请各位家长准时送孩子入园。</p>",
                      "阳光实验幼儿园   王丽华",
                      "全校师生"};
    FixedPost agree{0,       "家长会通知", 2, "", "<p>本周五下午召开<b>家长会</b>，能否参加？</p>", "中一班   赵敏",
                    "中一班"};
    auto list = openFixedList(kClass12Student, {agree, picture});
    ASSERT_TRUE(list);
    ASSERT_TRUE(waitFor([&] { return driver.find(Finder::text("开学典礼通知")); }));
    settle();
    driver.advance(1.0);
    EXPECT_TRUE(golden("announcement_list"));
}

TEST_F(AnnouncementPictures, TheDetailOfEachAnswerKind)
{
    struct Case {
        FixedPost post;
        const char* golden;
    } cases[] = {
        {{0, "家长会通知", 2, "", "<p>本周五下午召开<b>家长会</b>，能否参加？</p>", "中一班   赵敏", "中一班"},
         "announcement_detail_agree"},
        {{0, "亲子活动投票", 3, "", "<p>请选择下月的亲子活动。</p>", "中一班   赵敏", "中一班"},
         "announcement_detail_vote"},
        {{0, "午餐意见征集", 4, "", "<p>欢迎对幼儿园午餐提出建议。</p>", "中一班   赵敏", "中一班"},
         "announcement_detail_text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        // The whole program is started afresh for each post, so the list holds a single row and
        // the tap cannot reach another announcement.
        ASSERT_TRUE(openFixedList(kClass12Student, {c.post}));
        auto detail = tapPost(c.post.title);
        ASSERT_TRUE(detail);
        // Type 3 is the vote, drawn with one option chosen so that the picture shows the mark.
        // Type 2 is only waited for and not answered, and the text kind needs neither step.
        if (c.post.feedBackType == 3) {
            ASSERT_TRUE(waitFor([&] { return detail->voteTable() != nullptr; }));
            ASSERT_TRUE(driver.tap(Finder::text("绘画")).ok());
        } else if (c.post.feedBackType == 2) {
            ASSERT_TRUE(waitFor([&] { return !detail->boolView()->isHidden(); }));
        }
        driver.advance(1.0);
        EXPECT_TRUE(golden(c.golden));
        quitProgram();
        ASSERT_TRUE(server().reset().ok());
    }
}

TEST_F(AnnouncementPictures, TheResultsForStaffAndFamily)
{
    // A null in open means that there is no group to open before the picture is taken, as with
    // text answers.
    struct Case {
        const char* account;
        FixedPost post;
        const char* open;
        const char* golden;
    } cases[] = {
        {kClass11Teacher, {0, "亲子运动会报名", 2}, "1、参加", "announcement_results_staff"},
        {kClass11Teacher, {0, "家长意见征集", 4}, nullptr, "announcement_results_text"},
        {kClass11Parent, {0, "亲子运动会报名", 2}, "1、参加", "announcement_results_family"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        ASSERT_TRUE(openFixedList(c.account, {c.post}));
        auto detail = tapPost(c.post.title);
        ASSERT_TRUE(detail);
        ASSERT_TRUE(driver.tap(Finder::label("查看反馈信息")).ok());
        // The results screen may be on top before its answers arrive, so both are waited for.
        ASSERT_TRUE(waitFor([&] {
            auto results = top<AnnounceFeedbackListViewController>();
            return results && !results->arrData().empty();
        }));
        settle();
        driver.advance(1.0);
        // Groups start closed, so one is opened to bring the names into the picture.
        if (c.open) {
            ASSERT_TRUE(driver.tap(Finder::text(c.open)).ok());
            driver.advance(1.0);
        }
        EXPECT_TRUE(golden(c.golden));
        quitProgram();
        ASSERT_TRUE(server().reset().ok());
    }
}

} // namespace
} // namespace tov::testing
