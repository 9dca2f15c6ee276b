// School notices end to end: a head teacher writes homework with two pictures
// from the picker folder to a class, the server receives them as image_0
// and image_1, and a parent of the class reads it with its photo row; a
// picture taken with the camera joins the form; the notice lists as a parent
// sees them.
#include "screens/support/ScreenTest.h"

#include "graphics/Image.h"
#include "model/school/HomeworkListResponse.h"
#include "screens/account/AddGroupViewController.h"
#include "screens/school/HomeworkAddViewController.h"
#include "screens/school/HomeworkListCell.h"
#include "screens/school/HomeworkViewController.h"
#include "startup/TovAppDelegate.h"
#include "support/TestHome.h"
#include "tools/devserver/DevServerClient.h"
#include "ui/AssetPickerController.h"
#include "ui/AssetViewController.h"
#include "ui/AssetViews.h"
#include "ui/AssetsLibrary.h"
#include "ui/UIViewControllerBase.h"
#include "uikit/UIImagePickerController.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITabBarController.h"

#include <fstream>

namespace tov::testing {
namespace {

namespace fs = std::filesystem;
using ui::testing::Finder;

// Runs the school notice screens from both ends: a head teacher composes homework, the recorded
// request is examined, and the lists are opened to see what arrived. The base fixture opens a list
// by class name and leads from its add button through the chooser back to the same compose form;
// the derived fixtures add helpers and clean-up for their own data. The picture folder is a static
// setting shared by the pickers, so it points at a temporary directory during a test and is
// cleared after it. A test that signs in a second time quits the program first.
class SchoolNotices : public ScreenTest {
protected:
    SchoolNotices()
    {
        // The temporary directory is a member, so it already exists when the constructor's body
        // runs.
        ui::UIImagePickerController::setLibraryFolder(pictures.path());
        AssetsLibrary::setAccessAllowed(true);
    }
    // The body of a destructor runs before the members go, so the setting is cleared while the
    // directory still exists and does not point at a removed one.
    ~SchoolNotices() override { ui::UIImagePickerController::setLibraryFolder(std::nullopt); }

    // A bare pointer that keeps nothing alive: after a screen is popped or the program quits, take
    // a new one. Null means that another kind of screen is on top.
    template <class Screen> Screen* top() { return topScreen<Screen>(); }
    void still() { settleStill(); }
    // Signs in and opens the list as the messages tab does: by its class name.
    SchoolNoticeListViewController* openList(const std::string& account, const std::string& className)
    {
        signInDirect(account);
        launch();
        auto list = ViewControllerBase::viewControllerForName(className, className);
        // ASSERT macros return without a value and so cannot stand in a function that returns a
        // pointer. Hence the EXPECT to record the failure and the separate test to leave.
        EXPECT_TRUE(list);
        if (!list)
            return nullptr;
        list->setHidesBottomBarWhenPushed(true);
        selectedNavigation()->pushViewController(list, false);
        still();
        // Asked for by the common base type, so the same helper serves the homework, healthcare
        // and album lists.
        return top<SchoolNoticeListViewController>();
    }
    void writePicture(const std::string& name, gfx::Rgba8 colour)
    {
        // Wider than high on purpose for the camera test: sides of 60 and 40 can become equal
        // there through the crop alone.
        auto png = gfx::Image::filled({60, 40}, colour)->pngData();
        ASSERT_TRUE(png);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // when the method returns. Binary mode keeps newline bytes in the PNG from being
        // translated.
        std::ofstream(pictures.path() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    }
    // From the list: the add button, then the organisation ticked in the
    // chooser; the compose screen back on top (null on the way: failures).
    HomeworkAddViewController* composeTo(const std::string& organisation)
    {
        EXPECT_TRUE(driver.tap(Finder::label("发表说说")));
        still();
        auto* compose = top<HomeworkAddViewController>();
        // The steps are joined so that the first failure ends the chain: no tap on 选择 without a
        // compose screen, and no wait for the organisation without that tap.
        if (!compose || !driver.tap(Finder::text("选择")) ||
            !waitFor([&] { return driver.find(Finder::text(organisation)) != nullptr; }))
            return nullptr;
        still();
        tick(organisation);
        auto* chooser = top<AddGroupViewController>();
        if (!chooser)
            return nullptr;
        EXPECT_EQ(chooser->arrSOrgin()->size(), 1u) << "ticked";
        // Compares the list objects themselves. Chooser and form share one list, so a tick changes
        // the form's choice at once, without being handed back on the way out.
        EXPECT_EQ(chooser->arrSOrgin(), compose->arrSOrgin()) << "the compose's own list";
        EXPECT_TRUE(driver.tap(Finder::text("完成")));
        still();
        EXPECT_EQ(top<HomeworkAddViewController>(), compose) << "the choice pops back to the compose screen" << driver.tree();
        EXPECT_TRUE(driver.find(Finder::text(organisation))) << "the class in the panel";
        // A different compose screen on top counts as failure, since the caller would otherwise
        // type into a form other than the one whose choice was checked.
        return top<HomeworkAddViewController>() == compose ? compose : nullptr;
    }

    TempDir pictures;
};

TEST_F(SchoolNotices, HomeworkWithTwoPicturesReachesTheParentsOfTheClass)
{
    writePicture("p00.png", {200, 60, 60, 255});
    writePicture("p01.png", {60, 60, 200, 255});
    auto* list = openList(kTeacher, "HomeworkViewController");
    ASSERT_TRUE(list);
    auto* compose = composeTo("大一班");
    ASSERT_TRUE(compose);

    ASSERT_TRUE(driver.tap(*compose->txtContent()));
    still();
    // The result is kept so that a failure can print its reason along with the view tree.
    auto typed = driver.type("Read the story twice");
    ASSERT_TRUE(typed) << typed.error().description() << driver.tree();
    compose->view().endEditing(true);
    still();
    EXPECT_EQ(compose->txtContent()->text(), "Read the story twice");
    ASSERT_TRUE(driver.tap(Finder::label("添加图片")));
    still();
    ASSERT_TRUE(driver.pressAlertButton("从相册中选取"));
    still();
    ASSERT_TRUE(compose->picker());
    EXPECT_EQ(compose->picker()->maximumNumberOfSelection(), 9);
    ASSERT_TRUE(driver.tap(Finder::text(kSavedPhotosAlbumName)));
    still();
    auto* grid = dynamic_cast<AssetViewController*>(compose->picker()->topViewController());
    ASSERT_TRUE(grid);
    for (int index : {0, 1}) {
        // One table row holds several pictures, so both are reached through the first cell, at
        // places 0 and 1. The cell is fetched anew for the second tap instead of trusting the one
        // from before the first.
        auto cell = std::dynamic_pointer_cast<AssetViewCell>(grid->tableView().cellForRowAtIndexPath({0, 0}));
        ASSERT_TRUE(cell);
        ASSERT_TRUE(driver.tap(cell->assetViews()[static_cast<std::size_t>(index)]->tapAssetView()));
    }
    ASSERT_TRUE(driver.tap(Finder::text("完成")));
    still();
    ASSERT_EQ(compose->arrPic().size(), 2u);
    EXPECT_TRUE(driver.find(Finder::label("添加图片"))) << "room for more";
    EXPECT_TRUE(golden("homework_compose"));

    ASSERT_TRUE(driver.tap(Finder::text("发送")));
    ASSERT_TRUE(waitFor([&] { return !calls("Homework.Add").empty(); }));
    still();
    const auto sent = calls("Homework.Add").front();
    EXPECT_EQ(sent.verb, "POST");
    std::vector<std::string> parts;
    for (const auto& part : sent.parts) {
        // Plain form fields carry no filename, so this leaves the uploaded files, in the order
        // they were sent.
        if (part.filename)
            parts.push_back(part.name);
    }
    EXPECT_EQ(parts, (std::vector<std::string>{"image_0", "image_1"}));
    // The title has to be present and empty: a missing parameter would not compare equal to an
    // empty string.
    EXPECT_EQ(sent.param("title"), "");
    const std::string strJson = sent.param("strJson").value_or("");
    EXPECT_NE(strJson.find("\"SOrgin\""), std::string::npos) << strJson;
    EXPECT_EQ(strJson.find("OptionItem"), std::string::npos) << "a notice carries no options";
    // The server records the call before it answers: the form closes on the answer.
    EXPECT_TRUE(waitFor([&] { return top<HomeworkViewController>() != nullptr; })) << "back at the list";

    // The teacher's program ends before the parent signs in, and the pointers to its screens must
    // not be used from here on.
    quitProgram();
    auto* parentList = openList(kParent, "HomeworkViewController");
    ASSERT_TRUE(parentList);
    ASSERT_TRUE(waitFor([&] { return !parentList->fakeData().empty(); }));
    still();
    EXPECT_FALSE(driver.find(Finder::label("发表说说"))) << "a parent has no add button";
    auto first = std::dynamic_pointer_cast<SchoolNoticeListCell>(
        parentList->mainTableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(first);
    // The label may have no attributed text, in which case an empty string makes the comparison
    // fail instead of a null being followed.
    EXPECT_EQ(first->lblContent().attributedText() ? first->lblContent().attributedText()->string() : "",
              "Read the story twice");
    EXPECT_EQ(first->photoViews().size(), 2u);
    EXPECT_EQ(first->imageBaseView().frame().size.height, 105) << "one row of photos";
}

// A double tap on 发送: the button is disabled from the first tap until the
// server answers, so one homework.
TEST_F(SchoolNotices, ADoubleTapSendsTheHomeworkOnce)
{
    // The clean-up sits in a destructor so that it also runs when an ASSERT leaves the test early.
    // Recipients go first, as they are found through the notice's content.
    struct Undo {
        ~Undo()
        {
            runSql(
                "DELETE FROM notice_recipients WHERE notice_id IN (SELECT id FROM notices WHERE content = '只发一次');"
                "DELETE FROM notices WHERE content = '只发一次';");
        }
    } undo;
    ASSERT_TRUE(openList(kTeacher, "HomeworkViewController"));
    auto* compose = composeTo("大一班");
    ASSERT_TRUE(compose);
    ASSERT_TRUE(driver.tap(*compose->txtContent()));
    still();
    ASSERT_TRUE(driver.type("只发一次"));
    // The server keeps back its answer until release() below, so the form is still open and
    // waiting when the second tap lands.
    ASSERT_TRUE(server().queue("Homework.Add", devserver::Fault{devserver::FaultAction::Hold, 0, 200, "", ""}).ok());
    const ui::UIView* send = driver.find(Finder::text("发送"));
    ASSERT_TRUE(send);
    // The point is taken before the first tap, so the second one hits the same spot whatever state
    // the button is in by then.
    const ui::Point at = ui::testing::UIDriver::screenCenter(*send);
    ASSERT_TRUE(driver.tapAt(at));
    driver.advance(0.15);
    (void)driver.tapAt(at);
    ASSERT_TRUE(waitFor([&] { return calls("Homework.Add").size() == 1; }));
    ASSERT_TRUE(server().release().ok());
    ASSERT_TRUE(waitFor([&] { return top<HomeworkViewController>() != nullptr; }));
    // The wait above ended at the first call and proves nothing about a second. Settling after the
    // form has closed gives a late duplicate time to show up before the final count.
    settle();
    EXPECT_EQ(calls("Homework.Add").size(), 1u);
}

// "发表成功" as the form closes, while the list reloads behind it: the list's
// page leaves the message on screen for its time.
TEST_F(SchoolNotices, ThePublishedMessageOutlastsTheListsReload)
{
    // Declared before anything is sent, so the homework is removed on every way out of the test.
    struct Undo {
        ~Undo()
        {
            runSql("DELETE FROM notice_recipients WHERE notice_id IN (SELECT id FROM notices WHERE content = '读两遍');"
                   "DELETE FROM notices WHERE content = '读两遍';");
        }
    } undo;
    auto* list = openList(kTeacher, "HomeworkViewController");
    ASSERT_TRUE(list);
    ASSERT_TRUE(waitFor([&] { return !list->fakeData().empty(); })) << "a list to reload";
    still();
    auto* compose = composeTo("大一班");
    ASSERT_TRUE(compose);
    ASSERT_TRUE(driver.tap(*compose->txtContent()));
    still();
    ASSERT_TRUE(driver.type("读两遍"));
    // Tells the reloaded list from the old one by its first row. An empty list or a row of another
    // type gives a null pointer and so counts as not yet reloaded.
    auto newestIsOurs = [list] {
        const auto& rows = list->fakeData();
        auto first = rows.empty() ? nullptr : std::dynamic_pointer_cast<HomeworkListResponseList>(rows.front());
        return first && first->H_Content == fd::Value("读两遍");
    };
    // The helper's own fatal failures would end just the helper; this wrapper makes them end the
    // test too. It receives the message, the call to watch, the action that sends, and the
    // condition that shows the new rows are in.
    ASSERT_NO_FATAL_FAILURE(expectMessageOutlastsReload(
        "发表成功", "Homework.List", [&] { ASSERT_TRUE(driver.tap(Finder::text("发送"))); }, newestIsOurs));
    EXPECT_TRUE(top<HomeworkViewController>());
}

TEST_F(SchoolNotices, APictureTakenWithTheCameraLandsInTheHomeworkForm)
{
    writePicture("shot.png", {40, 160, 90, 255});
    // The test camera is a static setting, so it is tied to a scope: the destructor resets it even
    // when an ASSERT returns early, and later tests do not inherit the shot.
    struct CameraStandIn {
        explicit CameraStandIn(fs::path shot) { ui::UIImagePickerController::setTestCamera(std::move(shot)); }
        ~CameraStandIn() { ui::UIImagePickerController::setTestCamera(std::nullopt); }
    } camera(pictures.path() / "shot.png");
    ASSERT_TRUE(openList(kTeacher, "HomeworkViewController"));
    ASSERT_TRUE(driver.tap(Finder::label("发表说说")));
    still();
    auto* compose = top<HomeworkAddViewController>();
    ASSERT_TRUE(compose);

    ASSERT_TRUE(driver.tap(Finder::label("添加图片")));
    still();
    ASSERT_EQ(driver.alerts().size(), 1u);
    EXPECT_EQ(driver.alerts()[0].buttons, (std::vector<std::string>{"拍照", "从相册中选取", "取消"}));
    ASSERT_TRUE(driver.pressAlertButton("拍照"));
    still();
    // Editing is allowed: the square crop is confirmed.
    ASSERT_TRUE(driver.tap(Finder::text("选取")));
    still();
    EXPECT_EQ(top<HomeworkAddViewController>(), compose) << "the camera is gone";
    ASSERT_EQ(compose->arrPic().size(), 1u) << "the shot is in the form";
    const auto taken = compose->arrPic()[0]->size();
    // The shot is 60 by 40, so equal sides show that the confirmed crop was delivered and not the
    // picture as taken.
    EXPECT_EQ(taken.width, taken.height) << "the square cut out of the shot";
    EXPECT_TRUE(driver.find(Finder::label("picture 0"))) << "shown in the grid";
    EXPECT_TRUE(driver.find(Finder::label("添加图片"))) << "room for more";
}

// A suite of its own: the demo school as seeded, without the homework above.
class NoticeLists : public SchoolNotices {
protected:
    // The times follow the server's clock: blanked for the picture.
    void blankTimes(SchoolNoticeListViewController& list)
    {
        // The visible cells are enough, because the picture compared afterwards shows no others.
        for (const auto& cell : list.mainTableView()->visibleCells()) {
            if (auto row = std::dynamic_pointer_cast<SchoolNoticeListCell>(cell))
                row->lblTime().setText("");
        }
    }
};

TEST_F(NoticeLists, EachNoticeListAsAParentSeesIt)
{
    struct Case {
        const char* screen;
        const char* golden;
        const char* title;
        double textEnd; // where the text's lines may run to: over the photos, or (no photos) to the time's end
    };
    // The text runs to 280 in the two lists with photos and to 305 in the healthcare list, where
    // it may reach the end of the time.
    for (const Case& c : {Case{"HomeworkViewController", "homework_list", "教学内容", 280},
                          Case{"HealthcareViewController", "healthcare_list", "防疫保健", 305},
                          Case{"CampusAlbumViewController", "campus_album_list", "校园相册", 280}}) {
        SCOPED_TRACE(c.screen);
        auto* list = openList(kParent, c.screen);
        ASSERT_TRUE(list);
        ASSERT_TRUE(waitFor([&] { return !list->fakeData().empty(); }));
        still();
        EXPECT_TRUE(driver.find(Finder::text(c.title)));
        for (const auto& cell : list->mainTableView()->visibleCells()) {
            if (auto row = std::dynamic_pointer_cast<SchoolNoticeListCell>(cell)) {
                EXPECT_EQ(row->lblContent().frame().maxX(), c.textEnd);
                // The row has room for its text and photos above the sender.
                row->layoutIfNeeded();
                const double sender = row->btnAuthor().frame().minY();
                EXPECT_LE(row->lblContent().frame().maxY(), sender);
                // A row without photos hides this box, and its frame then says nothing about the
                // room in the row.
                if (!row->imageBaseView().isHidden()) {
                    EXPECT_LE(row->imageBaseView().frame().maxY(), sender);
                }
            }
        }
        // Comes after the frame checks and straight before the picture, so the rows are measured
        // with their real times in place.
        blankTimes(*list);
        EXPECT_TRUE(golden(c.golden));
        // Each round signs in and launches afresh through openList, so the program of this round
        // has to end first.
        quitProgram();
    }
}

// A suite of its own: the album post it adds stays out of the other lists.
class AlbumRows : public SchoolNotices {
protected:
    // A long text takes more lines in the label's 265 than in the wider box
    // the row is measured in, more than the row's spare room makes up for.
    static std::string text()
    {
        std::string text;
        // 42 repeats of 12 characters make 504. The text is the same at every call, which lets the
        // clean-up and the test find the post by its whole content.
        for (int i = 0; i < 42; ++i)
            text += "相册一二三四五六七八九十";
        return text;
    }
    void TearDown() override
    {
        const std::string notice = "(SELECT id FROM notices WHERE content = '" + text() + "')";
        // Pictures and recipients go before the notice itself: all three statements find it
        // through the same subselect, which is empty once the notice is deleted.
        runSql("DELETE FROM pictures WHERE owner_kind = 1 AND owner_id IN " + notice +
               "; DELETE FROM notice_recipients WHERE notice_id IN " + notice + "; DELETE FROM notices WHERE id IN " +
               notice + ";");
        SchoolNotices::TearDown();
    }
};

TEST_F(AlbumRows, ALongTextMakesRoomForItsPhotosAboveTheSender)
{
    auto png = gfx::Image::filled({60, 40}, {90, 140, 200, 255})->pngData();
    ASSERT_TRUE(png);
    DevServerClient client(server());
    // Posted straight to the API before the list is opened, so the row is there at the first load
    // and the compose form plays no part in this test.
    ASSERT_TRUE(client
                    .post("SchoolAlbum.Add",
                          {{"userId", "1002"},
                           {"title", ""},
                           {"content", text()},
                           {"strJson", targetsJson({.organizations = {11}})}},
                          {CallFile{"image_0", "a.png", std::string(png->begin(), png->end())}})
                    .succeeded());
    auto* list = openList(kParent, "CampusAlbumViewController");
    ASSERT_TRUE(list);
    ASSERT_TRUE(waitFor([&] { return !list->fakeData().empty(); }));
    still();
    auto row = std::dynamic_pointer_cast<SchoolNoticeListCell>(list->mainTableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(row);
    // Confirms that the first row is the post just added; otherwise the frame checks below could
    // pass on a shorter text that needs no extra room.
    ASSERT_EQ(row->lblContent().attributedText() ? row->lblContent().attributedText()->string() : "", text());
    // Frames are brought up to date before they are compared: the text must end above the photos,
    // and the photos above the sender.
    row->layoutIfNeeded();
    ASSERT_FALSE(row->imageBaseView().isHidden());
    EXPECT_LE(row->lblContent().frame().maxY(), row->imageBaseView().frame().minY());
    EXPECT_LE(row->imageBaseView().frame().maxY(), row->btnAuthor().frame().minY()) << "the sender stays clear";
}

// A suite of its own: the homework it adds stays out of the other lists.
class HomeworkSending : public SchoolNotices {
protected:
    // Homework of the head teacher to class 11, straight through the API.
    static void addHomework(const std::string& content)
    {
        DevServerClient client(server());
        ASSERT_TRUE(client
                        .post("Homework.Add",
                              {{"userId", "1002"},
                               {"title", ""},
                               {"content", content},
                               {"strJson", targetsJson({.organizations = {11}})}},
                              {})
                        .succeeded());
    }
    // The texts of the rows the list holds and its table shows, top first.
    static std::vector<std::string> shownTexts(SchoolNoticeListViewController& list)
    {
        std::vector<std::string> texts;
        for (const auto& row : list.fakeData()) {
            // A row that is no notice becomes a question mark instead of being dropped, so
            // positions and the count still match the table's.
            const std::optional<SchoolNotice> notice = schoolNoticeOf(row);
            texts.push_back(notice ? notice->content : "?");
        }
        EXPECT_EQ(list.mainTableView()->numberOfRowsInSection(0), static_cast<int>(texts.size()));
        return texts;
    }
};

TEST_F(HomeworkSending, AfterSendingTheListShowsTheNewHomeworkFirstAndEveryRowItHeld)
{
    addHomework("第二份作业");
    addHomework("第三份作业");
    auto* list = openList(kTeacher, "HomeworkViewController");
    ASSERT_TRUE(list);
    // Three rows are the two added here and the one the school was seeded with.
    ASSERT_TRUE(waitFor([&] { return list->fakeData().size() == 3; }));
    still();
    const std::vector<std::string> before = shownTexts(*list);
    // The newest comes first, which the expected order after sending builds on.
    ASSERT_EQ(before.front(), "第三份作业");

    auto* compose = composeTo("大一班");
    ASSERT_TRUE(compose);
    ASSERT_TRUE(driver.tap(*compose->txtContent()));
    still();
    ASSERT_TRUE(driver.type("新的作业"));
    // Opening the list has already made calls, so the wait below compares with this count and not
    // with zero.
    const std::size_t listed = calls("Homework.List").size();
    ASSERT_TRUE(driver.tap(Finder::text("发送")));
    // Being back at the list is not enough, as the old rows are still there at that moment; a
    // further list request must have been made as well.
    ASSERT_TRUE(waitFor([&] { return top<HomeworkViewController>() && calls("Homework.List").size() > listed; }));
    still();

    // No pull-down: coming back is enough.
    std::vector<std::string> expected = {"新的作业"};
    // The new homework followed by the three earlier rows in their old order: a lost, doubled or
    // reordered row fails the comparison.
    expected.insert(expected.end(), before.begin(), before.end());
    EXPECT_EQ(shownTexts(*list), expected);
}

TEST_F(SchoolNotices, PhotoRowsHoldThreeAndRowsCountEachStartedRow)
{
    struct Case {
        std::size_t photos;
        int rows;
        double lastY;
    };
    // Three photos fill a row and a started row counts in full: 4 photos need 2 rows and 7 need 3.
    // The last of 7 has index 6, which falls in the third row, at 2 times 105 = 210.
    for (const Case& c : {Case{1, 1, 0}, Case{3, 1, 0}, Case{4, 2, 105}, Case{7, 3, 210}}) {
        EXPECT_EQ(SchoolPhotoGrid::rows(c.photos), c.rows) << c.photos;
        // Indices start at zero, so the last photo is the count less one. A count of zero would
        // wrap round in this unsigned type and has no place in the table.
        EXPECT_EQ(SchoolPhotoGrid::frameAt(c.photos - 1).origin.y, c.lastY) << c.photos;
    }
    EXPECT_EQ(SchoolPhotoGrid::frameAt(2).origin.x, 190);
    // The fourth photo starts a new row and so returns to the left edge.
    EXPECT_EQ(SchoolPhotoGrid::frameAt(3).origin.x, 0);
}

} // namespace
} // namespace tov::testing
