// The application store: exact tables (checked with the sqlite3 command
// line), the T_Post migration, per-user rows, growing pages, last-update
// dates and unread counters.
#include "storage/SqliteHelper.h"

#include "storage/SqlResultSet.h"

#include "model/post/PostListResponse.h"
#include "model/post/PushMessageGetUserPushInfoResponse.h"

#include "support/LogCapture.h"
#include "support/QueryPlans.h"
#include "support/TestHome.h"

#include "foundation/DateFormat.h"
#include "foundation/FileUtil.h"
#include "foundation/Paths.h"
#include "foundation/Runtime.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>

using namespace tov;
using tov::testing::LogCapture;

// The store works on the API's own records, found by their class names.
namespace {

// Output of the sqlite3 command line for one statement on the store file.
std::string sqliteCli(const std::string& file, const std::string& sql)
{
    std::string command = "sqlite3 '" + file + "' \"" + sql + "\"";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[512];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get()))
        out += buffer;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

fd::Ref<PushMessageGetUserPushInfoResponseList> attence(int id, int userId, const char* dateTime)
{
    auto r = fd::make<PushMessageGetUserPushInfoResponseList>();
    r->PushMessageId = fd::Value(id);
    r->P_UserId = fd::Value(userId);
    r->P_DateTime = fd::Value(dateTime);
    r->P_Time = fd::Value(1530);
    r->P_IsPush = true;
    r->P_CardNo = fd::Value("card-7");
    r->CreateOn = fd::Value(dateTime);
    return r;
}

constexpr const char* kCreateAttence =
    "CREATE TABLE T_Attence (id integer primary key,P_DateTime text,P_Time text,P_PushDate text,P_PushMessage "
    "text,P_IsPush integer,P_IntSchoolId integer,P_IsPushSucess integer,P_TovUserId integer,P_Date "
    "integer,P_UserId integer,P_CardNo text,P_OrgMessage text,CreateOn text,PushMessageId integer)";
constexpr const char* kCreatePost =
    "CREATE TABLE T_Post (id integer primary key,P_Author text,P_SendDesc text,P_SendState integer,P_FaceUrl "
    "text,P_FeedBackType integer,rowid integer,PostID integer,DateModified text,P_IsDeleted integer,CreateOn "
    "text,P_Title text,P_Type integer,P_UserID integer,UO_UserID integer,P_PostContent text,UO_OrganizationID "
    "integer,U_CName text,P_Sort integer,P_ToOrganIDStr text,Add_Date text,L_UserID text)";

fd::Ref<PostListResponseList> post(int postId)
{
    auto r = fd::make<PostListResponseList>();
    r->PostID = fd::Value(postId);
    r->P_Title = fd::Value("title " + std::to_string(postId));
    r->P_IsDeleted = true;
    r->rowid = fd::Value(900 + postId);
    return r;
}

class Store : public ::testing::Test {
protected:
    void SetUp() override
    {
        SqliteHelper::setCurrentUserIdSource([this] { return userId_; });
        SqliteHelper::creatDatabase();
    }
    void TearDown() override
    {
        SqliteHelper::database()->close();
        SqliteHelper::setCurrentUserIdSource(nullptr);
    }

    std::string file() const { return SqliteHelper::databaseFilePath(); }
    std::string today() const { return fd::formatDate(fd::Date::now(), "yyyy-MM-dd"); }

    tov::testing::TestHome home_;
    fd::Value userId_ = fd::Value(7);
};

} // namespace

TEST_F(Store, TablesAreCreatedWithTheExactStatements)
{
    EXPECT_EQ(file(), (home_.path() / "Documents" / "tov.sqlite").string());
    LogCapture log;
    SqliteHelper::creatAttenceTable();
    SqliteHelper::creatAnnouncementTable();
    SqliteHelper::creatUnreadMessageTable();
    EXPECT_TRUE(log.has("创建完成"));
    SqliteHelper::database()->close();

    struct Case {
        const char* table;
        const char* sql;
    };
    const Case cases[] = {
        {"T_Attence", kCreateAttence},
        {"T_Post", kCreatePost},
        {"T_UnreadMessage",
         "CREATE TABLE T_UnreadMessage (id integer primary key,userid integer,Counts integer,M_Type integer)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sqliteCli(file(), std::string("select sql from sqlite_master where name='") + c.table + "'"),
                  c.sql);
}

TEST_F(Store, DateGettersAnswerTodayWithoutATableOrRows)
{
    EXPECT_EQ(SqliteHelper::getLastAttenceUpdate(), today());
    EXPECT_EQ(SqliteHelper::getLastAnnouncementUpdate(), today());
    EXPECT_FALSE(SqliteHelper::database()->tableExists("T_Attence"));
    EXPECT_TRUE(fd::fileExists(file()));

    SqliteHelper::creatAttenceTable();
    EXPECT_EQ(SqliteHelper::getLastAttenceUpdate(), today());
    EXPECT_FALSE(SqliteHelper::deleteAnnoucementByPostId(fd::Value(1)));
    EXPECT_FALSE(SqliteHelper::deleteAllAnnouncement());
}

TEST_F(Store, AttendanceRecordsAreKeptOncePerUserNewestFirst)
{
    EXPECT_TRUE(SqliteHelper::insertAttence(*attence(1, 7, "2015-03-01 08:00:00")));
    EXPECT_FALSE(SqliteHelper::insertAttence(*attence(1, 7, "2015-03-01 08:00:00")));
    EXPECT_TRUE(SqliteHelper::insertAttence(*attence(1, 8, "2015-03-01 09:00:00")));
    EXPECT_TRUE(SqliteHelper::insertAttence(*attence(2, 7, "2015-03-02 07:30:00")));
    EXPECT_TRUE(SqliteHelper::insertAttence(*attence(3, 7, "2015-02-27 07:30:00")));

    auto page = SqliteHelper::getAllAttenceByPage(1, 2);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->size(), 2u);
    auto first = std::dynamic_pointer_cast<PushMessageGetUserPushInfoResponseList>((*page)[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->PushMessageId, fd::Value(std::int64_t{2}));
    // The text column keeps the number as text; the flag reads back as a boolean.
    EXPECT_EQ(first->P_Time, fd::Value("1530"));
    EXPECT_TRUE(first->P_IsPush);
    EXPECT_FALSE(first->P_IsPushSucess);
    EXPECT_EQ(first->P_CardNo, fd::Value("card-7"));
    // A field that was nil comes back as the null object.
    EXPECT_TRUE(first->P_OrgMessage.isNull());

    EXPECT_EQ(SqliteHelper::getAllAttenceByPage(2, 2)->size(), 3u);
    EXPECT_EQ(SqliteHelper::getAllAttence()->size(), 3u);
    EXPECT_EQ(SqliteHelper::getLastAttenceUpdate(), "2015-03-02");

    userId_ = fd::Value(8);
    EXPECT_EQ(SqliteHelper::getAllAttence()->size(), 1u);
    userId_ = fd::Value("7 or 1=1");
    EXPECT_TRUE(SqliteHelper::getAllAttenceByPage(1, 10)->empty());
    userId_ = fd::Value();
    EXPECT_TRUE(SqliteHelper::getAllAttenceByPage(1, 10)->empty());
    EXPECT_EQ(SqliteHelper::getLastAttenceUpdate(), today());

    EXPECT_TRUE(SqliteHelper::deleteAllAttence());
    userId_ = fd::Value(8);
    EXPECT_TRUE(SqliteHelper::getAllAttence()->empty());
}

TEST_F(Store, AttendanceDatesInAnotherPatternGiveToday)
{
    auto r = attence(1, 7, "2015-03-01 08:00:00");
    r->CreateOn = fd::Value("01/03/2015");
    EXPECT_TRUE(SqliteHelper::insertAttence(*r));
    EXPECT_EQ(SqliteHelper::getLastAttenceUpdate(), today());
}

TEST_F(Store, AnnouncementsBelongToTheUserWhoStoredThem)
{
    for (int id = 1; id <= 25; ++id)
        ASSERT_TRUE(SqliteHelper::insertAnnoucement(*post(id)));
    EXPECT_FALSE(SqliteHelper::insertAnnoucement(*post(3)));

    auto page2 = SqliteHelper::getAnnouncement(2, 10);
    ASSERT_TRUE(page2);
    ASSERT_EQ(page2->size(), 20u);
    auto top = std::dynamic_pointer_cast<PostListResponseList>(page2->front());
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->PostID, fd::Value(std::int64_t{25}));
    EXPECT_EQ(top->rowid, fd::Value(std::int64_t{925}));
    EXPECT_EQ(top->P_Title, fd::Value("title 25"));
    EXPECT_TRUE(top->P_IsDeleted);
    EXPECT_FALSE(top->P_SendState);
    EXPECT_TRUE(top->P_Author.isNull());
    EXPECT_EQ(std::dynamic_pointer_cast<PostListResponseList>(page2->back())->PostID, fd::Value(std::int64_t{6}));
    EXPECT_EQ(SqliteHelper::getLastAnnouncementUpdate(), today());
    EXPECT_EQ(sqliteCli(file(), "select distinct L_UserID from T_Post"), "7");

    userId_ = fd::Value(8);
    EXPECT_TRUE(SqliteHelper::getAllAnnouncement()->empty());
    EXPECT_TRUE(SqliteHelper::insertAnnoucement(*post(3)));
    EXPECT_EQ(SqliteHelper::getAllAnnouncement()->size(), 1u);

    // Deleting closes the connection; the next call opens it again.
    EXPECT_TRUE(SqliteHelper::deleteAnnoucementByPostId(fd::Value(3)));
    EXPECT_FALSE(SqliteHelper::database()->isOpen());
    EXPECT_TRUE(SqliteHelper::getAllAnnouncement()->empty());
    userId_ = fd::Value(7);
    EXPECT_EQ(SqliteHelper::getAllAnnouncement()->size(), 25u);

    EXPECT_TRUE(SqliteHelper::deleteAllAnnouncement());
    EXPECT_TRUE(SqliteHelper::getAllAnnouncement()->empty());
}

TEST_F(Store, AStoredAnnouncementFollowsTheServersNewerCopy)
{
    ASSERT_TRUE(SqliteHelper::insertAnnoucement(*post(3)));
    sqliteCli(file(), "UPDATE T_Post SET Add_Date = '2015-03-01 08:00:00'");
    userId_ = fd::Value(8);
    ASSERT_TRUE(SqliteHelper::insertAnnoucement(*post(3)));
    userId_ = fd::Value(7);

    auto changed = post(3);
    changed->P_Title = fd::Value("changed");
    EXPECT_FALSE(SqliteHelper::insertAnnoucement(*changed)) << "one row per PostID";
    EXPECT_TRUE(SqliteHelper::updateAnnoucement(*changed));
    auto stored = SqliteHelper::getAllAnnouncement();
    ASSERT_TRUE(stored && stored->size() == 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<PostListResponseList>(stored->front())->P_Title, fd::Value("changed"));
    EXPECT_EQ(SqliteHelper::getLastAnnouncementUpdate(), "2015-03-01") << "the time it was first stored stays";
    EXPECT_EQ(sqliteCli(file(), "select P_Title from T_Post where L_UserID = '8'"), "title 3") << "another user's copy";
    EXPECT_FALSE(SqliteHelper::updateAnnoucement(*post(4))) << "nothing stored under that PostID";
}

TEST_F(Store, AnOldPostTableGainsTheUserColumn)
{
    ASSERT_TRUE(fd::createDirectories(fd::documentsDirectory()).ok());
    sqliteCli(file(), "CREATE TABLE T_Post (id integer primary key,P_Author text,P_SendDesc text,P_SendState "
                      "integer,P_FaceUrl text,P_FeedBackType integer,rowid integer,PostID integer,DateModified "
                      "text,P_IsDeleted integer,CreateOn text,P_Title text,P_Type integer,P_UserID integer,UO_UserID "
                      "integer,P_PostContent text,UO_OrganizationID integer,U_CName text,P_Sort integer,"
                      "P_ToOrganIDStr text,Add_Date text); INSERT INTO T_Post (PostID, P_Title) VALUES (1, 'old')");
    ASSERT_EQ(sqliteCli(file(), "select count(*) from T_Post"), "1");

    LogCapture log;
    auto listed = SqliteHelper::getAnnouncement(1, 10);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
    EXPECT_TRUE(log.has("修改完成"));
    EXPECT_TRUE(SqliteHelper::database()->columnExists("l_userid", "T_Post"));
    EXPECT_EQ(sqliteCli(file(), "select quote(L_UserID) from T_Post where PostID = 1"), "NULL");

    // The migration runs once; stored rows work as before.
    log.clear();
    EXPECT_TRUE(SqliteHelper::insertAnnoucement(*post(2)));
    EXPECT_FALSE(log.has("修改完成"));
    EXPECT_EQ(SqliteHelper::getAllAnnouncement()->size(), 1u);
    // The list's index follows the column it needs.
    EXPECT_EQ(tov::testing::indexesOf(file(), "T_Post"), std::vector<std::string>{"T_Post_UserPost"});
}

TEST_F(Store, AStoreOfAnEarlierVersionGainsItsIndexesAndListsAsBefore)
{
    // The tables as earlier versions left them: no indexes; rows of two
    // users, some of one time and some without a PostID (ties).
    ASSERT_TRUE(fd::createDirectories(fd::documentsDirectory()).ok());
    sqliteCli(file(), std::string(kCreateAttence) + ";" + kCreatePost + ";" +
                          "INSERT INTO T_Attence (P_DateTime, P_UserId, PushMessageId, CreateOn) VALUES"
                          " ('2015-03-01 08:00:00', 7, 1, '2015-03-01 08:00:00'),"
                          " ('2015-03-02 08:00:00', 7, 2, '2015-03-02 08:00:00'),"
                          " ('2015-03-01 08:00:00', 7, 3, '2015-03-01 08:00:00'),"
                          " ('2015-03-03 08:00:00', 8, 4, '2015-03-03 08:00:00'),"
                          " ('2015-03-01 08:00:00', 7, 5, '2015-03-01 08:00:00'),"
                          " (NULL, 7, 6, NULL);"
                          "INSERT INTO T_Post (PostID, P_Title, L_UserID, Add_Date) VALUES"
                          " (20, 'a', '7', '2015-03-01 08:00:00'), (NULL, 'b', '7', '2015-03-01 08:00:00'),"
                          " (30, 'c', '8', '2015-03-01 08:00:00'), (10, 'd', '7', '2015-03-04 08:00:00'),"
                          " (NULL, 'e', '7', '2015-03-01 08:00:00'), (25, 'f', '7', '2015-03-01 08:00:00')");
    // What the lists gave before, by a sorted scan of the table.
    const std::string attendance =
        sqliteCli(file(), "select group_concat(PushMessageId) from (select PushMessageId from T_Attence where "
                          "P_UserId = 7 order by P_DateTime desc)");
    const std::string posts = sqliteCli(
        file(),
        "select group_concat(P_Title, '') from (select P_Title from T_Post where L_UserID = '7' order by PostID Desc)");
    const std::string stored = sqliteCli(file(), "select group_concat(P_Title, '') from T_Post where L_UserID = '7'");
    ASSERT_EQ(attendance, "2,1,3,5,6");
    ASSERT_EQ(posts, "fadbe");
    ASSERT_EQ(stored, "abdef");

    const auto joined = [](const std::optional<SqliteHelper::Records>& records, const char* field,
                           const char* separator) {
        std::string text;
        for (const auto& record : records.value_or(SqliteHelper::Records{}))
            text += (text.empty() ? "" : separator) +
                    record->objectClass()->findProperty(field)->get(*record).stringValue();
        return text;
    };
    EXPECT_EQ(joined(SqliteHelper::getAllAttenceByPage(1, 10), "PushMessageId", ","), attendance);
    EXPECT_EQ(joined(SqliteHelper::getAllAttence(), "PushMessageId", ","), attendance);
    EXPECT_EQ(joined(SqliteHelper::getAllAttenceByPage(1, 3), "PushMessageId", ","), "2,1,3");
    EXPECT_EQ(joined(SqliteHelper::getAnnouncement(1, 10), "P_Title", ""), posts);
    EXPECT_EQ(joined(SqliteHelper::getAnnouncement(1, 4), "P_Title", ""), "fadb");
    EXPECT_EQ(joined(SqliteHelper::getAllAnnouncement(), "P_Title", ""), stored);
    EXPECT_EQ(SqliteHelper::getLastAttenceUpdate(), "2015-03-02");
    EXPECT_EQ(SqliteHelper::getLastAnnouncementUpdate(), "2015-03-04");

    EXPECT_EQ(tov::testing::indexesOf(file(), "T_Attence"),
              (std::vector<std::string>{"T_Attence_UserDateTime", "T_Attence_UserMessage"}));
    EXPECT_EQ(tov::testing::indexesOf(file(), "T_Post"), std::vector<std::string>{"T_Post_UserPost"});
    // The same orders through the indexes, ties included.
    EXPECT_EQ(sqliteCli(file(), "select group_concat(PushMessageId) from (select PushMessageId from T_Attence where "
                                "P_UserId = 7 order by P_DateTime desc)"),
              attendance);
    EXPECT_EQ(sqliteCli(file(), "select group_concat(P_Title, '') from (select P_Title from T_Post where L_UserID = "
                                "'7' order by PostID Desc)"),
              posts);
}

TEST_F(Store, TheListsAndDuplicateChecksFindTheirRowsThroughIndexes)
{
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(SqliteHelper::insertAttence(*attence(i, 7, "2015-03-01 08:00:00")));
        ASSERT_TRUE(SqliteHelper::insertAnnoucement(*post(i)));
    }
    std::vector<std::string> statements;
    {
        tov::testing::StatementLog log(SqliteHelper::database()->sqliteHandle());
        EXPECT_TRUE(SqliteHelper::insertAttence(*attence(6, 7, "2015-03-02 08:00:00")));
        EXPECT_FALSE(SqliteHelper::insertAttence(*attence(6, 7, "2015-03-02 08:00:00")));
        EXPECT_EQ(SqliteHelper::getAllAttenceByPage(1, 3)->size(), 3u);
        EXPECT_EQ(SqliteHelper::getAllAttence()->size(), 6u);
        EXPECT_EQ(SqliteHelper::getLastAttenceUpdate(), "2015-03-02");
        EXPECT_TRUE(SqliteHelper::insertAnnoucement(*post(6)));
        EXPECT_FALSE(SqliteHelper::insertAnnoucement(*post(6)));
        EXPECT_TRUE(SqliteHelper::updateAnnoucement(*post(6)));
        EXPECT_EQ(SqliteHelper::getAnnouncement(1, 3)->size(), 3u);
        EXPECT_EQ(SqliteHelper::getAllAnnouncement()->size(), 6u);
        EXPECT_EQ(SqliteHelper::getLastAnnouncementUpdate(), today());
        statements = log.statements();
    }
    int pages = 0;
    for (const std::string& sql : statements) {
        std::string lowered;
        for (char c : sql)
            lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool reads =
            lowered.starts_with("select") || lowered.starts_with("update") || lowered.starts_with("delete");
        if (!reads || (lowered.find("t_attence") == std::string::npos && lowered.find("t_post") == std::string::npos))
            continue;
        const std::vector<std::string> plan = tov::testing::queryPlan(file(), sql);
        EXPECT_TRUE(tov::testing::scansOf(plan, "T_Attence").empty() && tov::testing::scansOf(plan, "T_Post").empty())
            << sql << "\n"
            << ::testing::PrintToString(plan);
        if (lowered.find(" limit ") == std::string::npos)
            continue;
        ++pages;
        EXPECT_FALSE(tov::testing::sortsInATempTree(plan)) << sql << "\n" << ::testing::PrintToString(plan);
    }
    EXPECT_EQ(pages, 2) << "the attendance and announcement pages";
}

TEST_F(Store, UnreadCountersAddUpAndReset)
{
    const fd::Value user(7);
    const fd::Value type(1);
    EXPECT_EQ(SqliteHelper::getUnreadMessageCounts(user, type), 0);
    EXPECT_TRUE(SqliteHelper::UpdateUnreadMessage(user, fd::Value(3), type));
    EXPECT_TRUE(SqliteHelper::UpdateUnreadMessage(user, fd::Value(2), type));
    EXPECT_EQ(SqliteHelper::getUnreadMessageCounts(user, type), 5);
    EXPECT_EQ(SqliteHelper::getUnreadMessageCounts(user, fd::Value(2)), 0);
    EXPECT_EQ(SqliteHelper::getUnreadMessageCounts(fd::Value(8), type), 0);
    EXPECT_TRUE(SqliteHelper::ResetUnreadMessage(user, type));
    EXPECT_EQ(SqliteHelper::getUnreadMessageCounts(user, type), 0);
    EXPECT_TRUE(SqliteHelper::ResetUnreadMessage(fd::Value(9), fd::Value(7)));
    EXPECT_EQ(sqliteCli(file(), "select Counts from T_UnreadMessage where userid = 9 and M_Type = 7"), "0");
    EXPECT_EQ(sqliteCli(file(), "select count(*) from T_UnreadMessage"), "2");
}

TEST_F(Store, AStoreThatCannotOpenAnswersItsFailureValues)
{
    // A folder where the file should be cannot be opened as a database.
    ASSERT_TRUE(fd::createDirectories(std::filesystem::path(file()) / "blocked").ok());
    SqliteHelper::creatDatabase();
    LogCapture log;
    EXPECT_FALSE(SqliteHelper::insertAttence(*attence(1, 7, "2015-03-01 08:00:00")));
    EXPECT_FALSE(SqliteHelper::getAllAttenceByPage(1, 10));
    EXPECT_FALSE(SqliteHelper::getAnnouncement(1, 10));
    EXPECT_EQ(SqliteHelper::getUnreadMessageCounts(fd::Value(7), fd::Value(1)), 0);
    EXPECT_FALSE(SqliteHelper::UpdateUnreadMessage(fd::Value(7), fd::Value(1), fd::Value(1)));
    EXPECT_EQ(SqliteHelper::getLastAttenceUpdate(), today());
    EXPECT_EQ(SqliteHelper::getLastAnnouncementUpdate(), today());
    EXPECT_TRUE(log.has("数据库打开失败"));
}
