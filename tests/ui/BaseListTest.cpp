// The paged list screen in a window: its header asks the first page, full
// pages add the footer once, pull-downs and failures, the reply rule, and
// a screen that is freed when released.
#include "support/uikit/UIKitTestSupport.h"

#include "core/hud/HUDRecorder.h"
#include "model/Error.h"
#include "model/post/PostListResponse.h"
#include "ui/BaseListViewController.h"
#include "ui/RefreshFooterView.h"
#include "ui/RefreshHeaderView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"

#include <algorithm>
#include <map>
#include <optional>

namespace tov {
namespace {

using PageRows = std::vector<ListPagingRule::Row>;

// The rows are bare objects without content. Two lists of them are equal when they hold the same
// objects in the same order, which lets a test tell one page from another of the same length.
PageRows pageRows(int count)
{
    PageRows made;
    for (int i = 0; i < count; ++i)
        made.push_back(fd::make<fd::Object>());
    return made;
}

std::pair<int, int> pageAndSize(const ListPagingRule::Request& request)
{
    return {request.page, request.size};
}

class ListScreen : public BaseListViewController {
public:
    void InitTableView() override
    {
        // The table is set up completely before it is handed over as the main table.
        // shared_from_this needs the screen to be owned by a shared pointer already, so a
        // ListScreen has to be made with fd::make and not on the stack.
        auto table = fd::make<ui::UITableView>(view().bounds());
        table->setDataSource(std::dynamic_pointer_cast<ui::UITableViewDataSource>(shared_from_this()));
        table->setDelegate(std::dynamic_pointer_cast<ui::UITableViewDelegate>(shared_from_this()));
        view().addSubview(table);
        setMainTableView(table);
    }
    void GetDataSource() override
    {
        // Each request is recorded whether or not it is answered. With no stored count the request
        // stays open, and the test answers it later through DataSourceCallBackHandle or one of the
        // other callbacks.
        const ListPagingRule::Request asked = pageRequest();
        requests.push_back(asked);
        if (!stored)
            return;
        // Answered at once, as a list read from the local store is.
        const int from = std::min(*stored, (asked.page - 1) * asked.size);
        const int to = std::min(*stored, asked.page * asked.size);
        DataSourceCallBackHandle(asked, pageRows(to - from), to < *stored);
    }
    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override
    {
        // Reads the row it is asked for: a table asking past the rows fails here.
        EXPECT_LT(static_cast<std::size_t>(indexPath.row), fakeData().size());
        ++cellsAsked[indexPath.row];
        return BaseListViewController::cellForRowAtIndexPath(table, indexPath);
    }
    std::vector<ListPagingRule::Request> requests;
    // How often each row's cell was asked for.
    std::map<int, int> cellsAsked;
    // Whether a page's rows are left for the refresh's end to show, as a
    // screen that lays out its rows itself does.
    bool rowsLeftToTheEnd = false;
    // Rows of a local store that answers every request at once; none: requests wait.
    std::optional<int> stored;

protected:
    bool rowsChanged(const ListPagingRule::Request& asked, const std::optional<PageRows>& rows) override
    {
        // With the flag set the base's own handling is skipped, and the true returned leaves the
        // table without a reload until the refresh ends. Otherwise the base decides.
        return rowsLeftToTheEnd || BaseListViewController::rowsChanged(asked, rows);
    }
};

class BaseList : public ui::UIKitTest {
protected:
    // The presenter is shared by the whole process, so the destructor takes the recorder out
    // again. The recorder is a member with an initialiser and exists before this body runs.
    BaseList() { HUDPresenter::install(hud); }
    ~BaseList() override { HUDPresenter::install(nullptr); }

    fd::Ref<ListScreen> show(bool showRefresh = true)
    {
        auto screen = fd::make<ListScreen>();
        // The choice has to be made before the window loads the view, because the header is put up
        // then and asks for the first page.
        screen->setShowRefresh(showRefresh);
        return show(screen);
    }
    // A test that has to set up its screen first, with stored rows for instance, makes it itself
    // and passes it here. Showing it already sends the first request.
    fd::Ref<ListScreen> show(const fd::Ref<ListScreen>& screen)
    {
        window = showWindow();
        window->setRootViewController(fd::make<ui::UINavigationController>(screen));
        drain();
        return screen;
    }
    // A finger pulls the list down past the header's trigger, or up past the
    // footer's, and lets go (the table under the navigation bar, 64 to 568).
    void pullDown()
    {
        // A failed ASSERT in a helper leaves the helper and not the test, so the test goes on to
        // its own checks of the requests.
        ASSERT_TRUE(driver.drag({160, 120}, {160, 440}));
        driver.advance(0.1);
    }
    void pullUp()
    {
        ASSERT_TRUE(driver.drag({160, 520}, {160, 100}));
        driver.advance(0.1);
    }
    std::string lastHUD() const { return hud->overlays().empty() ? "" : hud->overlays().back().label; }
    // The count comes from the table and not from the screen's rows, so it also shows whether the
    // table was told of a change.
    int shownRows(ListScreen& screen) const { return screen.mainTableView()->numberOfRowsInSection(0); }

    std::shared_ptr<HUDRecorder> hud = std::make_shared<HUDRecorder>();
    fd::Ref<ui::UIWindow> window;
};

TEST_F(BaseList, TheHeaderAsksTheFirstPageAndFullPagesAddTheFooterOnce)
{
    auto screen = show();
    ASSERT_TRUE(screen->header());
    EXPECT_EQ(screen->mainTableView()->separatorStyle(), ui::UITableViewCellSeparatorStyle::None);
    EXPECT_TRUE(screen->mainTableView()->tableFooterView()) << "no lines below the last row";
    ASSERT_EQ(screen->requests.size(), 1u) << "through the header's begin callback";
    EXPECT_EQ(pageAndSize(screen->requests[0]), (std::pair{1, 10}));
    EXPECT_EQ(lastHUD(), "加载中...");
    EXPECT_TRUE(screen->header()->isRefreshing());

    struct Page {
        int rows;
        bool footerAfter;
        int held;
    };
    // The page lengths differ from the 10 asked for. The held counts are running sums: 10, then 10
    // + 20 = 30, then 30 + 3 = 33. The last page is short, but a footer that is there already
    // stays.
    for (const Page& page : {Page{10, true, 10}, Page{20, true, 30}, Page{3, true, 33}}) {
        // Held, so that a replacement cannot take its address.
        const auto footerBefore = screen->footer();
        screen->DataSourceCallBackHandle(screen->pageRequest(), pageRows(page.rows), true);
        EXPECT_EQ(shownRows(*screen), page.held) << "the table learns of the rows at once";
        EXPECT_EQ(static_cast<bool>(screen->footer()), page.footerAfter);
        // On the first pass there is no footer yet, so the comparison starts with the second page.
        if (footerBefore) {
            EXPECT_EQ(screen->footer(), footerBefore) << "one footer, never replaced or removed";
        }
        driver.advance(0.5);
        EXPECT_FALSE(screen->header()->isRefreshing());
        if (screen->footer() && screen->footer()->state() != RefreshState::Normal)
            ADD_FAILURE() << "the footer is idle between pages";
        // The footer asks for the next page at the end of each pass, so the next pass has a
        // request to answer. After the third pass page 4 has been asked for and is still open.
        screen->footer()->beginRefreshing();
        drain();
    }
    EXPECT_EQ(pageAndSize(screen->requests.back()), (std::pair{4, 10}));
    // The page number goes up by one with each answer, whatever its length: 1 at the start, 4
    // after three answers.
    EXPECT_EQ(screen->pageIndex(), 4);
}

// Each page reloads the table once, when it arrives: the rows on screen are
// asked for once, not again when the refresh ends. A screen that leaves its
// rows to the refresh's end has the table reloaded then.
TEST_F(BaseList, APageReloadsTheTableOnce)
{
    for (bool leftToTheEnd : {false, true}) {
        SCOPED_TRACE(leftToTheEnd ? "rows left to the refresh's end" : "rows reloaded as they come");
        auto screen = fd::make<ListScreen>();
        screen->rowsLeftToTheEnd = leftToTheEnd;
        show(screen);
        screen->DataSourceCallBackHandle(screen->pageRequest(), pageRows(10), true);
        drain();
        // After a drain the visible cells have been laid out if the table was reloaded. So the map
        // must be empty exactly when the rows were left to the end.
        EXPECT_EQ(screen->cellsAsked.empty(), leftToTheEnd);
        driver.advance(0.5);
        EXPECT_FALSE(screen->header()->isRefreshing());
        EXPECT_EQ(shownRows(*screen), 10);
        // A loop over an empty map would pass without checking anything, so the map must have
        // entries first.
        ASSERT_FALSE(screen->cellsAsked.empty()) << "the rows are on screen";
        for (const auto& [row, times] : screen->cellsAsked)
            EXPECT_EQ(times, 1) << "row " << row;
    }
}

TEST_F(BaseList, NinePagesRowsAddNoFooterAndAnEmptyPageSaysSo)
{
    auto screen = show();
    // Nine rows are one short of a page of 10, so no footer is added.
    screen->DataSourceCallBackHandle(screen->pageRequest(), pageRows(9), false);
    EXPECT_FALSE(screen->footer());
    EXPECT_FALSE(screen->isNext());
    driver.advance(0.5);
    screen->header()->beginRefreshing();
    drain();
    // An empty list is a real answer: it replaces the nine rows with none and shows the message. A
    // reply without a list, std::nullopt, leaves the rows alone.
    screen->DataSourceCallBackHandle(screen->pageRequest(), PageRows{}, false);
    EXPECT_EQ(lastHUD(), "已无更多数据");
    EXPECT_EQ(screen->header()->state(), RefreshState::Normal);
    EXPECT_EQ(screen->pageIndex(), 2) << "an empty page still advances";
    EXPECT_EQ(shownRows(*screen), 0) << "the pull-down's answer replaced the rows";
}

TEST_F(BaseList, APullDownKeepsTheRowsUntilTheNewPageArrives)
{
    auto screen = show();
    // The first pass answers the header's request, as there is no footer yet; the later ones ask
    // through the footer. Four answers bring the page number to 5 and the rows to 10 + 10 + 10 + 5
    // = 35.
    for (int count : {10, 10, 10, 5}) {
        if (screen->footer())
            screen->footer()->beginRefreshing();
        drain();
        screen->DataSourceCallBackHandle(screen->pageRequest(), pageRows(count), count == 10);
        driver.advance(0.5);
    }
    ASSERT_EQ(screen->pageIndex(), 5);
    ASSERT_EQ(shownRows(*screen), 35);
    // The offset is 1540 - 400 = 1140, so at 44 points a row the top row on screen is row 25. When
    // the list shrinks to 10 rows, a table still asking for such a row would fail the check in
    // cellForRowAtIndexPath.
    screen->mainTableView()->setContentOffset({0, 35 * 44 - 400});
    drain();

    screen->header()->beginRefreshing();
    drain();
    EXPECT_EQ(pageAndSize(screen->requests.back()), (std::pair{1, 10}));
    // The request alone must not clear the rows. The table still shows them, and would otherwise
    // ask for cells of rows that are gone.
    EXPECT_EQ(screen->fakeData().size(), 35u);
    driver.advance(0.05);
    screen->DataSourceCallBackHandle(screen->pageRequest(), pageRows(10), true);
    driver.advance(0.5);
    EXPECT_EQ(shownRows(*screen), 10);
    EXPECT_EQ(screen->fakeData().size(), 10u);
    EXPECT_EQ(screen->pageIndex(), 2);
}

TEST_F(BaseList, FailuresEndTheRefreshAndLeaveTheRows)
{
    auto screen = show();
    screen->DataSourceCallBackHandle(screen->pageRequest(), pageRows(10), true);
    driver.advance(0.5);
    screen->footer()->beginRefreshing();
    drain();
    ASSERT_TRUE(screen->footer()->isRefreshing());
    // A failed call reports itself here with the request it belongs to. The page number stays at
    // 2, so the next load-more asks for the same page again.
    screen->DataSourceCallBackNormal(screen->pageRequest());
    EXPECT_EQ(lastHUD(), "网络出问题啦!");
    EXPECT_FALSE(screen->footer()->isRefreshing());
    EXPECT_EQ(screen->fakeData().size(), 10u);
    EXPECT_EQ(screen->pageIndex(), 2);

    // A reply without rows: back to normal, nothing else.
    screen->header()->beginRefreshing();
    drain();
    // Unlike an empty page, a reply without rows neither clears the list nor counts as a page.
    screen->DataSourceCallBackHandle(screen->pageRequest(), std::nullopt, false);
    EXPECT_FALSE(screen->header()->isRefreshing());
    EXPECT_EQ(screen->fakeData().size(), 10u);
}

// An error code of 0 passes the error gate and any other value used here is rejected. The message
// is filled in both cases, so it cannot be what decides.
fd::Ref<PostListResponse> reply(int errCode, int rowCount, bool isNext)
{
    auto made = fd::make<PostListResponse>();
    made->Error = fd::make<Error>();
    made->Error->ErrCode = fd::Value(errCode);
    made->Error->SubCode = fd::Value(0);
    made->Error->ErrMsg = fd::Value("出错了");
    made->Property = fd::make<ListProperty>();
    made->Property->IsNext = isNext;
    for (int i = 0; i < rowCount; ++i)
        made->List.push_back(fd::make<PostListResponseList>());
    return made;
}

TEST_F(BaseList, RepliesFollowTheListReplyRule)
{
    auto screen = show();
    screen->handleListReply<PostListResponse>(
        screen->pageRequest(), QandelResult(std::static_pointer_cast<QandelEntityProtocol>(reply(0, 10, true))));
    EXPECT_EQ(screen->fakeData().size(), 10u);
    EXPECT_TRUE(screen->isNext());
    EXPECT_TRUE(screen->footer());
    driver.advance(0.5);

    // Rejected by the error gate: the rows stay, the refresh ends.
    screen->header()->beginRefreshing();
    drain();
    // The rejected reply carries three rows and says there are no more. Had it been taken for a
    // first page, the list would have shrunk from 10 rows to 3.
    screen->handleListReply<PostListResponse>(
        screen->pageRequest(), QandelResult(std::static_pointer_cast<QandelEntityProtocol>(reply(1, 3, false))));
    EXPECT_EQ(screen->fakeData().size(), 10u);
    EXPECT_FALSE(screen->header()->isRefreshing());

    // A failed call.
    screen->footer()->beginRefreshing();
    drain();
    screen->handleListReply<PostListResponse>(screen->pageRequest(), QandelResult(fd::Error("NSURLErrorDomain", -1001)));
    EXPECT_EQ(lastHUD(), "网络出问题啦!");
    EXPECT_FALSE(screen->footer()->isRefreshing());
}

TEST_F(BaseList, AReloadInPlaceAsksForThePagesAskedSoFar)
{
    auto screen = show();
    screen->DataSourceCallBackHandle(screen->pageRequest(), pageRows(10), true);
    driver.advance(0.5);
    screen->footer()->beginRefreshing();
    drain();
    screen->DataSourceCallBackHandle(screen->pageRequest(), pageRows(3), false);
    driver.advance(0.5);
    // The reload asks for one large page covering those asked so far: two pages of 10 make 20. A
    // size taken from the 13 rows held could miss rows added since.
    screen->reloadInPlace();
    EXPECT_EQ(pageAndSize(screen->requests.back()), (std::pair{1, 20})) << "13 rows held of two pages asked";
    EXPECT_EQ(shownRows(*screen), 13);
    // The answer replaces the rows held, giving 14 and not 13 + 14 = 27. The page number stays at
    // 3, so the next load-more goes on after the two pages covered.
    screen->DataSourceCallBackHandle(screen->pageRequest(), pageRows(14), false);
    EXPECT_EQ(shownRows(*screen), 14);
    EXPECT_EQ(screen->pageIndex(), 3);
}

TEST_F(BaseList, APullDownDuringALoadMoreShowsOnlyTheFirstPage)
{
    auto screen = show();
    screen->DataSourceCallBackHandle(screen->pageRequest(), pageRows(10), true);
    driver.advance(0.5);
    screen->footer()->beginRefreshing();
    drain();
    // The request is copied, because an answer has to come with the request it belongs to, and a
    // reference into the vector could dangle once the next request is added.
    const ListPagingRule::Request loadMore = screen->requests.back();
    screen->header()->beginRefreshing();
    drain();
    const ListPagingRule::Request pullDown = screen->requests.back();
    EXPECT_EQ(pageAndSize(pullDown), (std::pair{1, 10}));
    EXPECT_FALSE(screen->footer()->isRefreshing()) << "its answer will not count";
    // The count is taken before the reload and the load-more, so that a request sent by either
    // would show. Both are refused while the first page is awaited.
    const std::size_t sent = screen->requests.size();
    screen->reloadInPlace();
    screen->footer()->beginRefreshing();
    drain();
    EXPECT_EQ(screen->requests.size(), sent) << "the pull-down's answer is on its way";

    const PageRows secondPage = pageRows(10);
    // The overtaken load-more still gets its answer, as a slow reply would. It is told apart by
    // its request and dropped, so the ten old rows stay.
    screen->DataSourceCallBackHandle(loadMore, secondPage, true);
    EXPECT_EQ(screen->fakeData().size(), 10u) << "page 2 is not shown before page 1";
    const PageRows firstPage = pageRows(10);
    screen->DataSourceCallBackHandle(pullDown, firstPage, true);
    // The same answer comes a second time on purpose. The request is already settled, so the rows
    // are neither replaced nor added again.
    screen->DataSourceCallBackHandle(pullDown, firstPage, true);
    driver.advance(0.5);
    EXPECT_EQ(screen->fakeData(), firstPage) << "once, and nothing of page 2";
    EXPECT_EQ(shownRows(*screen), 10);
}

// A store answers the load-more inside the footer's begin callback: the
// footer ends there and then, its strip closed.
TEST_F(BaseList, AFooterAnsweredAtOnceEndsAtOnce)
{
    auto screen = fd::make<ListScreen>();
    // The store is filled before the screen is shown, because showing it asks for page 1, which is
    // answered within that same call.
    screen->stored = 10;
    show(screen);
    driver.advance(0.5);
    ASSERT_EQ(shownRows(*screen), 10);
    ASSERT_TRUE(screen->footer());
    RefreshFooterView& footer = *screen->footer();

    // The pull asks for page 2, which the store answers with no rows before the footer's begin
    // callback returns. The footer has to end its refresh from inside its own start, without a
    // later step to close it.
    pullUp();
    ASSERT_EQ(pageAndSize(screen->requests.back()), (std::pair{2, 10}));
    EXPECT_EQ(lastHUD(), "已无更多数据");
    EXPECT_EQ(footer.state(), RefreshState::Normal);
    EXPECT_EQ(footer.statusLabel().text(), "上拉可以加载更多数据");
    EXPECT_EQ(screen->mainTableView()->contentInset().bottom, 0) << "the strip is closed";
    driver.advance(1);
    // Ten rows of 44 points are 440 high and fit into the 504 points from 64 to 568, so the list
    // comes to rest at 0.
    EXPECT_EQ(screen->mainTableView()->contentOffset().y, 0) << "the list is back in place";

    // A footer pulled while a pull-down is under way is refused inside its begin callback.
    screen->stored.reset();
    pullDown();
    ASSERT_TRUE(screen->header()->isRefreshing());
    const std::size_t sent = screen->requests.size();
    pullUp();
    // A refused pull sends no request, so no answer will come to end the footer. It has to go back
    // to its idle state and text by itself.
    EXPECT_EQ(screen->requests.size(), sent);
    EXPECT_EQ(footer.state(), RefreshState::Normal);
    EXPECT_EQ(footer.statusLabel().text(), "上拉可以加载更多数据");
    EXPECT_EQ(screen->mainTableView()->contentInset().bottom, 0);
}

// After a failed pull-down the list pages on: load-more and the reload in
// place ask again, with the rows and page number as they were.
TEST_F(BaseList, AFailedPullDownLeavesThePagingAsItWas)
{
    auto screen = show();
    screen->DataSourceCallBackHandle(screen->pageRequest(), pageRows(10), true);
    driver.advance(0.5);
    pullDown();
    ASSERT_EQ(pageAndSize(screen->requests.back()), (std::pair{1, 10}));
    // The failed request asked for page 1, but that must not set the paging back: the next
    // load-more still asks for page 2.
    screen->DataSourceCallBackNormal(screen->requests.back());
    EXPECT_EQ(lastHUD(), "网络出问题啦!");
    EXPECT_EQ(screen->fakeData().size(), 10u);
    driver.advance(0.5);

    const std::size_t sent = screen->requests.size();
    pullUp();
    ASSERT_EQ(screen->requests.size(), sent + 1) << "the load-more is asked";
    EXPECT_EQ(pageAndSize(screen->requests.back()), (std::pair{2, 10}));
    // The second page is added to the rows kept through the failure: 10 + 10 = 20.
    screen->DataSourceCallBackHandle(screen->requests.back(), pageRows(10), true);
    EXPECT_EQ(shownRows(*screen), 20);
    driver.advance(0.5);

    screen->reloadInPlace();
    ASSERT_EQ(screen->requests.size(), sent + 2) << "the reload in place is asked";
    // Two pages have been answered by now, so the reload asks for both in one: 2 * 10 = 20 rows
    // from page 1.
    EXPECT_EQ(pageAndSize(screen->requests.back()), (std::pair{1, 20}));
}

TEST_F(BaseList, WithoutRefreshThereIsNoHeaderOrFooter)
{
    auto screen = show(false);
    EXPECT_FALSE(screen->header());
    EXPECT_TRUE(screen->requests.empty());
    // There is no header to ask for the first page, so the test hands in the rows itself. Even a
    // full page with more to come adds no footer then.
    screen->DataSourceCallBackHandle(screen->pageRequest(), pageRows(10), true);
    EXPECT_FALSE(screen->footer());
    EXPECT_EQ(shownRows(*screen), 10);
}

TEST_F(BaseList, AppearingDeselectsTheRowAndAReleasedScreenIsFreed)
{
    fd::Weak<ListScreen> weak;
    {
        auto screen = show();
        screen->DataSourceCallBackHandle(screen->pageRequest(), pageRows(10), true);
        driver.advance(0.5);
        screen->mainTableView()->selectRowAtIndexPath(ui::IndexPath{0, 2}, false, ui::UITableViewScrollPosition::None);
        // The hook is called directly, as if the screen came back after another one had covered
        // it. The selected row must then be cleared.
        screen->viewWillAppear(false);
        driver.advance(0.5);
        EXPECT_FALSE(screen->mainTableView()->indexPathForSelectedRow());
        weak = screen;
        // The window lets go of the navigation controller, and so of the screen, before the window
        // itself is dropped. The local reference is then the test's last hold on the screen and
        // ends at the closing brace.
        window->setRootViewController(nullptr);
        window.reset();
        drain();
    }
    // The clock moves on before the check, so that timed work still pending from the refresh can
    // finish and let go of what it holds.
    driver.advance(1);
    EXPECT_TRUE(weak.expired()) << "table, header and footer hold the screen weakly";
}

} // namespace
} // namespace tov
