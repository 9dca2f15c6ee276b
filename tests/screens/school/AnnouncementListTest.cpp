// The announcement list against the devserver: the stored rows at once, then
// the server's list and withdrawals in either order, load-more, a refused
// refresh, the picture band; and the search results.
#include "screens/school/AnnouncementTestSupport.h"

#include "graphics/Image.h"
#include "http/webimage/WebImageCache.h"
#include "http/webimage/WebImageManager.h"
#include "model/post/PostListResponse.h"
#include "screens/school/AnnoucementDetailViewController.h"
#include "screens/school/AnnouncementListCell.h"
#include "screens/school/AnnouncementListViewController.h"
#include "screens/school/AnnouncementSearchResultViewController.h"
#include "storage/SqliteHelper.h"
#include "ui/RefreshFooterView.h"
#include "ui/RefreshHeaderView.h"
#include "ui/UIViewControllerBase.h"

namespace tov::testing {
namespace {

using ui::testing::Finder;

// The list screen keeps announcements in a local store and shows them from there, and these tests
// check how server replies change what is shown. Rows are put into the store directly or come from
// queued, held or real server replies, and the titles read back from the list's data are compared
// with what should be left. titlesOf() skips rows that are not PostRecord, so only announcements
// are compared. The remaining tests cover row heights, the cached picture and the search, which
// works without the store.
std::vector<std::string> titlesOf(const BaseListViewController& list)
{
    std::vector<std::string> titles;
    for (const auto& row : list.fakeData()) {
        if (auto* post = dynamic_cast<PostRecord*>(row.get()))
            titles.emplace_back(post->P_Title.text());
    }
    return titles;
}

// An exact match on the whole title, so the old copy with its suffix does not count as the current
// one.
bool holds(const std::vector<std::string>& titles, const std::string& title)
{
    return std::find(titles.begin(), titles.end(), title) != titles.end();
}

class AnnouncementList : public AnnouncementScreenTest {
protected:
    fd::Ref<AnnouncementListViewController> openList()
    {
        // Null when the screen cannot be opened or is of another class, which the tests assert on.
        return std::dynamic_pointer_cast<AnnouncementListViewController>(openByName("AnnouncementListViewController"));
    }
};

TEST_F(AnnouncementList, StoredRowsShowAtOnceThenTheServerInEitherOrder)
{
    // The two requests may be answered in either order, so the whole test runs once for each and
    // must end with the same rows.
    enum class First { List, Withdrawals };
    for (First first : {First::List, First::Withdrawals}) {
        SCOPED_TRACE(first == First::List ? "list first" : "withdrawals first");
        signInDirect(kClass11Parent);
        launch();
        SqliteHelper::deleteAllAnnouncement();
        // Stored earlier: an old copy of one announcement, and one withdrawn since.
        fd::Ref<PostRecord> opening = serverPost("开学典礼通知");
        ASSERT_TRUE(opening);
        auto oldCopy = fd::make<PostListResponseList>();
        // The same id under an older title: the server's list must update this row and not add a
        // second one beside it.
        oldCopy->PostID = opening->PostID;
        oldCopy->P_Title = fd::Value("开学典礼通知（旧）");
        ASSERT_TRUE(SqliteHelper::insertAnnoucement(*oldCopy));
        // The demo's withdrawn one is its sixth announcement.
        auto withdrawn = fd::make<PostListResponseList>();
        withdrawn->PostID = fd::Value(opening->PostID.longLongValue() + 5);
        withdrawn->P_Title = fd::Value("临时通知");
        ASSERT_TRUE(SqliteHelper::insertAnnoucement(*withdrawn));
        ASSERT_TRUE(server().reset().ok()) << "forget the calls made above";
        // Neither reply is handled when the screen opens; the server holds the
        // later one until the earlier one has been seen on the screen.
        const bool listFirst = first == First::List;
        const std::string later = listFirst ? "Post.GetDeletePost" : "Post.List";
        // The reply to this request waits at the server, so the effect of the other one can be
        // seen alone.
        holdNext(later);

        // Loaded before the main loop runs again: no reply can have been handled.
        auto list = std::dynamic_pointer_cast<AnnouncementListViewController>(ViewControllerBase::viewControllerForName(
            "AnnouncementListViewController", "AnnouncementListViewController"));
        ASSERT_TRUE(list);
        list->setHidesBottomBarWhenPushed(true);
        firstTab().pushViewController(list, false);
        (void)list->view();
        // Both rows come from the store alone. The withdrawn one has the higher id, by 5, and so
        // stands first.
        EXPECT_EQ(titlesOf(*list), (std::vector<std::string>{"临时通知", "开学典礼通知（旧）"}))
            << "the stored rows, highest PostID first, before any reply";

        // The earlier reply alone re-reads the store.
        ASSERT_TRUE(waitFor([&] {
            auto titles = titlesOf(*list);
            // Each order waits for the sign of its own first reply: the new title when the list
            // comes first, the withdrawn row's disappearance when the withdrawals do.
            return listFirst ? holds(titles, "开学典礼通知") : !holds(titles, "临时通知");
        }));
        // With the list first the withdrawn row must still be there and the old title gone; with
        // the withdrawals first it is the other way round.
        EXPECT_EQ(holds(titlesOf(*list), "临时通知"), listFirst) << "withdrawn only at its reply";
        EXPECT_EQ(holds(titlesOf(*list), "开学典礼通知（旧）"), !listFirst) << "updated only at its reply";
        // A call the server has recorded has had its hold taken: the release reaches it.
        ASSERT_TRUE(waitFor([&] { return calls(later).size() == 1u; }));
        // Lets the held reply through, after which both changes must be visible together.
        ASSERT_TRUE(server().release().ok());
        ASSERT_TRUE(waitFor([&] {
            auto titles = titlesOf(*list);
            return !holds(titles, "临时通知") && holds(titles, "开学典礼通知") && holds(titles, "家长意见征集");
        }));
        EXPECT_EQ(titlesOf(*list), (std::vector<std::string>{"家长意见征集", "亲子运动会报名", "开学典礼通知"}))
            << "the stored copy follows the server's, the withdrawn one is gone";
        // One call of each kind: re-reading the store after a reply must not ask the server again.
        ASSERT_EQ(calls("Post.List").size(), 1u);
        EXPECT_EQ(calls("Post.List")[0].param("pageNo"), "1");
        EXPECT_EQ(calls("Post.List")[0].param("pageSize"), "10");
        EXPECT_EQ(calls("Post.List")[0].param("typeId"), "1");
        ASSERT_EQ(calls("Post.GetDeletePost").size(), 1u);
        // The stored update mark is read here after both replies, and the value sent with the
        // request must equal it.
        EXPECT_EQ(calls("Post.GetDeletePost")[0].param("lastUpdate"), SqliteHelper::getLastAnnouncementUpdate());
        EXPECT_TRUE(waitFor([&] { return !list->header()->isRefreshing(); }));
        quitProgram();
        ASSERT_TRUE(server().reset().ok());
    }
}

TEST_F(AnnouncementList, LoadMoreShowsTheNextWholePageOfTheStore)
{
    signInDirect(kClass11Parent);
    launch();
    std::vector<FixedPost> first, second;
    // Ids run from 9000 down to 8991, and the second page starts at 8000, so with the highest id
    // first the pages follow each other without mixing.
    for (int i = 0; i < 10; ++i)
        first.push_back({9000 - i, "第" + std::to_string(i + 1) + "条"});
    for (int i = 0; i < 3; ++i)
        second.push_back({8000 - i, "第" + std::to_string(i + 11) + "条"});
    queueReply("Post.List", listReply(first, true));
    queueReply("Post.GetDeletePost", emptyListReply());
    auto list = openList();
    ASSERT_TRUE(list);
    // The first reply says that there is more, and the footer used for pulling up must then exist.
    ASSERT_TRUE(waitFor([&] { return list->fakeData().size() == 10u && list->footer(); }));
    waitIdle(*list);
    EXPECT_EQ(titlesOf(*list).front(), "第1条");

    // The second page is queued before the pull, because the drag itself triggers the request.
    queueReply("Post.List", listReply(second, false));
    queueReply("Post.GetDeletePost", emptyListReply());
    // Pulled up past the last row.
    ui::UITableView& table = *list->mainTableView();
    // Scrolls to the very end first, so the drag pulls past the last row and does not merely
    // scroll. The lower limit of 0 covers content shorter than the table.
    table.setContentOffset({0, std::max(0.0, table.contentSize().height - table.bounds().size.height)});
    driver.drain();
    ASSERT_TRUE(driver.drag({160, 450}, {160, 200}, 10).ok());
    // Ten rows from the first page and three from the second make 13, so the new page is added and
    // does not replace the old one.
    ASSERT_TRUE(waitFor([&] { return list->fakeData().size() == 13u; }));
    ASSERT_EQ(calls("Post.List").size(), 2u);
    EXPECT_EQ(calls("Post.List")[1].param("pageNo"), "2");
    EXPECT_EQ(titlesOf(*list)[10], "第11条");
    EXPECT_EQ(titlesOf(*list).back(), "第13条");
    // Pages 1 and 2 are loaded, so the index already names the next page to ask for.
    EXPECT_EQ(list->pageIndex(), 3);
}

TEST_F(AnnouncementList, ARefusedRefreshStopsTheHeaderAndKeepsTheRows)
{
    signInDirect(kClass11Parent);
    launch();
    auto stored = fd::make<PostListResponseList>();
    stored->PostID = fd::Value(77);
    stored->P_Title = fd::Value("已存的通知");
    // Stored directly and not sent by the server, so the row can only survive if the refusal
    // leaves the store alone.
    ASSERT_TRUE(SqliteHelper::insertAnnoucement(*stored));
    // The reply is a well-formed error with a message, and that message is what the user must see.
    queueReply("Post.List", R"({"Error":{"ErrCode":0,"SubCode":3,"ErrMsg":"服务器正忙"}})");
    // The withdrawals succeed but name nothing, so they cannot remove the stored row.
    queueReply("Post.GetDeletePost", emptyListReply());
    auto list = openList();
    ASSERT_TRUE(list);
    ASSERT_TRUE(waitFor([&] { return hudSaid("服务器正忙"); }));
    EXPECT_TRUE(waitFor([&] { return !list->header()->isRefreshing(); })) << "the header stops spinning";
    EXPECT_EQ(titlesOf(*list), std::vector<std::string>{"已存的通知"});
}

TEST_F(AnnouncementList, ThePictureBandComesThroughTheImageCache)
{
    signInDirect(kClass11Parent);
    launch();
    auto list = openList();
    ASSERT_TRUE(list);
    ASSERT_TRUE(waitFor([&] { return holds(titlesOf(*list), "开学典礼通知"); }));
    // Kept in a variable because the row number is the distance between two iterators, which must
    // belong to the same vector.
    const auto titles = titlesOf(*list);
    const int row = static_cast<int>(std::find(titles.begin(), titles.end(), "开学典礼通知") - titles.begin());
    // The table gives a cell only for a row on the screen, so the row is scrolled into view before
    // its cell is asked for.
    list->mainTableView()->scrollToRowAtIndexPath({0, row}, ui::UITableViewScrollPosition::Top, false);
    driver.drain();
    auto cell = std::dynamic_pointer_cast<AnnouncementListCell>(list->mainTableView()->cellForRowAtIndexPath({0, row}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(list->mainTableView()->rectForRowAtIndexPath({0, row}).size.height, 330);
    // The picture arrives after the cell is shown, so the band's size is read only once there is
    // an image.
    ASSERT_TRUE(waitFor([&] { return cell->mainImage().image() != nullptr; }));
    // The demo picture is 120 x 90 pixels: the band is its whole width, 54 rows from the middle.
    EXPECT_EQ(cell->mainImage().image()->bitmap().width(), 120u);
    // Of the 90 rows, 54 are kept, which leaves out (90 - 54) / 2 = 18 at the top and 18 at the
    // bottom.
    EXPECT_EQ(cell->mainImage().image()->bitmap().height(), 54u);
    const std::string url(serverPost("开学典礼通知")->P_FaceUrl.text());
    const auto& manager = WebImageManager::sharedManager();
    // Looks in memory only, under the key the manager itself makes from the address, so a wrong
    // key or a picture never stored fails here.
    EXPECT_TRUE(manager->imageCache()->imageFromMemoryCacheForKey(manager->cacheKeyForURL(url)))
        << "kept for the next row";
}

TEST_F(AnnouncementList, RowHeightsAndTheSenderLink)
{
    signInDirect(kClass11Parent);
    launch();
    // The post with the picture has the higher id and so comes first, which fixes the row numbers
    // used below.
    queueReply("Post.List", listReply({{300, "有图", 1, server().baseUrl() + "/files/demo/demo-9_small.png"},
                                       {200, "无图", 1, "", "<p>短</p>"}},
                                      false));
    queueReply("Post.GetDeletePost", emptyListReply());
    auto list = openList();
    ASSERT_TRUE(list);
    ASSERT_TRUE(waitFor([&] { return list->fakeData().size() == 2u; }));
    ui::UITableView& table = *list->mainTableView();
    EXPECT_EQ(table.rectForRowAtIndexPath({0, 0}).size.height, 330);
    // Without a picture the height is 153 plus the text, so one short line must land between 153
    // and 193.
    const double plain = table.rectForRowAtIndexPath({0, 1}).size.height;
    EXPECT_GT(plain, 153);
    EXPECT_LT(plain, 153 + 40) << "one line of text";
    auto cell = std::dynamic_pointer_cast<AnnouncementListCell>(table.cellForRowAtIndexPath({0, 1}));
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->mainImage().isHidden());
    EXPECT_EQ(cell->btnAuthor().currentTitle(), "发件人:李静");
    EXPECT_EQ(cell->lblTime().text(), "09-03 08:30");
    // The markup of the body is gone and only its text is shown in the row.
    EXPECT_EQ(cell->lblContent().attributedText()->string(), "短");
}

TEST_F(AnnouncementList, SearchAsksWithTheCodeAndOpensTheDetail)
{
    signInDirect(kClass11Parent);
    launch();
    auto search = std::make_shared<AnnouncementSearchResultViewController>();
    // As the messages tab sets it, by name.
    ASSERT_TRUE(fd::Class::named("AnnouncementSearchResultViewController")
                    ->findProperty("keyword")
                    ->set(*search, fd::Value("运动会")));
    search->setHidesBottomBarWhenPushed(true);
    firstTab().pushViewController(search, false);
    ASSERT_TRUE(waitFor([&] { return search->fakeData().size() == 1u; }));
    waitIdle(*search);
    // The method name is spelled this way in the request itself, so the check must use the same
    // spelling.
    ASSERT_EQ(calls("Post.Serarch").size(), 1u);
    EXPECT_EQ(calls("Post.Serarch")[0].param("code"), "运动会");
    EXPECT_EQ(calls("Post.Serarch")[0].param("pageNo"), "1");
    EXPECT_EQ(titlesOf(*search), std::vector<std::string>{"亲子运动会报名"});
    // A result row has this fixed height, unlike the rows of the main list, which grow with the
    // picture and the text.
    EXPECT_EQ(search->mainTableView()->rectForRowAtIndexPath({0, 0}).size.height, 195);
    EXPECT_TRUE(calls("Post.List").empty()) << "the search neither reads nor fills the store";

    // Tapping the sender must leave the same search screen on top; the tap on the title below then
    // opens the detail.
    ASSERT_TRUE(driver.tap(Finder::text("发件人:李静")).ok());
    EXPECT_EQ(top<AnnouncementSearchResultViewController>(), search) << "the sender of a result is no link";
    ASSERT_TRUE(driver.tap(Finder::text("亲子运动会报名")).ok());
    ASSERT_TRUE(waitFor([&] { return top<AnnoucementDetailViewController>() != nullptr; }));
    // The detail must carry the tapped row's record, so its title is compared and not only the
    // kind of screen.
    EXPECT_EQ(top<AnnoucementDetailViewController>()->data()->P_Title, fd::Value("亲子运动会报名"));
}

} // namespace
} // namespace tov::testing
