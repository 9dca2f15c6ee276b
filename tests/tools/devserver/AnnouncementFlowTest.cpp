// Announcements end to end: what a teacher publishes reaches its recipients
// and nobody else, with its options, answers, results, search, withdrawal,
// paging and unread counts.
#include "DemoUsers.h"
#include "tools/devserver/SharedDevServer.h"

#include <gtest/gtest.h>

using namespace tov;
using namespace tov::testing;

namespace {

using namespace tov::testing::demo;

const std::vector<std::string> kPostKeys = {
    "P_Author", "P_SendDesc", "P_SendState", "P_FaceUrl", "P_FeedBackType", "rowid", "PostID", "DateModified",
    "P_IsDeleted", "CreateOn", "P_Title", "P_Type", "P_UserID", "UO_UserID", "P_PostContent", "UO_OrganizationID",
    "U_CName", "P_Sort", "P_ToOrganIDStr"};

class AnnouncementFlow : public SharedDevServer {
protected:
    DevServerClient::Answer publish(std::int64_t author, int feedBackType, const std::string& title,
                                    const Targets& targets) const
    {
        return client().get("Post.Publish", {{"userId", std::to_string(author)},
                                             {"postType", "1"},
                                             {"feedBackType", std::to_string(feedBackType)},
                                             {"title", title},
                                             {"content", "<p>" + title + "的内容</p>"},
                                             {"strJson", targetsJson(targets)}});
    }

    DevServerClient::Answer list(std::int64_t user, int pageNo = 1, int pageSize = 100) const
    {
        return client().get("Post.List", {{"typeId", "1"},
                                          {"userId", std::to_string(user)},
                                          {"pageNo", std::to_string(pageNo)},
                                          {"pageSize", std::to_string(pageSize)}});
    }

    // The position in the user's list of the announcement with that title, or -1.
    int find(std::int64_t user, const std::string& title) const
    {
        DevServerClient::Answer answer = list(user);
        for (std::size_t i = 0; i < answer.listSize(); ++i) {
            if (answer.json.text("/List/" + std::to_string(i) + "/P_Title") == title)
                return static_cast<int>(i);
        }
        return -1;
    }

    // The id of the announcement with that title in the user's list, or 0.
    std::int64_t postId(std::int64_t user, const std::string& title) const
    {
        int at = find(user, title);
        return at < 0 ? 0 : list(user).json.number("/List/" + std::to_string(at) + "/PostID").value_or(0);
    }

    // Option ids of an announcement, in order.
    std::vector<std::string> optionIds(std::string_view method, std::int64_t post, std::string_view idKey) const
    {
        DevServerClient::Answer answer = client().get(method, {{"postID", std::to_string(post)}});
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < answer.listSize(); ++i)
            ids.push_back(std::to_string(answer.json.number("/List/" + std::to_string(i) + "/" + std::string(idKey)).value_or(0)));
        return ids;
    }

};


} // namespace

TEST_F(AnnouncementFlow, EachAnswerKindReachesItsClassAndTheAuthorOnly)
{
    struct Case {
        int feedBackType;
        std::vector<std::string> options;
        std::size_t optionCount;
    } cases[] = {
        {1, {}, 0},
        {2, {"赞成", "反对"}, 2},
        {2, {}, 2}, // an agreement without options gets the two plain ones
        {3, {"周一", "周三", "周五"}, 3},
        {4, {"被忽略"}, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string title = "班级通知-" + std::to_string(++n);
        DevServerClient::Answer published =
            publish(kClass11Teacher, c.feedBackType, title, {.organizations = {kClass11}, .options = c.options});
        ASSERT_TRUE(published.succeeded()) << published.body;

        for (std::int64_t reader : {kClass11Parent, kOtherClass11Parent, kClass11Teacher})
            EXPECT_GE(find(reader, title), 0) << title << " for " << reader;
        for (std::int64_t other : {kClass12Parent, kClass12Teacher, kPrincipal})
            EXPECT_EQ(find(other, title), -1) << title << " for " << other;

        DevServerClient::Answer answer = list(kClass11Parent);
        std::string at = "/List/" + std::to_string(find(kClass11Parent, title));
        EXPECT_EQ(answer.json.keys(at), kPostKeys);
        EXPECT_EQ(answer.json.number(at + "/P_FeedBackType"), c.feedBackType);
        EXPECT_EQ(answer.json.text(at + "/P_Author"), "大一班   李静");
        EXPECT_EQ(answer.json.text(at + "/U_CName"), "李静");
        EXPECT_EQ(answer.json.number(at + "/P_UserID"), kClass11Teacher);
        EXPECT_EQ(answer.json.text(at + "/P_SendDesc"), "大一班");
        EXPECT_EQ(answer.json.text(at + "/P_ToOrganIDStr"), "11");
        EXPECT_EQ(answer.json.text(at + "/P_PostContent"), "<p>" + title + "的内容</p>");

        std::int64_t post = *answer.json.number(at + "/PostID");
        std::size_t agreements = optionIds("Post.BoolTypeItem", post, "PostBoolOptionID").size();
        std::size_t votes = optionIds("Post.OptionTypeItem", post, "PostOptionID").size();
        EXPECT_EQ(agreements + votes, c.optionCount) << title;
    }
}

TEST_F(AnnouncementFlow, SchoolWideAndPersonalTargetsReachTheirUsers)
{
    struct Case {
        std::string title;
        Targets targets;
        std::vector<std::int64_t> reached;
        std::vector<std::int64_t> missed;
        std::string sendDesc;
    } cases[] = {
        {"全校通知", {.special = "all"}, {kClass11Parent, kClass12Student, kClass12Teacher}, {}, "全校师生"},
        {"老师通知", {.special = "allteacher"}, {kClass11Teacher, kClass12Teacher}, {kClass11Parent, kClass12Student},
         "全体老师"},
        {"个人通知", {.users = {kClass12Parent}}, {kClass12Parent}, {kClass12Student, kClass11Parent}, "杨洋"},
        {"两班通知", {.organizations = {kClass11, kClass12}, .users = {1005}}, {kClass11Parent, kClass12Student, 1005},
         {2004}, "大一班,中一班,孙悦"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(publish(kPrincipal, 1, c.title, c.targets).succeeded()) << c.title;
        for (std::int64_t user : c.reached)
            EXPECT_GE(find(user, c.title), 0) << c.title << " for " << user;
        for (std::int64_t user : c.missed)
            EXPECT_EQ(find(user, c.title), -1) << c.title << " for " << user;
        DevServerClient::Answer answer = list(c.reached.front());
        EXPECT_EQ(answer.json.text("/List/" + std::to_string(find(c.reached.front(), c.title)) + "/P_SendDesc"),
                  c.sendDesc);
    }
}

TEST_F(AnnouncementFlow, AnswersShowInTheResultsOfEveryoneAndOfTheirOwnUser)
{
    ASSERT_TRUE(publish(kClass12Teacher, 3, "春游投票", {.organizations = {kClass12}, .options = {"公园", "博物馆"}})
                    .succeeded());
    std::int64_t post = postId(kClass12Parent, "春游投票");
    ASSERT_NE(post, 0);
    std::vector<std::string> options = optionIds("Post.OptionTypeItem", post, "PostOptionID");
    ASSERT_EQ(options.size(), 2u);
    auto vote = [&](std::int64_t user, const std::string& result) {
        return client().get("Post.ChooseTypeFeedBack",
                            {{"userId", std::to_string(user)}, {"postID", std::to_string(post)}, {"result", result}});
    };
    EXPECT_TRUE(vote(kClass12Parent, options[1]).succeeded());
    EXPECT_TRUE(vote(kClass12Student, options[0]).succeeded());
    EXPECT_TRUE(vote(kClass12Parent, options[0]).refused()) << "a second answer";
    EXPECT_TRUE(vote(kClass11Parent, options[0]).refused()) << "not a recipient";
    EXPECT_TRUE(vote(kClass12Student, "999999").rejected()) << "not an option of the post";
    EXPECT_TRUE(client()
                    .get("Post.TextTypeFeedBack",
                         {{"userId", std::to_string(kClass12Student)}, {"postID", std::to_string(post)}, {"result", "x"}})
                    .rejected())
        << "another answer kind";

    DevServerClient::Answer all = client().get("Post.ChooseTypeResult", {{"postID", std::to_string(post)}});
    ASSERT_TRUE(all.succeeded());
    ASSERT_EQ(all.listSize(), 2u);
    EXPECT_EQ(all.json.keys("/List/0"), (std::vector<std::string>{"FB_PostID", "PostFeedbackID", "FB_UserID", "CreateOn",
                                                                  "U_Avatar", "O_Content", "U_CName", "FB_Content"}));
    EXPECT_EQ(all.json.number("/List/0/FB_UserID"), kClass12Parent);
    EXPECT_EQ(all.json.text("/List/0/FB_Content"), options[1]);
    EXPECT_EQ(all.json.text("/List/0/O_Content"), "博物馆");
    EXPECT_EQ(all.json.text("/List/1/U_CName"), "杨乐乐");

    DevServerClient::Answer own = client().get(
        "Post.HomeChooseTypeResult", {{"postID", std::to_string(post)}, {"userId", std::to_string(kClass12Student)}});
    ASSERT_EQ(own.listSize(), 1u);
    EXPECT_EQ(own.json.text("/List/0/O_Content"), "公园");
    EXPECT_EQ(client()
                  .get("Post.HomeChooseTypeResult",
                       {{"postID", std::to_string(post)}, {"userId", std::to_string(kClass12Teacher)}})
                  .listSize(),
              0u);
}

TEST_F(AnnouncementFlow, AgreementAndTextAnswersHaveTheirOwnResults)
{
    ASSERT_TRUE(publish(kClass11Teacher, 2, "郊游同意书", {.organizations = {kClass11}}).succeeded());
    ASSERT_TRUE(publish(kClass11Teacher, 4, "建议征集", {.organizations = {kClass11}}).succeeded());
    std::int64_t agreement = postId(kClass11Parent, "郊游同意书");
    std::int64_t text = postId(kClass11Parent, "建议征集");
    std::vector<std::string> options = optionIds("Post.BoolTypeItem", agreement, "PostBoolOptionID");
    ASSERT_EQ(options.size(), 2u);
    EXPECT_TRUE(client()
                    .get("Post.BoolTypeFeedBack", {{"userId", std::to_string(kClass11Parent)},
                                                   {"postID", std::to_string(agreement)},
                                                   {"result", options[0]}})
                    .succeeded());
    EXPECT_TRUE(client()
                    .get("Post.TextTypeFeedBack", {{"userId", std::to_string(kOtherClass11Parent)},
                                                   {"postID", std::to_string(text)},
                                                   {"result", "多组织户外活动 & 郊游"}})
                    .succeeded());
    EXPECT_TRUE(client()
                    .get("Post.TextTypeFeedBack", {{"userId", std::to_string(kClass11Parent)},
                                                   {"postID", std::to_string(text)},
                                                   {"result", "   "}})
                    .refused());

    DevServerClient::Answer agreed = client().get("Post.BoolTypeResult", {{"postID", std::to_string(agreement)}});
    ASSERT_EQ(agreed.listSize(), 1u);
    EXPECT_EQ(agreed.json.text("/List/0/O_Content"), "同意");
    EXPECT_EQ(agreed.json.text("/List/0/U_CName"), "刘强");
    DevServerClient::Answer texts = client().get("Post.TextTypeResult", {{"postID", std::to_string(text)}});
    ASSERT_EQ(texts.listSize(), 1u);
    EXPECT_EQ(texts.json.keys("/List/0"), (std::vector<std::string>{"FB_PostID", "PostFeedbackID", "FB_UserID",
                                                                    "CreateOn", "U_Avatar", "U_CName", "FB_Content"}));
    EXPECT_EQ(texts.json.text("/List/0/FB_Content"), "多组织户外活动 & 郊游");
    EXPECT_EQ(client()
                  .get("Post.HomeTextTypeResult",
                       {{"postID", std::to_string(text)}, {"userId", std::to_string(kOtherClass11Parent)}})
                  .listSize(),
              1u);
    EXPECT_EQ(client()
                  .get("Post.HomeBoolTypeResult",
                       {{"postID", std::to_string(agreement)}, {"userId", std::to_string(kOtherClass11Parent)}})
                  .listSize(),
              0u);
}

TEST_F(AnnouncementFlow, TheSeededAnnouncementsCarryAnswersOfEveryKind)
{
    struct Case {
        std::int64_t author;
        std::string title;
        std::string resultMethod;
        std::size_t answers;
    } cases[] = {
        {kClass11Teacher, "亲子运动会报名", "Post.BoolTypeResult", 2},
        {kClass12Teacher, "秋游地点投票", "Post.ChooseTypeResult", 2},
        {kClass11Teacher, "家长意见征集", "Post.TextTypeResult", 1},
    };
    for (const Case& c : cases) {
        std::int64_t post = postId(c.author, c.title);
        ASSERT_NE(post, 0) << c.title;
        EXPECT_EQ(client().get(c.resultMethod, {{"postID", std::to_string(post)}}).listSize(), c.answers) << c.title;
    }
    EXPECT_GE(find(kClass11Parent, "开学典礼通知"), 0);
    EXPECT_EQ(find(kClass11Parent, "临时通知"), -1) << "withdrawn";
}

TEST_F(AnnouncementFlow, SearchFindsOnlyWhatTheUserMaySee)
{
    ASSERT_TRUE(publish(kClass11Teacher, 1, "百分之百_出勤奖", {.organizations = {kClass11}}).succeeded());
    auto search = [&](std::int64_t user, const std::string& code) {
        return client().get("Post.Serarch",
                            {{"userId", std::to_string(user)}, {"code", code}, {"pageNo", "1"}, {"pageSize", "10"}});
    };
    DevServerClient::Answer found = search(kClass11Parent, "百分之百_");
    ASSERT_EQ(found.listSize(), 1u);
    EXPECT_EQ(found.json.keys("/List/0"), kPostKeys);
    EXPECT_EQ(search(kClass12Parent, "百分之百").listSize(), 0u);
    // "%" and "_" are matched as themselves.
    EXPECT_EQ(search(kClass11Parent, "百分之百%").listSize(), 0u);
    EXPECT_EQ(search(kClass11Parent, "之_").listSize(), 0u);
}

TEST_F(AnnouncementFlow, WithdrawnAnnouncementsAreNamedSinceTheirDay)
{
    auto deleted = [&](std::int64_t user, const std::string& day) {
        return client().get("Post.GetDeletePost", {{"userId", std::to_string(user)}, {"lastUpdate", day}});
    };
    std::string today = serverTimeAgo(0).substr(0, 10);
    DevServerClient::Answer parent = deleted(kClass11Parent, today);
    ASSERT_TRUE(parent.succeeded());
    ASSERT_EQ(parent.listSize(), 1u);
    // One text of the ids.
    EXPECT_TRUE(parent.json.text("/List/0").has_value()) << parent.body;
    EXPECT_EQ(deleted(kClass12Parent, today).listSize(), 0u);
    std::string tomorrow = serverTimeAgo(-24 * 3600).substr(0, 10);
    EXPECT_EQ(deleted(kClass11Parent, tomorrow).listSize(), 0u);
    EXPECT_TRUE(deleted(kClass11Parent, "2015/09/01").rejected());
}

TEST_F(AnnouncementFlow, PagesFollowTheEnvelopesPaging)
{
    DevServerClient::Answer all = list(kClass12Student);
    std::int64_t total = all.json.number("/Property/TotalSize").value_or(0);
    ASSERT_GE(total, 2);
    EXPECT_EQ(static_cast<std::int64_t>(all.listSize()), total);

    DevServerClient::Answer first = list(kClass12Student, 1, 1);
    EXPECT_EQ(first.listSize(), 1u);
    EXPECT_EQ(first.json.keys("/Property"),
              (std::vector<std::string>{"PageSize", "IsList", "IsNext", "TotalSize", "ObjName", "PageIndex"}));
    EXPECT_EQ(first.json.flag("/Property/IsNext"), true);
    EXPECT_EQ(first.json.number("/Property/PageSize"), 1);
    EXPECT_EQ(first.json.number("/Property/PageIndex"), 1);
    EXPECT_EQ(first.json.number("/List/0/rowid"), 1);

    DevServerClient::Answer last = list(kClass12Student, static_cast<int>(total), 1);
    EXPECT_EQ(last.listSize(), 1u);
    EXPECT_EQ(last.json.flag("/Property/IsNext"), false);
    EXPECT_EQ(last.json.number("/List/0/rowid"), total);
    // Newest first: the last page holds the oldest.
    EXPECT_LT(*last.json.number("/List/0/PostID"), *first.json.number("/List/0/PostID"));

    DevServerClient::Answer beyond = list(kClass12Student, static_cast<int>(total) + 1, 1);
    EXPECT_TRUE(beyond.succeeded());
    EXPECT_EQ(beyond.listSize(), 0u);
    EXPECT_EQ(beyond.json.flag("/Property/IsNext"), false);
}

TEST_F(AnnouncementFlow, UnreadCountsFollowPublishing)
{
    std::string since = serverTimeAgo(60);
    DevServerClient::Poll before = client().poll(kClass11Parent, since);
    DevServerClient::Poll otherBefore = client().poll(kClass12Parent, since);
    DevServerClient::Poll authorBefore = client().poll(kClass11Teacher, since);

    ASSERT_TRUE(publish(kClass11Teacher, 1, "未读测试", {.organizations = {kClass11}}).succeeded());

    DevServerClient::Poll after = client().poll(kClass11Parent, before.datetime);
    EXPECT_EQ(after.counts, (std::map<std::int64_t, std::int64_t>{{1, 1}}));
    EXPECT_TRUE(client().poll(kClass12Parent, otherBefore.datetime).counts.empty());
    EXPECT_TRUE(client().poll(kClass11Teacher, authorBefore.datetime).counts.empty()) << "not for the author";
    EXPECT_TRUE(client().poll(kClass11Parent, after.datetime).counts.empty()) << "counted once";
}

TEST_F(AnnouncementFlow, PublishingRefusalsAndBadTargets)
{
    struct Case {
        std::string what;
        std::int64_t author;
        int feedBackType;
        std::string title;
        std::string strJson;
        bool refused; // a verdict for the user, else a rejected call
    } cases[] = {
        {"a parent", kClass11Parent, 1, "家长发布", targetsJson({.organizations = {kClass11}}), true},
        {"a vote without options", kClass11Teacher, 3, "空投票", targetsJson({.organizations = {kClass11}}), true},
        {"a blank title", kClass11Teacher, 1, "  ", targetsJson({.organizations = {kClass11}}), true},
        {"targets that are not JSON", kClass11Teacher, 1, "坏目标", "{SUser:", false},
        {"targets of the wrong shape", kClass11Teacher, 1, "坏目标", R"({"SUser":"1002","SOrgin":[]})", false},
        {"an unknown class", kClass11Teacher, 1, "坏目标", targetsJson({.organizations = {999}}), false},
        {"an unknown user", kClass11Teacher, 1, "坏目标", targetsJson({.users = {999}}), false},
        {"an unknown special target", kClass11Teacher, 1, "坏目标", targetsJson({.special = "everyone"}), false},
    };
    for (const Case& c : cases) {
        DevServerClient::Answer answer = client().get("Post.Publish", {{"userId", std::to_string(c.author)},
                                                                       {"postType", "1"},
                                                                       {"feedBackType", std::to_string(c.feedBackType)},
                                                                       {"title", c.title},
                                                                       {"content", "内容"},
                                                                       {"strJson", c.strJson}});
        EXPECT_EQ(answer.status, 200) << c.what;
        EXPECT_EQ(c.refused ? answer.refused() : answer.rejected(), true) << c.what << ": " << answer.body;
    }
    EXPECT_EQ(find(kClass11Parent, "家长发布"), -1);
}

TEST_F(AnnouncementFlow, TargetsWrittenTheClientsWayAreRead)
{
    // The app escapes only newlines and quotes: a tab or a backslash stays raw.
    std::string json = "{\"SUser\":[],\"SOrgin\":[{\"O_Name\":\"大一\\班\t\",\"OrganizationID\":11}],"
                       "\"OptionItem\":[{\"ItemName\":\"是\t的\",\"SortNumber\":1},{\"ItemName\":\"否\",\"SortNumber\":1}]}";
    DevServerClient::Answer answer = client().get("Post.Publish", {{"userId", std::to_string(kClass11Teacher)},
                                                                   {"postType", "1"},
                                                                   {"feedBackType", "2"},
                                                                   {"title", "原样目标"},
                                                                   {"content", "内容"},
                                                                   {"strJson", json}});
    ASSERT_TRUE(answer.succeeded()) << answer.body;
    std::int64_t post = postId(kClass11Parent, "原样目标");
    DevServerClient::Answer options = client().get("Post.BoolTypeItem", {{"postID", std::to_string(post)}});
    ASSERT_EQ(options.listSize(), 2u);
    EXPECT_EQ(options.json.text("/List/0/O_Content"), "是\t的");
    EXPECT_EQ(options.json.keys("/List/0"),
              (std::vector<std::string>{"O_PostID", "O_Content", "CreateOn", "PostBoolOptionID"}));
}
