// The space feed end to end: an article with pictures shows in its author's
// list and in the friends' list of the author's friends only; likes,
// comments, deletion, the school's switch and the unread counts follow.
#include "devserver/Database.h"
#include "tools/devserver/SharedDevServer.h"

#include <gtest/gtest.h>

using namespace tov;
using namespace tov::testing;

namespace {

// 2003's friends are 1004 and 3001; 2001 is not one of them.
constexpr std::int64_t kAuthor = 2003;
constexpr std::int64_t kFriend = 1004;
constexpr std::int64_t kOtherFriend = 3001;
constexpr std::int64_t kStranger = 2001;

// The tests compare these lists with keys() as vectors, so a change in the order of a reply's keys
// fails just as a missing key does.
const std::vector<std::string> kOwnArticleKeys = {"LikeCount", "ArticleID", "ComentCount", "A_Content",
                                                  "CreateOn",  "A_UserID",  "Attachments", "DateModified"};
const std::vector<std::string> kFriendArticleKeys = {"LikeCount", "ArticleID",   "ComentCount", "A_Content", "CreateOn",
                                                     "A_UserID",  "Attachments", "User",        "DateModified"};
const std::vector<std::string> kArticleAttachmentKeys = {"A_FileSize", "A_AttachmentName", "A_Height",     "CreateOn",
                                                  "A_DetailID", "A_Isimage",        "A_Filetype",   "A_Width",
                                                  "A_UserID",   "A_Filename",       "AttachmentID", "A_TypeID"};
// The User of an article in the friends' list. A comment's User has these keys without U_Password,
// so the comment test derives its list from this one.
const std::vector<std::string> kAuthorKeys = {"U_IsActivated", "U_EName",   "UserID",   "U_NickName", "U_LoginName",
                                              "U_RelationName", "U_Ext3",   "U_Type",   "DateModified", "U_Status",
                                              "CreateOn",      "U_Avatar",  "U_EID",    "U_Email",    "U_Password",
                                              "U_CName",       "U_IsDelete", "U_MobileNo"};
const std::vector<std::string> kCommentKeys = {"A_ToUserID", "A_FromUserID", "A_Content", "CreateOn",
                                               "A_ArticleID", "User",        "ArticleCommentID"};

// Articles are found again by their text, which at() compares whole. A new test therefore needs a
// text no other test publishes, or it may pick up the wrong article.
class SpaceFlow : public SharedDevServer {
protected:
    DevServerClient::Answer send(std::int64_t author, const std::string& content,
                                 const std::vector<CallFile>& files = {}) const
    {
        return client().post("Space.Send", {{"userId", std::to_string(author)}, {"content", content}}, files);
    }

    // Reads the first page only. An article pushed beyond the first 50 would look absent, which
    // matters to the tests that expect absence.
    DevServerClient::Answer page(const std::string& method, std::int64_t user) const
    {
        return client().get(method, {{"userId", std::to_string(user)}, {"pageNo", "1"}, {"pageSize", "50"}});
    }

    // The JSON pointer of the article with that text in a list reply, or "".
    static std::string at(const DevServerClient::Answer& answer, const std::string& content)
    {
        // The first match wins. For a match in the second entry the result is "/List/1", ready to
        // have a member name such as "/A_UserID" added.
        for (std::size_t i = 0; i < answer.listSize(); ++i) {
            std::string pointer = "/List/" + std::to_string(i);
            if (answer.json.text(pointer + "/A_Content") == content)
                return pointer;
        }
        return "";
    }

    // Searches kAuthor's own list, so it finds that user's articles only. If the text is not
    // there, the lookup falls on "/ArticleID" at the top of the reply, and 0 comes back when no
    // number is there.
    std::int64_t articleId(const std::string& content) const
    {
        DevServerClient::Answer own = page("Space.List", kAuthor);
        return own.json.number(at(own, content) + "/ArticleID").value_or(0);
    }

    DevServerClient::Answer like(std::int64_t user, std::int64_t article) const
    {
        return client().get("Space.Zan", {{"userId", std::to_string(user)}, {"articleID", std::to_string(article)}});
    }

};


} // namespace

TEST_F(SpaceFlow, AnArticleShowsToItsAuthorAndTheAuthorsFriendsOnly)
{
    std::string picture = pictureBytes(800, 600, "kite");
    ASSERT_TRUE(send(kAuthor, "放风筝啦", {{"image_0", "kite.jpg", picture}}).succeeded());

    DevServerClient::Answer own = page("Space.List", kAuthor);
    std::string mine = at(own, "放风筝啦");
    // Must stop here on failure: with an empty pointer the checks below would read members at the
    // top of the reply instead of the article's.
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(own.json.keys(mine), kOwnArticleKeys);
    // number() gives an optional, so a missing member compares unequal and fails as a wrong value
    // would.
    EXPECT_EQ(own.json.number(mine + "/A_UserID"), kAuthor);
    ASSERT_EQ(own.json.count(mine + "/Attachments"), 1u);
    EXPECT_EQ(own.json.keys(mine + "/Attachments/0"), kArticleAttachmentKeys);
    EXPECT_EQ(own.json.flag(mine + "/Attachments/0/A_Isimage"), true);
    EXPECT_EQ(own.json.number(mine + "/Attachments/0/A_Width"), 800);
    std::string small = *own.json.text(mine + "/Attachments/0/A_Filename");
    // The list names the small form of the picture. Both it and the large form return the uploaded
    // bytes unchanged, so nothing is scaled.
    EXPECT_EQ(client().fetch(small).body, picture);
    // Both endings are six characters long. If the name held no "_small", find() would return npos
    // and replace() would throw.
    small.replace(small.find("_small"), 6, "_large");
    EXPECT_EQ(client().fetch(small).body, picture);

    for (std::int64_t reader : {kFriend, kOtherFriend}) {
        DevServerClient::Answer friends = page("Space.FriendPostList", reader);
        std::string theirs = at(friends, "放风筝啦");
        ASSERT_FALSE(theirs.empty()) << reader;
        EXPECT_EQ(friends.json.keys(theirs), kFriendArticleKeys);
        EXPECT_EQ(friends.json.keys(theirs + "/User"), kAuthorKeys);
        EXPECT_EQ(friends.json.number(theirs + "/User/UserID"), kAuthor);
        EXPECT_EQ(friends.json.text(theirs + "/User/U_Password"), "") << "no one else's password";
    }
    EXPECT_TRUE(at(page("Space.FriendPostList", kStranger), "放风筝啦").empty());
    EXPECT_TRUE(at(page("Space.List", kFriend), "放风筝啦").empty());
}

TEST_F(SpaceFlow, LikesAndCommentsCountOnTheArticle)
{
    ASSERT_TRUE(send(kAuthor, "周末去爬山").succeeded());
    std::int64_t article = articleId("周末去爬山");
    ASSERT_NE(article, 0);

    EXPECT_TRUE(like(kFriend, article).succeeded());
    // refused() is expected where a rule says no, as for a second like or a blank comment. The
    // deletion test expects rejected() instead, where the article is gone.
    EXPECT_TRUE(like(kFriend, article).refused()) << "one like per user";
    EXPECT_TRUE(like(kStranger, article).succeeded());

    auto comment = [&](std::int64_t user, const std::string& text) {
        return client().get("Space.CommentAdd",
                            {{"userId", std::to_string(user)}, {"articleID", std::to_string(article)}, {"conent", text}});
    };
    // This comment has to come first, because the one-entry page read below is expected to hold
    // the older of the two.
    EXPECT_TRUE(comment(kOtherFriend, "爸爸加油").succeeded());
    EXPECT_TRUE(comment(kFriend, "注意安全").succeeded());
    EXPECT_TRUE(comment(kFriend, "   ").refused());

    DevServerClient::Answer got = client().get("Space.Get", {{"articleID", std::to_string(article)}});
    ASSERT_TRUE(got.succeeded()) << got.body;
    // One like each from kFriend and kStranger; the repeated like added nothing. The comment count
    // likewise leaves out the blank one.
    EXPECT_EQ(got.json.number("/Obj/LikeCount"), 2);
    EXPECT_EQ(got.json.number("/Obj/ComentCount"), 2);

    DevServerClient::Answer comments = client().get(
        "Space.CommentList", {{"articleID", std::to_string(article)}, {"pageNo", "1"}, {"pageSize", "1"}});
    ASSERT_EQ(comments.listSize(), 1u);
    EXPECT_EQ(comments.json.flag("/Property/IsNext"), true);
    EXPECT_EQ(comments.json.number("/Property/TotalSize"), 2);
    EXPECT_EQ(comments.json.keys("/List/0"), kCommentKeys);
    EXPECT_EQ(comments.json.text("/List/0/A_Content"), "爸爸加油");
    EXPECT_EQ(comments.json.number("/List/0/A_FromUserID"), kOtherFriend);
    // The call that added the comment named no receiver; the server fills in the article's author.
    EXPECT_EQ(comments.json.number("/List/0/A_ToUserID"), kAuthor);
    EXPECT_EQ(comments.json.text("/List/0/User/U_NickName"), "乐乐");
    // Here the password key is gone altogether, not blank as in the friends' list. The erase needs
    // U_Password to be in kAuthorKeys, since erasing end() is undefined.
    std::vector<std::string> writerKeys = kAuthorKeys;
    writerKeys.erase(std::find(writerKeys.begin(), writerKeys.end(), "U_Password"));
    EXPECT_EQ(comments.json.keys("/List/0/User"), writerKeys);
}

TEST_F(SpaceFlow, UnreadCountsFollowArticlesAndComments)
{
    // Each poll returns a datetime that the next poll hands back, so the second one counts only
    // what came in between. Both baselines must be taken before the article is sent.
    DevServerClient::Poll friendBefore = client().poll(kFriend, serverTimeAgo(60));
    DevServerClient::Poll strangerBefore = client().poll(kStranger, serverTimeAgo(60));
    ASSERT_TRUE(send(kAuthor, "新的说说").succeeded());
    DevServerClient::Poll friendAfter = client().poll(kFriend, friendBefore.datetime);
    // Comparing the whole map also proves that no other count is reported. An article and a
    // comment are both counted under 7.
    EXPECT_EQ(friendAfter.counts, (std::map<std::int64_t, std::int64_t>{{7, 1}}));
    EXPECT_TRUE(client().poll(kStranger, strangerBefore.datetime).counts.empty());

    DevServerClient::Poll authorBefore = client().poll(kAuthor, serverTimeAgo(1));
    ASSERT_TRUE(client()
                    .get("Space.CommentAdd", {{"userId", std::to_string(kFriend)},
                                              {"articleID", std::to_string(articleId("新的说说"))},
                                              {"conent", "好"}})
                    .succeeded());
    EXPECT_EQ(client().poll(kAuthor, authorBefore.datetime).counts, (std::map<std::int64_t, std::int64_t>{{7, 1}}));
    // Starts from friendAfter's datetime; from friendBefore's the article would be counted again.
    EXPECT_TRUE(client().poll(kFriend, friendAfter.datetime).counts.empty()) << "not for the comment's writer";
}

TEST_F(SpaceFlow, ADeletedArticleLeavesEveryList)
{
    ASSERT_TRUE(send(kAuthor, "要删除的说说").succeeded());
    std::int64_t article = articleId("要删除的说说");
    ASSERT_NE(article, 0);
    EXPECT_TRUE(client().get("Space.Del", {{"atrileId", std::to_string(article)}}).succeeded());
    EXPECT_TRUE(at(page("Space.List", kAuthor), "要删除的说说").empty());
    EXPECT_TRUE(at(page("Space.FriendPostList", kFriend), "要删除的说说").empty());
    EXPECT_TRUE(like(kFriend, article).rejected());
    EXPECT_TRUE(client().get("Space.Del", {{"atrileId", std::to_string(article)}}).rejected());
    EXPECT_TRUE(client().get("Space.Get", {{"articleID", std::to_string(article)}}).rejected());
}

TEST_F(SpaceFlow, TheSchoolsSwitchDecidesWhetherUsersMayPublish)
{
    // Writes to the server's database file through a connection of its own, which closes when the
    // lambda returns. The update has no WHERE, so it covers every row. A failed ASSERT in here
    // leaves the lambda only; the test itself runs on.
    auto setSwitch = [&](int value) {
        fd::ErrorOr<std::unique_ptr<devserver::Database>> db = devserver::Database::open(server().dbPath());
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE((*db)->run("UPDATE school_configs SET can_publish = ?", value).ok());
    };
    setSwitch(0);
    // Only the replies are gathered while the switch is off. It goes back on before the checks,
    // and the last send needs it on.
    DevServerClient::Answer refused = send(kAuthor, "不允许发表");
    DevServerClient::Answer config = client().get("ConfigApi.GetSchoolConf", {{"userId", std::to_string(kAuthor)}});
    setSwitch(1);
    EXPECT_TRUE(refused.refused()) << refused.body;
    EXPECT_EQ(config.json.flag("/Obj/C_CanPunlish"), false);
    EXPECT_TRUE(at(page("Space.List", kAuthor), "不允许发表").empty());
    EXPECT_TRUE(send(kAuthor, "允许发表").succeeded());
}

TEST_F(SpaceFlow, TheSeededFeedHasLikesCommentsAndPictures)
{
    DevServerClient::Answer friends = page("Space.FriendPostList", 2002);
    std::string kite = at(friends, "周末带孩子去公园放风筝，玩得很开心！");
    ASSERT_FALSE(kite.empty());
    // These counts come from the seeded data and hold as long as no test likes or comments on this
    // article. The other tests act on articles they publish themselves.
    EXPECT_EQ(friends.json.number(kite + "/LikeCount"), 2);
    EXPECT_EQ(friends.json.number(kite + "/ComentCount"), 2);
    EXPECT_EQ(friends.json.count(kite + "/Attachments"), 1u);
    EXPECT_EQ(client().fetch(*friends.json.text(kite + "/Attachments/0/A_Filename")).status, 200);
}
