// The space against the devserver: a parent posts three pictures, a teacher
// likes and comments on it and both see the server's counts, the parent
// deletes it; comments paged past one page; the tab's badge; pictures.
#include "screens/support/ScreenTest.h"

#include "core/api/QandelClient.h"
#include "core/session/UserSessionManager.h"
#include "foundation/NotificationCenter.h"
#include "graphics/Image.h"
#include "model/organization/GetSchoolConfResponse.h"
#include "model/space/FriendPostListResponse.h"
#include "model/space/SpaceCommentListResponse.h"
#include "model/space/SpaceListResponse.h"
#include "model/user/UserLoginResponse.h"
#include "screens/school/SpaceAddViewController.h"
#include "screens/school/SpaceDetailViewController.h"
#include "screens/school/SpaceListCell.h"
#include "screens/school/SpaceListViewController.h"
#include "startup/TovAppDelegate.h"
#include "storage/SqliteHelper.h"
#include "tools/devserver/DevServerClient.h"
#include "ui/AssetPickerController.h"
#include "ui/AssetViewController.h"
#include "ui/AssetViews.h"
#include "ui/AssetsLibrary.h"
#include "ui/GridCells.h"
#include "ui/PlaceholderTextView.h"
#include "ui/RefreshFooterView.h"
#include "ui/RefreshHeaderView.h"
#include "uikit/UIControl.h"
#include "uikit/UIKeyboard.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIPasteboard.h"
#include "uikit/UITabBarController.h"
#include "uikit/UITabBarItem.h"
#include "uikit/UITextField.h"
#include "uikit/UIWindow.h"

#include <fstream>

namespace tov::testing {
namespace {

using ui::testing::Finder;

// Counted from zero, so this is the third tab. It both selects the tab and finds its bar item for
// the badge.
constexpr int kSpaceTab = 2;

// Holds the list screen of the current run and the steps the cases share. Cases reach a post by
// its ArticleID, since rows, cells and records change with each reload, and prepare data through
// the devserver's API where the screens are not what is tested.
class Space : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        // Cases look for words shown in the HUDs, such as "Loading...", so these have to be drawn.
        drawHUDs();
    }
    // The school's switch as a sign-in loads it (the demo school allows publishing).
    static void schoolLetsPublish()
    {
        // Changes the shared instance, so it belongs after the sign-in and before the launch. The
        // Obj is replaced whole, which leaves its other fields at their defaults.
        auto conf = GetSchoolConfResponse::GetInstance();
        conf->Obj = fd::make<GetSchoolConfResponseObj>();
        conf->Obj->C_CanPunlish = true;
        conf->Obj->C_ShowSpace = true;
    }
    // Ends the current run and starts another as the given user, so a case can change users
    // midway. Screens, cells and records fetched before the call belong to the old run and must be
    // fetched again; article ids stay good.
    SpaceListViewController& openAs(const std::string& login)
    {
        quitProgram();
        signInDirect(login);
        schoolLetsPublish();
        launch();
        app()->tabBarController()->setSelectedIndex(kSpaceTab);
        driver.drain();
        // The list is the root of the tab's navigation stack, so front() finds it whatever may be
        // pushed above it.
        list = std::dynamic_pointer_cast<SpaceListViewController>(navigation()->viewControllers().front());
        EXPECT_TRUE(list) << "the third tab is the space";
        waitForPage();
        return *list;
    }
    // Looked up on each call, because openAs launches a new app with new controllers. It follows
    // the selected tab, not the space tab as such.
    ui::UINavigationController* navigation()
    {
        return dynamic_cast<ui::UINavigationController*>(app()->tabBarController()->selectedViewController());
    }
    // Gives null for an empty stack and also when the top screen is of another type, so asserting
    // the result proves that the expected screen was opened.
    template <class T> fd::Ref<T> top()
    {
        const auto& stack = navigation()->viewControllers();
        return stack.empty() ? nullptr : std::dynamic_pointer_cast<T>(stack.back());
    }
    // Works for the first load and for any later reload of the list, once openAs has set it. The
    // settling before the poll gives a refresh time to begin, so that an idle header is not taken
    // for a finished one.
    void waitForPage()
    {
        settle();
        waitFor([&] { return !list->header()->isRefreshing(); });
        settle();
        driver.advance(2.5); // the loading HUD has gone
    }
    bool shows(const std::string& text) { return driver.find(Finder::text(text)) != nullptr; }
    // The row of the article in the list, and its cell on screen.
    std::optional<int> rowOf(const fd::Value& articleID)
    {
        // Searches the rows loaded so far, so nullopt can also mean that the post is on a page not
        // yet fetched. ArticleRecord serves for the own posts and for the friends' list alike.
        const auto& rows = list->fakeData();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (std::dynamic_pointer_cast<ArticleRecord>(rows[i])->ArticleID == articleID)
                return static_cast<int>(i);
        }
        return std::nullopt;
    }
    // Scrolls the row to the top without animation and drains, so that its cell exists when the
    // table is asked for it. Table cells are reused: call this again after a reload and do not
    // keep the old cell.
    fd::Ref<SpaceListCell> cellOf(const fd::Value& articleID)
    {
        const std::optional<int> row = rowOf(articleID);
        if (!row)
            return nullptr;
        list->mainTableView()->scrollToRowAtIndexPath({0, *row}, ui::UITableViewScrollPosition::Top, false);
        driver.drain();
        return std::dynamic_pointer_cast<SpaceListCell>(list->mainTableView()->cellForRowAtIndexPath({0, *row}));
    }
    // Reads the data behind the row without scrolling. It is null when the post is not listed, so
    // callers that use the result directly need the post to be there.
    fd::Ref<ArticleRecord> recordOf(const fd::Value& articleID)
    {
        const std::optional<int> row = rowOf(articleID);
        return row ? std::dynamic_pointer_cast<ArticleRecord>(list->fakeData()[static_cast<std::size_t>(*row)]) : nullptr;
    }
    // Makes photo0.png, photo1.png and so on in the Pictures folder of the test's home.
    // pickFromAlbum and the album case rely on these names.
    void writePictures(int count)
    {
        const std::filesystem::path folder = home.path() / "Pictures";
        std::filesystem::create_directories(folder);
        for (int i = 0; i < count; ++i) {
            // The red part tells the pictures apart: 60, 120, 180 for the first three. It is cut
            // to eight bits, so the fifth would get 300 - 256 = 44.
            const auto png = gfx::Image::filled({120, 90}, gfx::Rgba8{static_cast<std::uint8_t>(60 + 60 * i), 150, 90, 255})
                                 ->pngData();
            // The stream is a temporary, so the file is flushed and closed at the end of the
            // statement, before anything reads it.
            std::ofstream(folder / ("photo" + std::to_string(i) + ".png"), std::ios::binary)
                .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
        }
    }
    // The album picker's answer: the library's pictures, as the picker hands them over.
    void pickFromAlbum(SpaceAddViewController& compose, int count)
    {
        // This picker is not shown; it only fills the sender's place in the delegate call.
        // writePictures must have made at least count files before.
        AssetPickerController picker;
        std::vector<ui::Ref<Asset>> assets;
        for (int i = 0; i < count; ++i)
            assets.push_back(fd::make<Asset>(home.path() / "Pictures" / ("photo" + std::to_string(i) + ".png"),
                                             AssetType::Photo));
        compose.assetPickerControllerDidFinishPickingAssets(picker, assets);
        driver.drain();
    }
    // Posts as the user signed in, through the devserver's API (fixtures of other cases).
    fd::Value postDirect(std::int64_t userId, const std::string& content)
    {
        // Talks to the server itself, so a screen already open does not learn of the post until it
        // reloads.
        DevServerClient client(server());
        EXPECT_TRUE(client.post("Space.Send", {{"userId", std::to_string(userId)}, {"content", content}}, {}).succeeded());
        // The id is taken from the user's newest post, a page of one item, and not from the answer
        // to the send. This relies on the server listing the newest first; 0 stands for a missing
        // id.
        DevServerClient::Answer own =
            client.get("Space.List", {{"userId", std::to_string(userId)}, {"pageNo", "1"}, {"pageSize", "1"}});
        return fd::Value(own.json.number("/List/0/ArticleID").value_or(0));
    }

    // A comment of the head teacher (a friend), through the devserver's API.
    void commentDirect(const fd::Value& article, const std::string& text)
    {
        DevServerClient client(server());
        // The key "conent" is spelled as the app's own request spells it, which the cases check.
        // It has to stay in step with the server.
        EXPECT_TRUE(
            client.get("Space.CommentAdd", {{"userId", "1002"}, {"articleID", article.stringValue()}, {"conent", text}})
                .succeeded());
    }

    // "发表说说" opens the form, and the text is typed into it: the keyboard is up.
    fd::Ref<SpaceAddViewController> composeTyping(const std::string& text)
    {
        // Needs the list on screen. The result is null when the form did not open, which callers
        // assert before going on.
        EXPECT_TRUE(driver.tap(Finder::text("发表说说")));
        driver.advance(1);
        auto compose = top<SpaceAddViewController>();
        if (!compose)
            return nullptr;
        // The tap gives the text view the focus; typed text goes to whichever view has it.
        EXPECT_TRUE(driver.tap(*compose->txtContent()));
        EXPECT_TRUE(driver.type(text));
        return compose;
    }

    // The post's detail from its row, its first comment page in.
    fd::Ref<SpaceDetailViewController> openDetail(const fd::Value& article)
    {
        // The post must be in the list, since the cell is used unchecked. The tap lands on the
        // text, which opens the detail.
        EXPECT_TRUE(driver.tap(cellOf(article)->lblContent()));
        driver.advance(1);
        auto detail = top<SpaceDetailViewController>();
        if (!detail)
            return nullptr;
        // Without this wait a case could count the comments before the first page is in and find
        // none.
        waitFor([&] { return !detail->header()->isRefreshing(); });
        settleStill();
        return detail;
    }

    // Set by openAs and replaced at each call, so it is null until the first one.
    fd::Ref<SpaceListViewController> list;
};

// Three runs of the program, as parent, teacher and parent again, joined only by the article's id.
// Each run must read the counts from the server, as nothing on screen is carried over.
TEST_F(Space, APostSeenLikedCommentedAndDeletedWithTheServersCounts)
{
    writePictures(3);
    // The parent posts three pictures.
    openAs(kParent);
    auto compose = composeTyping("周末去公园");
    ASSERT_TRUE(compose);
    // A tap beside the form puts the keyboard away; then the add cell offers the camera and the album.
    ASSERT_TRUE(driver.tapAt({160, 540}));
    driver.advance(1);
    ASSERT_TRUE(driver.tap(Finder::label("添加图片")));
    driver.advance(0.5);
    ASSERT_EQ(driver.alerts().size(), 1u);
    EXPECT_EQ(driver.alerts()[0].buttons, (std::vector<std::string>{"拍照", "从相册中选取", "取消"}));
    // The sheet is closed again and the pictures are handed to the form directly. The case with
    // the keyboard up goes through the album itself.
    ASSERT_TRUE(driver.pressAlertButton("取消").ok());
    driver.advance(1);
    pickFromAlbum(*compose, 3);
    ASSERT_EQ(compose->arrPic().size(), 3u);
    ASSERT_TRUE(driver.tap(Finder::text("发表")));
    // Two steps in order: the request reaches the server, then the form leaves the stack and the
    // list alone remains.
    waitFor([&] { return calls("Space.Send").size() == 1; });
    waitFor([&] { return navigation()->viewControllers().size() == 1; });
    const auto sent = calls("Space.Send");
    std::vector<std::string> files;
    // Of the parts of the multipart body only the files carry a filename, so the plain fields such
    // as content are passed over.
    for (const auto& part : sent[0].parts) {
        if (part.filename)
            files.push_back(part.name);
    }
    EXPECT_EQ(files, (std::vector<std::string>{"image_0", "image_1", "image_2"}));
    EXPECT_EQ(sent[0].param("content"), "周末去公园");
    // Reloads explicitly, so this case does not depend on the list refreshing by itself after a
    // post; the next case checks that.
    list->header()->beginRefreshing();
    waitForPage();
    ASSERT_FALSE(list->fakeData().empty());
    auto mine = std::dynamic_pointer_cast<SpaceListResponseList>(list->fakeData().front());
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->A_Content, fd::Value("周末去公园"));
    ASSERT_EQ(mine->Attachments.size(), 3u);
    // Copied out, because the record belongs to this run's list and the id is needed in the next
    // two runs.
    const fd::Value article = mine->ArticleID;
    EXPECT_FALSE(cellOf(article)->btnDelete().isHidden()) << "own posts can be deleted";

    // The teacher, a friend, likes it in the list and comments in the detail.
    openAs(kTeacher);
    ASSERT_TRUE(driver.tap(Finder::text("好友动态")));
    waitForPage();
    ASSERT_TRUE(rowOf(article)) << "the friend's post is in the friends' list";
    auto cell = cellOf(article);
    EXPECT_TRUE(cell->btnDelete().isHidden());
    ASSERT_TRUE(driver.tap(cell->btnZan()));
    waitFor([&] { return calls("Space.Zan").size() == 1; });
    // The like makes the list load again, so the record and the cell are both looked up afresh
    // below and the cell held above is not used any more.
    waitForPage();
    EXPECT_EQ(recordOf(article)->LikeCount, fd::Value(1)) << "the list read the server's count again";
    EXPECT_EQ(cellOf(article)->btnZan().currentTitle(), std::optional<std::string>("1"));

    ASSERT_TRUE(driver.tap(cellOf(article)->btnCommnet()));
    driver.advance(1);
    auto detail = top<SpaceDetailViewController>();
    ASSERT_TRUE(detail);
    // An idle header alone would not do: it is also idle before the first request starts. The
    // recorded call shows that the page was really asked for.
    waitFor([&] { return !calls("Space.CommentList").empty() && !detail->header()->isRefreshing(); });
    ASSERT_TRUE(driver.tap(*detail->txtComment()));
    ASSERT_TRUE(driver.type("拍得真好"));
    // Sends with the keyboard's key; the paging case sends with the 发送 button.
    ASSERT_TRUE(driver.pressReturn());
    waitFor([&] { return calls("Space.CommentAdd").size() == 1; });
    EXPECT_EQ(calls("Space.CommentAdd")[0].param("conent"), "拍得真好");
    waitFor([&] { return detail->fakeData().size() == 1; });
    auto comment = std::dynamic_pointer_cast<SpaceCommentListResponseList>(detail->fakeData().front());
    EXPECT_EQ(comment->A_Content, fd::Value("拍得真好"));
    EXPECT_EQ(detail->txtComment()->text(), "") << "cleared once the server has it";
    waitFor([&] { return detail->btnComment()->currentTitle() == std::optional<std::string>("评论 1"); });
    // A second like: the server keeps one per user, so the count stays its own.
    // The like button is free once the comment is in.
    settleStill();
    ASSERT_TRUE(driver.tap(*detail->btnZan()));
    // Both likes were sent, one from the list and one from here, and the title below still has to
    // say 1.
    waitFor([&] { return calls("Space.Zan").size() == 2; });
    settle();
    EXPECT_EQ(detail->btnZan()->currentTitle(), std::optional<std::string>("赞 1"));
    ASSERT_TRUE(driver.tap(Finder::label("返回")));
    driver.advance(1);
    waitForPage();
    // The comment was written in the detail, so a count of 1 here shows that the list took up the
    // change on the way back, without a pull.
    EXPECT_EQ(recordOf(article)->ComentCount, fd::Value(1));
    EXPECT_EQ(recordOf(article)->LikeCount, fd::Value(1));

    // The author sees the counts and deletes the post after a second thought.
    openAs(kParent);
    ASSERT_TRUE(rowOf(article));
    EXPECT_EQ(recordOf(article)->LikeCount, fd::Value(1));
    EXPECT_EQ(recordOf(article)->ComentCount, fd::Value(1));
    ASSERT_TRUE(driver.tap(cellOf(article)->btnDelete()));
    ASSERT_EQ(driver.alerts().size(), 1u);
    ASSERT_TRUE(driver.pressAlertButton("取消").ok());
    driver.advance(1);
    // Cancelling must send nothing. The same button is then tapped again, which shows that the
    // first refusal left it usable.
    EXPECT_TRUE(calls("Space.Del").empty());
    ASSERT_TRUE(driver.tap(cellOf(article)->btnDelete()));
    ASSERT_TRUE(driver.pressAlertButton("确定").ok());
    waitFor([&] { return calls("Space.Del").size() == 1; });
    waitForPage();
    EXPECT_FALSE(rowOf(article)) << "gone after the reload in place";
}

// Compares whole lists of ids before and after, so a lost, doubled or moved row fails the case as
// well as a missing new one.
TEST_F(Space, AfterPostingTheListShowsThePostFirstAndEveryRowItHeld)
{
    // The suite's other cases see the feed as it was, however this one ends.
    struct Made {
        const DevServerProcess& server;
        std::vector<fd::Value> articles;
        // Runs when the case returns, after a failed ASSERT too, and deletes whatever ids are
        // listed by then. The post made through the form is added to them later on.
        ~Made()
        {
            DevServerClient client(server);
            for (const fd::Value& article : articles)
                EXPECT_TRUE(
                    client.get("Space.Del", {{"userId", "2001"}, {"atrileId", article.stringValue()}}).succeeded());
        }
    } made{server(), {postDirect(2001, "第一条"), postDirect(2001, "第二条")}};
    openAs(kParent);
    // Besides collecting the ids, each call checks that the table shows as many rows as the data
    // has, so the two cannot drift apart unnoticed.
    const auto ids = [&] {
        std::vector<fd::Value> out;
        for (const auto& row : list->fakeData())
            out.push_back(std::dynamic_pointer_cast<ArticleRecord>(row)->ArticleID);
        EXPECT_EQ(list->mainTableView()->numberOfRowsInSection(0), static_cast<int>(out.size()));
        return out;
    };
    const std::vector<fd::Value> before = ids();
    ASSERT_GE(before.size(), 2u);
    // A page holds ten posts. With at most nine before, the new one makes ten and pushes none of
    // the old ones off the page, so the expected list is simply one longer.
    ASSERT_LT(before.size(), 10u) << "a short page";
    // Braced initialisers run from left to right, so the last id is that of the newer post, which
    // has to lead the list.
    EXPECT_EQ(before.front(), made.articles.back());

    auto compose = composeTyping("刚刚发的");
    ASSERT_TRUE(compose);
    // Counted before the post is sent, so that the wait below needs a further list request and is
    // not satisfied by an old one.
    const std::size_t listed = calls("Space.List").size();
    ASSERT_TRUE(driver.tap(Finder::text("发表")));
    waitFor([&] { return navigation()->viewControllers().size() == 1 && calls("Space.List").size() > listed; });
    waitForPage();

    // Takes the new id from the server and not from the screen, or the comparison at the end would
    // check the list against itself.
    const DevServerClient::Answer newest =
        DevServerClient(server()).get("Space.List", {{"userId", "2001"}, {"pageNo", "1"}, {"pageSize", "1"}});
    // Has to stop the case: were some other post the newest, its id would be listed and the
    // cleanup would delete it.
    ASSERT_EQ(newest.json.text("/List/0/A_Content").value_or(""), "刚刚发的");
    made.articles.push_back(fd::Value(newest.json.number("/List/0/ArticleID").value_or(0)));

    // No pull-down: coming back is enough.
    std::vector<fd::Value> expected = {made.articles.back()};
    // The new post first, then the old ones in their old order.
    expected.insert(expected.end(), before.begin(), before.end());
    EXPECT_EQ(ids(), expected);
}

// Uses the real sheet and the real album, unlike pickFromAlbum. The form, its text and the
// keyboard have to come through each way out of the sheet.
TEST_F(Space, TheAddCellOpensThePictureSheetWhileTheKeyboardIsUp)
{
    writePictures(2);
    openAs(kParent);
    auto compose = composeTyping("带两张照片");
    ASSERT_TRUE(compose);
    driver.advance(1);
    ASSERT_TRUE(ui::UIKeyboard::isVisible());

    // One tap on the add cell, the keyboard still up: the sheet opens and the keyboard goes down.
    ASSERT_TRUE(driver.tap(Finder::label("添加图片")));
    driver.advance(1);
    ASSERT_EQ(driver.alerts().size(), 1u) << driver.tree();
    EXPECT_EQ(driver.alerts()[0].buttons, (std::vector<std::string>{"拍照", "从相册中选取", "取消"}));
    EXPECT_FALSE(ui::UIKeyboard::isVisible());
    // No camera on this device.
    ASSERT_TRUE(driver.pressAlertButton("拍照").ok());
    // A short step, so that the message is looked for while it is still up. The three seconds
    // further down let it go before the next tap.
    driver.advance(0.2);
    EXPECT_TRUE(shows("您的设备不支持拍照功能"));
    driver.advance(3);
    EXPECT_EQ(app()->tabBarController()->presentedViewController(), nullptr) << "nothing is presented";

    // Back to the text, then the album: the two pictures marked there join the post.
    ASSERT_TRUE(driver.tap(*compose->txtContent()));
    driver.advance(1);
    ASSERT_TRUE(ui::UIKeyboard::isVisible());
    ASSERT_TRUE(driver.tap(Finder::label("添加图片")));
    driver.advance(1);
    ASSERT_TRUE(driver.pressAlertButton("从相册中选取").ok());
    driver.advance(1);
    // Gives the library time to list its albums before one is tapped by name.
    settle();
    ASSERT_TRUE(driver.tap(Finder::text(kSavedPhotosAlbumName)));
    driver.advance(1);
    ASSERT_TRUE(driver.tap(Finder::label("photo0.png")));
    ASSERT_TRUE(driver.tap(Finder::label("photo1.png")));
    ASSERT_TRUE(driver.tap(Finder::text("完成")));
    driver.advance(1);
    EXPECT_EQ(compose->arrPic().size(), 2u);
    EXPECT_EQ(compose->txtContent()->text(), "带两张照片");
    // The picker has gone and the very same form is on top, with the text typed before the
    // pictures were chosen.
    EXPECT_EQ(top<SpaceAddViewController>(), compose);
}

TEST_F(Space, GoldenComposeWithItsAddCellAndThePictureSheet)
{
    openAs(kParent);
    auto compose = composeTyping("今天的手工课");
    ASSERT_TRUE(compose);
    driver.advance(1);
    // The add cell's picture lies inside the 70-point cell the grid gives it.
    auto* add = dynamic_cast<AddCell*>(driver.find(Finder::label("添加图片")));
    ASSERT_TRUE(add);
    // Converted to the cell's own coordinates, so that it can be compared with the cell's bounds
    // wherever the grid puts the cell.
    const ui::Rect picture = add->thumbnail()->convertRectToView(add->thumbnail()->bounds(), add);
    EXPECT_LE(picture.maxY(), add->bounds().maxY());
    EXPECT_LE(picture.maxX(), add->bounds().maxX());
    EXPECT_TRUE(golden("space-compose"));
    ASSERT_TRUE(driver.tap(Finder::label("添加图片")));
    driver.advance(1);
    ASSERT_EQ(driver.alerts().size(), 1u);
    EXPECT_TRUE(golden("space-compose-sheet"));
    // Closes the sheet, so that the case does not end with an alert still open.
    ASSERT_TRUE(driver.pressAlertButton("取消").ok());
    driver.advance(1);
}

// Twelve comments make a full page of ten and a second one of two, which takes the list through a
// full, a short and an exhausted load.
TEST_F(Space, CommentsArePagedPastOnePageAndANewOneShows)
{
    const fd::Value article = postDirect(2001, "一起来看看");
    for (int i = 0; i < 12; ++i)
        commentDirect(article, "评论 " + std::to_string(i));
    openAs(kParent);
    ASSERT_TRUE(rowOf(article));
    ASSERT_TRUE(driver.tap(cellOf(article)->lblContent()));
    driver.advance(1);
    auto detail = top<SpaceDetailViewController>();
    ASSERT_TRUE(detail);
    waitFor([&] { return detail->fakeData().size() == 10 && !detail->header()->isRefreshing(); });
    ASSERT_TRUE(detail->footer()) << "a full page adds the load-more footer";
    detail->footer()->beginRefreshing();
    waitFor([&] { return detail->fakeData().size() == 12; });
    driver.advance(1);
    // Both pages are in, so this pull can bring nothing: the message appears and the count must
    // stay at 12.
    detail->footer()->beginRefreshing();
    waitFor([&] { return shows("已无更多数据"); });
    EXPECT_EQ(detail->fakeData().size(), 12u);
    driver.advance(3);

    ASSERT_TRUE(driver.tap(*detail->txtComment()));
    ASSERT_TRUE(driver.type("第十三条"));
    ASSERT_TRUE(driver.tap(Finder::text("发送")));
    // The thirteenth comment lies on the second page, so the reload must reach beyond the first
    // ten to show it at the end.
    waitFor([&] { return detail->fakeData().size() == 13; });
    auto last = std::dynamic_pointer_cast<SpaceCommentListResponseList>(detail->fakeData().back());
    EXPECT_EQ(last->A_Content, fd::Value("第十三条")) << "reloaded from the first page up to the new comment";
    waitFor([&] { return detail->btnComment()->currentTitle() == std::optional<std::string>("评论 13"); });
}

// Comments sent one after another with the keyboard up, as a person writes
// them: after every send the new comment stands whole above the comment bar,
// though the post and its comments reach far below it.
TEST_F(Space, ANewCommentStandsAboveTheCommentBarWhileTheKeyboardIsUp)
{
    const fd::Value article = postDirect(2001, "键盘上面");
    // Four comments are there at the start, so the rounds below expect 5, 6 and 7.
    for (int i = 0; i < 4; ++i)
        commentDirect(article, "早先 " + std::to_string(i));
    openAs(kParent);
    auto detail = openDetail(article);
    ASSERT_TRUE(detail);
    ASSERT_EQ(detail->fakeData().size(), 4u);
    ASSERT_TRUE(driver.tap(*detail->txtComment()));
    driver.advance(0.5);
    ASSERT_TRUE(ui::UIKeyboard::isVisible());
    // Both references stay good through the rounds, because the same detail screen remains open.
    const ui::UITableView& table = *detail->mainTableView();
    const ui::UIView& bar = *detail->commentView();
    // Keeps one answer back until release() is called, which lets the case decide when the page
    // comes in.
    const devserver::Fault held{devserver::FaultAction::Hold, 0, 200, "", ""};
    for (std::size_t i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        // Sending ends the editing; the page that brings the new comment
        // waits until the writer has the keyboard up again for the next.
        const std::size_t asked = calls("Space.CommentList").size();
        // Queued before the comment is sent; later, the reload might be answered before the
        // keyboard is up again.
        ASSERT_TRUE(server().queue("Space.CommentList", held).ok());
        ASSERT_TRUE(driver.type("新的 " + std::to_string(i)));
        ASSERT_TRUE(driver.pressReturn());
        EXPECT_FALSE(detail->txtComment()->isFirstResponder());
        // The request has arrived and is being held, so the list still lacks the new comment while
        // the writer taps the field.
        ASSERT_TRUE(waitFor([&] { return calls("Space.CommentList").size() > asked; }));
        driver.advance(0.5);
        ASSERT_TRUE(driver.tap(*detail->txtComment()));
        driver.advance(0.5);
        ASSERT_TRUE(ui::UIKeyboard::isVisible());
        ASSERT_TRUE(server().release().ok());
        // The first round goes from 4 to 5 comments. The position is measured only once the new
        // row exists.
        ASSERT_TRUE(waitFor([&] { return detail->fakeData().size() == 4 + i; }));
        settle();
        driver.advance(0.5);
        ASSERT_TRUE(ui::UIKeyboard::isVisible());
        // The comments are section 1, so with 5 of them the newest is row 4. Converting to a null
        // view gives window coordinates, which the bar and the keyboard are compared in as well.
        const ui::Rect newest = table.convertRectToView(
            table.rectForRowAtIndexPath({1, static_cast<int>(detail->fakeData().size()) - 1}), nullptr);
        const double barTop = bar.convertRectToView(bar.bounds(), nullptr).minY();
        // The half point allows for rounding in the layout.
        EXPECT_LE(newest.maxY(), barTop + 0.5) << "the new comment is above the bar";
        EXPECT_GE(newest.minY(), 64 - 0.5) << "and below the navigation bar";
        EXPECT_LE(barTop + 44, ui::UIKeyboard::shownFrame().minY() + 0.5) << "the bar rides on the keyboard";
        driver.advance(2);
    }
    // Removes the post with its comments' page, so that later cases do not find it at the head of
    // the feed.
    DevServerClient client(server());
    EXPECT_TRUE(client.get("Space.Del", {{"userId", "2001"}, {"atrileId", article.stringValue()}}).succeeded());
}

// An empty comment page keeps the page number: the next pull asks it again
// and brings the comment written meanwhile.
TEST_F(Space, AnEmptyCommentPageIsAskedAgainAndBringsWhatWasWrittenMeanwhile)
{
    const fd::Value article = postDirect(2001, "十条评论");
    DevServerClient client(server());
    // A failed ASSERT leaves only this lambda, not the case, which is why the calls are wrapped in
    // ASSERT_NO_FATAL_FAILURE.
    const auto comment = [&](int i) {
        ASSERT_TRUE(client
                        .get("Space.CommentAdd", {{"userId", "1002"},
                                                  {"articleID", article.stringValue()},
                                                  {"conent", "评论 " + std::to_string(i)}})
                        .succeeded());
    };
    // Exactly one full page: the footer is offered although the second page is still empty.
    for (int i = 0; i < 10; ++i)
        ASSERT_NO_FATAL_FAILURE(comment(i));
    openAs(kParent);
    ASSERT_TRUE(driver.tap(cellOf(article)->lblContent()));
    driver.advance(1);
    auto detail = top<SpaceDetailViewController>();
    ASSERT_TRUE(detail);
    waitFor([&] { return detail->fakeData().size() == 10 && !detail->header()->isRefreshing(); });
    ASSERT_TRUE(detail->footer());
    // Reads the latest request on record, so at least one comment page must have been asked for
    // before it is called.
    const auto lastPageAsked = [&] { return calls("Space.CommentList").back().param("pageNo"); };
    detail->footer()->beginRefreshing();
    waitFor([&] { return shows("已无更多数据"); });
    EXPECT_EQ(lastPageAsked(), "2");
    driver.advance(3);
    ASSERT_NO_FATAL_FAILURE(comment(10));
    detail->footer()->beginRefreshing();
    EXPECT_TRUE(waitFor([&] { return detail->fakeData().size() == 11; }));
    // The eleventh comment is the first of page 2. Had the empty answer moved the number on to 3,
    // the comment would be passed over.
    EXPECT_EQ(lastPageAsked(), "2");
    EXPECT_TRUE(client.get("Space.Del", {{"userId", "2001"}, {"atrileId", article.stringValue()}}).succeeded());
}

// The like's answer is a plain envelope, and so is the post's when asked
// again: the count is one more all the same.
TEST_F(Space, AnAcceptedLikeCountsOneWhereNoReplyCarriesTheCount)
{
    const fd::Value article = postDirect(2001, "赞一个");
    openAs(kParent);
    auto detail = openDetail(article);
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->btnZan()->currentTitle(), std::optional<std::string>("赞 0"));
    // Queued before the tap, so the question that follows the like gets an envelope without a
    // post. The title can then only reach 1 by counting up from the 0 seen above.
    queueReply("Space.Get", R"({"Error":{"ErrCode":0,"SubCode":0,"RequestArgs":"Space.Get","ErrMsg":""}})");
    ASSERT_TRUE(driver.tap(*detail->btnZan()));
    ASSERT_TRUE(waitFor([&] { return calls("Space.Zan").size() == 1; }));
    settle();
    driver.advance(1);
    EXPECT_EQ(detail->btnZan()->currentTitle(), std::optional<std::string>("赞 1"));
    EXPECT_TRUE(DevServerClient(server())
                    .get("Space.Del", {{"userId", "2001"}, {"atrileId", article.stringValue()}})
                    .succeeded());
}

TEST_F(Space, ALongNicknameStaysInsideTheHeader)
{
    const std::string nickname = "小明和小红的爸爸妈妈爷爷奶奶外公外婆";
    // Done before openAs, so that the sign-in already reads the long name.
    runSql("UPDATE users SET nick_name = '" + nickname + "' WHERE id = 2001;");
    struct Undo {
        // Puts the old name back when the case returns, after a failed ASSERT too, as the other
        // cases share this user.
        ~Undo() { runSql("UPDATE users SET nick_name = '小明爸爸' WHERE id = 2001;"); }
    } undo;
    openAs(kParent);
    // The header's and those of the own posts' rows.
    const std::vector<ui::UIView*> names = driver.findAll(Finder::text(nickname));
    // The loop would pass without a single label, so finding none is a failure of its own.
    ASSERT_FALSE(names.empty());
    for (const ui::UIView* name : names) {
        // In window coordinates, so that labels in the header and in the rows are held to the same
        // screen edges, 0 and 320.
        const ui::Rect shown = name->convertRectToView(name->bounds(), nullptr);
        EXPECT_GE(shown.minX(), 0);
        EXPECT_LE(shown.maxX(), 320);
    }
}

// A double tap on a control that sends: the second tap finds it disabled
// until the server has answered the first, so one post and one comment.
TEST_F(Space, ADoubleTapPublishesOnePostAndStoresOneComment)
{
    // Holds the next answer to the method, so that the second tap surely falls before the first is
    // answered. It must be called ahead of the taps.
    const auto hold = [&](const char* method) {
        ASSERT_TRUE(server().queue(method, devserver::Fault{devserver::FaultAction::Hold, 0, 200, "", ""}).ok());
    };
    const auto doubleTap = [&](const ui::UIView& control) {
        // The point is taken once, so both taps land on the same spot even if the control changes
        // after the first. The second tap's result is dropped, as it may well find nothing enabled
        // there.
        const ui::Point at = ui::testing::UIDriver::screenCenter(control);
        ASSERT_TRUE(driver.tapAt(at));
        driver.advance(0.15);
        (void)driver.tapAt(at);
        driver.advance(0.15);
    };
    openAs(kParent);
    auto compose = composeTyping("只发一次");
    ASSERT_TRUE(compose);
    hold("Space.Send");
    const ui::UIView* publish = driver.find(Finder::text("发表"));
    ASSERT_TRUE(publish);
    ASSERT_NO_FATAL_FAILURE(doubleTap(*publish));
    ASSERT_TRUE(waitFor([&] { return calls("Space.Send").size() == 1; }));
    ASSERT_TRUE(server().release().ok());
    ASSERT_TRUE(waitFor([&] { return navigation()->viewControllers().size() == 1; }));
    settle();
    // Counted again after the answer and a settle, so a second request would have had time to show
    // up.
    EXPECT_EQ(calls("Space.Send").size(), 1u);
    waitForPage();

    // The newest post leads the list, so the front row is the one just published.
    const fd::Value article = std::dynamic_pointer_cast<ArticleRecord>(list->fakeData().front())->ArticleID;
    auto detail = openDetail(article);
    ASSERT_TRUE(detail);
    ASSERT_TRUE(driver.tap(*detail->txtComment()));
    ASSERT_TRUE(driver.type("评论一次"));
    hold("Space.CommentAdd");
    const ui::UIView* send = driver.find(Finder::text("发送"));
    ASSERT_TRUE(send);
    ASSERT_NO_FATAL_FAILURE(doubleTap(*send));
    ASSERT_TRUE(waitFor([&] { return calls("Space.CommentAdd").size() == 1; }));
    ASSERT_TRUE(server().release().ok());
    ASSERT_TRUE(waitFor([&] { return detail->fakeData().size() == 1; }));
    settle();
    EXPECT_EQ(calls("Space.CommentAdd").size(), 1u);
    // Enabled again once answered: the next tap sends.
    const ui::UIView* button = send;
    // The search gives the view that bears the text, so this climbs to the control around it.
    // Being enabled is a property of the control, and the loop ends with null if there is none.
    while (button && !dynamic_cast<const ui::UIControl*>(button))
        button = button->superview();
    ASSERT_TRUE(button);
    EXPECT_TRUE(static_cast<const ui::UIControl*>(button)->isEnabled());
    DevServerClient client(server());
    EXPECT_TRUE(client.get("Space.Del", {{"userId", "2001"}, {"atrileId", article.stringValue()}}).succeeded());
}

// The comment bar's Send key sends as 发送 does and holds it too: once the
// spinner's time is up, a tap on 发送 (or the key again) before the server
// has answered stores nothing more.
TEST_F(Space, ReturnThenATapOnSendStoresTheCommentOnce)
{
    const fd::Value article = postDirect(2001, "回车一次");
    openAs(kParent);
    ASSERT_TRUE(rowOf(article));
    auto detail = openDetail(article);
    ASSERT_TRUE(detail);
    ASSERT_TRUE(driver.tap(*detail->txtComment()));
    ASSERT_TRUE(driver.type("只存一次"));
    ASSERT_TRUE(
        server().queue("Space.CommentAdd", devserver::Fault{devserver::FaultAction::Hold, 0, 200, "", ""}).ok());
    ASSERT_TRUE(driver.pressReturn());
    ASSERT_TRUE(waitFor([&] { return calls("Space.CommentAdd").size() == 1; }));
    // The held answer outlasts the spinner, which gives way within this time. Only then can a tap
    // reach the bar, and the check below makes sure of it.
    driver.advance(10.5);
    ASSERT_FALSE(shows("Loading...")) << "the spinner no longer stands in the way";
    const ui::UIView* send = driver.find(Finder::text("发送"));
    ASSERT_TRUE(send);
    (void)driver.tapAt(ui::testing::UIDriver::screenCenter(*send));
    // The second try goes through the key: the field is tapped again for the focus, then Return is
    // pressed while the first comment is still unanswered.
    ASSERT_TRUE(driver.tap(*detail->txtComment()));
    ASSERT_TRUE(driver.pressReturn());
    driver.advance(0.5);
    ASSERT_TRUE(server().release().ok());
    ASSERT_TRUE(waitFor([&] { return detail->fakeData().size() == 1; }));
    settle();
    // One request and, in the next check, one stored row: the second attempts neither reached the
    // server nor left anything in its table.
    EXPECT_EQ(calls("Space.CommentAdd").size(), 1u);
    EXPECT_EQ(sqlNumber("SELECT COUNT(*) FROM article_comments WHERE content = '只存一次'"), 1);
    DevServerClient client(server());
    EXPECT_TRUE(client.get("Space.Del", {{"userId", "2001"}, {"atrileId", article.stringValue()}}).succeeded());
}

// A comment too long for its GET request does not go, and a refusal for
// its length that comes back anyway is said as soon as it comes: in the
// composes' words, with no spinner left turning, the draft kept, nothing stored.
TEST_F(Space, ACommentTooLongToGoIsSaidAtOnceWithTheDraftKept)
{
    const fd::Value article = postDirect(2001, "太长的评论");
    openAs(kParent);
    ASSERT_TRUE(rowOf(article));
    auto detail = openDetail(article);
    ASSERT_TRUE(detail);
    std::string longText;
    // Each of these characters takes three bytes in UTF-8 and nine once percent-escaped, so the
    // text alone adds 27,000 characters to the address.
    for (int i = 0; i < 3000; ++i)
        longText += "长";
    ui::UIPasteboard::generalPasteboard().setString(longText);
    ASSERT_TRUE(driver.tap(*detail->txtComment()));
    ASSERT_TRUE(driver.key(ui::KeyCommand::Paste));
    // Makes sure that the field took the whole paste; a shortened text might be short enough to
    // send.
    ASSERT_EQ(detail->txtComment()->text(), longText);
    ASSERT_TRUE(driver.tap(Finder::text("发送")));
    settle();
    EXPECT_TRUE(shows(kSendTooLongMessage));
    EXPECT_FALSE(shows("Loading..."));
    EXPECT_TRUE(calls("Space.CommentAdd").empty()) << "nothing the server must refuse is sent";
    EXPECT_EQ(detail->txtComment()->text(), longText) << "the draft stays";
    driver.advance(3);

    // The server's own limit may be lower: its refusal is said the same way.
    devserver::Fault refused;
    // Answers the next comment with this status and body in place of the server's own reply. 414
    // is HTTP's status for an address that is too long.
    refused.action = devserver::FaultAction::Body;
    refused.status = 414;
    refused.contentType = "application/json";
    refused.body = R"({"Error":{"ErrCode":1,"SubCode":2,"RequestArgs":"","ErrMsg":"请求地址过长"}})";
    ASSERT_TRUE(server().queue("Space.CommentAdd", refused).ok());
    ASSERT_TRUE(driver.tap(*detail->txtComment()));
    // Selects the long draft, so that the typed words replace it and the request is short enough
    // to leave the app.
    ASSERT_TRUE(driver.key(ui::KeyCommand::SelectAll));
    ASSERT_TRUE(driver.type("短评论"));
    ASSERT_TRUE(driver.tap(Finder::text("发送")));
    ASSERT_TRUE(waitFor([&] { return calls("Space.CommentAdd").size() == 1; }));
    settle();
    driver.advance(0.5); // the spinner fades as the message comes
    EXPECT_TRUE(shows(kSendTooLongMessage));
    EXPECT_FALSE(shows("Loading..."));
    EXPECT_EQ(detail->txtComment()->text(), "短评论");
    // The refusal stands in for the server's handling, so the comment must not be in the table
    // although it was sent.
    EXPECT_EQ(sqlNumber("SELECT COUNT(*) FROM article_comments WHERE content = '短评论'"), 0);
    driver.advance(3);
    DevServerClient client(server());
    EXPECT_TRUE(client.get("Space.Del", {{"userId", "2001"}, {"atrileId", article.stringValue()}}).succeeded());
}

TEST_F(Space, TheBadgeCountsUnreadSpaceItemsUntilTheTabShows)
{
    // Starts the app without openAs, which would select the space tab and so clear the badge this
    // case is about.
    signInDirect(kParent);
    schoolLetsPublish();
    launch();
    // Written straight to the local store, for the user signed in above; the notification below
    // then makes the tab bar read it.
    SqliteHelper::UpdateUnreadMessage(fd::Value(2001), fd::Value(3), fd::Value(SpaceListViewController::kSpaceUnreadType));
    ui::UITabBarItem& item = *app()->tabBarController()->viewControllers()[kSpaceTab]->tabBarItemIfMade();
    // As the unread poll announces new items.
    fd::NotificationCenter::defaultCenter().post(kUnreadMessageNotification);
    // The store's count: these three and what the launch's poll brought.
    const int unread = SqliteHelper::getUnreadMessageCounts(fd::Value(2001), fd::Value(7));
    // The launch's own poll may have added to the three, so the case compares with the stored
    // count and not with a fixed 3.
    ASSERT_GE(unread, 3);
    waitFor([&] { return item.badgeValue() == std::optional<std::string>(std::to_string(unread)); });
    app()->tabBarController()->setSelectedIndex(kSpaceTab);
    driver.drain();
    // No badge at all, not a "0", and the stored count is cleared along with it.
    EXPECT_EQ(item.badgeValue(), std::nullopt);
    EXPECT_EQ(SqliteHelper::getUnreadMessageCounts(fd::Value(2001), fd::Value(7)), 0);
}

// The stored count shows as the tab bar is built, before any poll answers.
TEST_F(Space, TheBadgeShowsTheStoredCountFromTheStart)
{
    signInDirect(kParent);
    schoolLetsPublish();
    // Stored before the launch, so the count is already there when the tab bar is built.
    SqliteHelper::UpdateUnreadMessage(fd::Value(2001), fd::Value(2),
                                      fd::Value(SpaceListViewController::kSpaceUnreadType));
    // With the poll's answer held back, the 2 on the badge can only come from the store.
    ASSERT_TRUE(
        server().queue("UnreadMessageApi.List", devserver::Fault{devserver::FaultAction::Hold, 0, 200, "", ""}).ok());
    launch();
    driver.drain();
    ui::UITabBarItem& item = *app()->tabBarController()->viewControllers()[kSpaceTab]->tabBarItemIfMade();
    EXPECT_EQ(item.badgeValue(), std::optional<std::string>("2"));
    // Lets the held poll finish before the case ends, so that no request is left waiting.
    ASSERT_TRUE(server().release().ok());
    settle();
}

// Fixed pages (times, texts and counts), so that the pictures do not follow the clock.
std::string goldenSpacePage(const std::string& files)
{
    // Builds one attachment whose address points at the devserver's demo files: stem 1 gives
    // demo-1_small.png. The pictures are therefore really loaded, and only the page around them is
    // fixed.
    auto picture = [&](int id, int stem) {
        return R"({"AttachmentID":)" + std::to_string(id) + R"(,"A_Filename":")" + files + "/files/demo/demo-" +
               std::to_string(stem) + R"(_small.png","A_Isimage":true})";
    };
    // The first post has four pictures and the second none, so the golden shows both kinds of row.
    // IsNext is false and TotalSize matches the two entries, so the page is a complete list.
    return R"({"Error":{"ErrCode":0,"SubCode":0,"RequestArgs":"Space.List","ErrMsg":""},)"
           R"("Property":{"PageSize":10,"IsList":true,"IsNext":false,"TotalSize":2,"ObjName":"SpaceListResponseList","PageIndex":1},)"
           R"("List":[{"ArticleID":9901,"A_UserID":1002,"A_Content":"今天的手工课，孩子们做了漂亮的纸灯笼。",)"
           R"("CreateOn":"2026-12-01 09:30:00","LikeCount":3,"ComentCount":2,"Attachments":[)" +
           picture(1, 1) + "," + picture(2, 2) + "," + picture(3, 3) + "," + picture(4, 4) +
           R"(]},{"ArticleID":9900,"A_UserID":1002,"A_Content":"明天上午九点开家长会。",)"
           R"("CreateOn":"2026-11-30 18:05:00","LikeCount":0,"ComentCount":0,"Attachments":[]}]})";
}

// Two comments on article 9901, the post opened from the fixed feed. The avatars are empty, and
// the texts and times are constant, so the picture stays the same from run to run.
std::string goldenSpaceComments()
{
    auto comment = [](int id, const char* name, const char* text, const char* at) {
        return R"({"ArticleCommentID":)" + std::to_string(id) + R"(,"A_FromUserID":2001,"A_ToUserID":1002,"A_ArticleID":9901,)"
               R"("A_Content":")" + text + R"(","CreateOn":")" + at + R"(","User":{"U_NickName":")" + name +
               R"(","U_CName":"刘强","U_Avatar":""}})";
    };
    return R"({"Error":{"ErrCode":0,"SubCode":0,"RequestArgs":"Space.CommentList","ErrMsg":""},)"
           R"("Property":{"PageSize":10,"IsList":true,"IsNext":false,"TotalSize":2,"ObjName":"SpaceCommentListResponseList","PageIndex":1},)"
           R"("List":[)" +
           comment(1, "小明爸爸", "真好看！", "2026-12-01 10:02:00") + "," +
           comment(2, "思思妈妈", "孩子们辛苦了", "2026-12-01 11:15:00") + "]}";
}

TEST_F(Space, GoldenFeedAndDetailWithTheKeyboardUp)
{
    signInDirect(kTeacher);
    // Queued before openAs, since the list asks for its first page as soon as the tab is shown.
    queueReply("Space.List", goldenSpacePage(server().baseUrl()));
    openAs(kTeacher);
    // Two rows show that the fixed page was the one loaded, and not the server's own feed.
    ASSERT_EQ(list->fakeData().size(), 2u);
    // The four pictures have arrived from the server.
    waitFor([&] {
        // Looked up on each poll, because the cell may be replaced while the pictures are
        // arriving.
        auto cell = cellOf(fd::Value(9901));
        if (!cell)
            return false;
        for (const auto& photo : cell->imageBaseView().subviews()) {
            auto* view = dynamic_cast<ui::UIImageView*>(photo.get());
            if (!view || !view->image())
                return false;
        }
        // The loop passes when there are no views yet, so the number is checked too.
        return cell->imageBaseView().subviews().size() == 4;
    });
    driver.advance(3);
    // Each photo fills its 90 x 100 view, cropped where it is too wide: its
    // colour from edge to edge, no blank band above or below it.
    const auto image = driver.render();
    for (const auto& photo : cellOf(fd::Value(9901))->imageBaseView().subviews()) {
        const ui::Point centre = ui::testing::UIDriver::screenCenter(*photo);
        // Offsets are in points from the photo's middle, and the render has two pixels to the
        // point.
        const auto pixel = [&](double dx, double dy) {
            return image->bitmap().pixel(static_cast<std::uint32_t>(2 * (centre.x + dx)),
                                         static_cast<std::uint32_t>(2 * (centre.y + dy)));
        };
        const gfx::Rgba8 colour = pixel(0, 0);
        EXPECT_NE(colour, (gfx::Rgba8{255, 255, 255, 255}));
        // Half the view is 45 by 50 points, so offsets of 44 and 49 lie one point inside its
        // edges. A photo fitted without cropping would leave blank there.
        for (const ui::Point edge : {ui::Point{0, -49}, ui::Point{0, 49}, ui::Point{-44, -49}, ui::Point{44, 49}})
            EXPECT_EQ(pixel(edge.x, edge.y), colour) << "at " << edge.x << ", " << edge.y << " from the middle";
    }
    EXPECT_TRUE(golden("space-feed"));

    // Queued before the tap that opens the detail, which asks for the comments at once.
    queueReply("Space.CommentList", goldenSpaceComments());
    ASSERT_TRUE(driver.tap(cellOf(fd::Value(9901))->lblContent()));
    driver.advance(1);
    auto detail = top<SpaceDetailViewController>();
    ASSERT_TRUE(detail);
    waitFor([&] { return detail->fakeData().size() == 2 && !detail->header()->isRefreshing(); });
    ASSERT_TRUE(driver.tap(*detail->txtComment()));
    driver.advance(1);
    // Scrolled to the comments above the comment bar.
    ui::UIScrollView& scroll = *detail->mainScrollView();
    // Goes to the end of the content: 700 high in a view of 400 gives 300. The max keeps the
    // offset at 0 when the content is shorter than the view.
    scroll.setContentOffset({0, std::max(0.0, scroll.contentSize().height - scroll.bounds().size.height)});
    driver.advance(3);
    EXPECT_TRUE(golden("space-detail-keyboard"));
}

} // namespace
} // namespace tov::testing
