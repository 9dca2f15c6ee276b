// A parent at the demo's window posts to the space: signed in by the demo
// (typing into the login form), the space tab clicked, a text typed with the
// computer's keyboard, the add cell clicked while the keyboard is up, the
// one picture of the picker's folder marked, the post sent; pulled into the
// feed, opened and commented on. The devserver holds the post, its picture
// and the comment, and the screen shows the picture in the feed and the detail.
#include "DemoRun.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tov::testing {
namespace {

// The picture's colour: nothing else on these screens is magenta.
constexpr int kSpaceWindowRed = 255, kSpaceWindowGreen = 0, kSpaceWindowBlue = 255;

// Points of the screen (320 x 568), at 2 pixels a point.
struct SpaceWindowSpot {
    int x, y;
};
constexpr SpaceWindowSpot kSpaceTab{200, 543}, kPostButton{280, 42}, kPostText{160, 144}, kAddCell{50, 264},
    kFromAlbum{160, 486}, kAlbumRow{160, 109}, kFirstThumbnail{160, 104}, kPickerDone{291, 42}, kSend{296, 42},
    kFirstPostText{160, 313}, kCommentField{130, 546};

// Magenta pixels in a rectangle of points.
int spaceWindowPicturePixels(const gfx::Image& shot, int x0, int y0, int x1, int y1)
{
    return countNear(shot, 2 * x0, 2 * y0, 2 * x1, 2 * y1, kSpaceWindowRed, kSpaceWindowGreen, kSpaceWindowBlue, 40);
}

bool spaceWindowShowsPicture(const gfx::Image& shot, int x0, int y0, int x1, int y1)
{
    return shot.bitmap().width() == 640 && spaceWindowPicturePixels(shot, x0, y0, x1, y1) > (x1 - x0) * (y1 - y0);
}

// The list's light blue cover under the navigation bar.
bool spaceWindowShowsTheList(const gfx::Image& shot)
{
    return shot.bitmap().width() == 640 && countNear(shot, 0, 140, 640, 230, 141, 209, 227, 12) > 640 * 80;
}

// The form: its white text box on the light grey ground, no cover.
bool spaceWindowShowsTheForm(const gfx::Image& shot)
{
    return shot.bitmap().width() == 640 && countNear(shot, 40, 160, 600, 380, 255, 255, 255, 4) > 560 * 200 &&
           countNear(shot, 0, 150, 16, 400, 242, 242, 242, 6) > 16 * 240;
}

// The sheet: the screen dimmed behind a light column of buttons at the bottom.
bool spaceWindowShowsTheSheet(const gfx::Image& shot)
{
    return shot.bitmap().width() == 640 && near(shot.bitmap().pixel(320, 60), 0, 93, 138, 20) &&
           countNear(shot, 20, 850, 620, 1010, 247, 247, 247, 6) > 600 * 140;
}

TEST(SpaceWindow, AParentPostsAPictureAndCommentsOnIt)
{
    const auto xvfb = tool("Xvfb"), xdotool = tool("xdotool");
    ASSERT_TRUE(xvfb && xdotool && tool("xwd") && tool("convert"))
        << "Xvfb, xdotool, xwd and convert come with scripts/install-deps.sh";
    TempDir dir;
    // The picker's folder: one picture.
    const std::filesystem::path pictures = dir.path() / "pictures";
    std::filesystem::create_directories(pictures);
    const auto png = gfx::Image::filled({400, 300}, gfx::Rgba8{kSpaceWindowRed, kSpaceWindowGreen, kSpaceWindowBlue, 255})
                         ->pngData();
    ASSERT_TRUE(png);
    std::ofstream(pictures / "kite.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    ScopedEnvironment env;
    env.set("TOV_PICTURES", pictures.string());

    VirtualDisplay display(*xvfb, dir.path() / "xvfb.log");
    ASSERT_TRUE(display.ready()) << fileText(dir.path() / "xvfb.log");
    const std::vector<std::string> xenv{"DISPLAY=" + display.name()};
    const auto xdo = [&](std::vector<std::string> args) {
        args.insert(args.begin(), *xdotool);
        return runProgram(args, xenv, std::chrono::seconds(20)).status;
    };
    const auto click = [&](SpaceWindowSpot at) {
        return xdo({"mousemove", std::to_string(2 * at.x), std::to_string(2 * at.y), "click", "1"});
    };

    RunningDemo run = startDemo(display, dir, {"--demo-sign-in", "13900000001", "123456"});
    ASSERT_TRUE(run.tov > 0) << run.seen << fileText(dir.path() / "demo.log");
    const std::string server = demoServerUrl(run);
    ASSERT_FALSE(server.empty()) << run.seen;
    std::vector<std::string> seen;
    const auto lines = [&] {
        std::string out;
        for (const std::string& s : seen)
            out += s + "\n";
        return out;
    };
    // Read already if it came before the first frame.
    ASSERT_TRUE(run.seen.find("tov: 13900000001 signed in\n") != std::string::npos ||
                waitForOutputLine(*run.demo, "tov: 13900000001 signed in", std::chrono::seconds(60), seen))
        << lines();
    int shots = 0;
    // Clicks until the screen shows what the click leads to (a click on a
    // screen still sliding in is lost).
    const auto clickUntil = [&](SpaceWindowSpot at, const std::function<bool(const gfx::Image&)>& shows,
                                const char* what) {
        const auto shot = dir.path() / ("step-" + std::to_string(++shots) + ".png");
        for (int i = 0; i < 5; ++i) {
            if (click(at) != 0)
                return ::testing::AssertionFailure() << "xdotool failed";
            if (screenShows(run, display, shot, shows))
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << what << "; the screenshot: " << shot;
    };

    std::string why;
    ASSERT_TRUE(screenShows(run, display, dir.path() / "signed-in.png",
                            [&](const gfx::Image& image) { return showsTheTabBar(image, why); }))
        << why;
    ASSERT_TRUE(clickUntil(kSpaceTab, spaceWindowShowsTheList, "the space tab shows its list"));
    ASSERT_TRUE(clickUntil(kPostButton, spaceWindowShowsTheForm, "\"发表说说\" opens the form"));
    bool typed = false;
    for (int i = 0; i < 5 && !typed; ++i) {
        ASSERT_EQ(click(kPostText), 0);
        ASSERT_EQ(xdo({"type", "--delay", "60", "park day"}), 0);
        typed = waitForFrameText(*run.demo, "park day", std::chrono::seconds(3), seen);
    }
    ASSERT_TRUE(typed) << "the text goes into the form\n" << lines();

    // The keyboard is up: one click on the add cell opens the sheet and puts the keyboard away.
    ASSERT_EQ(click(kAddCell), 0);
    EXPECT_TRUE(waitForFrameText(*run.demo, "", std::chrono::seconds(5), seen)) << "the keyboard goes down\n" << lines();
    const auto sheetShot = dir.path() / "sheet.png";
    ASSERT_TRUE(screenShows(run, display, sheetShot, spaceWindowShowsTheSheet))
        << "the camera-or-album sheet opens; the screenshot: " << sheetShot;
    // The album list, then its grid, both with the folder's picture.
    ASSERT_TRUE(clickUntil(kFromAlbum,
                           [](const gfx::Image& image) { return spaceWindowShowsPicture(image, 25, 80, 83, 138); },
                           "\"从相册中选取\" lists the albums"));
    ASSERT_TRUE(clickUntil(kAlbumRow,
                           [](const gfx::Image& image) { return spaceWindowShowsPicture(image, 130, 74, 190, 134); },
                           "the album shows its picture"));
    // Marked, the thumbnail is veiled in white.
    ASSERT_TRUE(clickUntil(kFirstThumbnail,
                           [](const gfx::Image& image) {
                               return countNear(image, 260, 148, 380, 268, 255, 77, 255, 30) > 120 * 100;
                           },
                           "the picture is marked"));
    // Back on the form, the picture in the first cell. (Not clicked twice:
    // the form's "发表" stands where "完成" was.)
    ASSERT_EQ(click(kPickerDone), 0);
    const auto formShot = dir.path() / "form-with-picture.png";
    ASSERT_TRUE(screenShows(run, display, formShot, [](const gfx::Image& image) {
        return spaceWindowShowsTheForm(image) && spaceWindowShowsPicture(image, 28, 242, 82, 296);
    })) << "\"完成\" puts the marked picture into the form; the screenshot: " << formShot;
    ASSERT_TRUE(clickUntil(kSend, spaceWindowShowsTheList, "\"发表\" sends the post and goes back to the list"));

    // The server has the post with the picture.
    std::string article, pictureUrl;
    for (int i = 0; i < 100 && article.empty(); ++i) {
        const auto own = demoServerCall(server, "Space.List", {{"userId", "2001"}, {"pageNo", "1"}, {"pageSize", "10"}});
        for (std::size_t p = 0; p < own.listSize(); ++p) {
            const std::string at = "/List/" + std::to_string(p);
            if (own.json.text(at + "/A_Content") != std::optional<std::string>("park day"))
                continue;
            article = std::to_string(own.json.number(at + "/ArticleID").value_or(0));
            EXPECT_EQ(own.json.count(at + "/Attachments"), std::optional<std::size_t>(1));
            pictureUrl = own.json.text(at + "/Attachments/0/A_Filename").value_or("");
        }
        if (article.empty())
            run.demo->readLine(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(article.empty()) << "the devserver has the post";
    const auto fetched = demoServerFetch(server, pictureUrl);
    ASSERT_EQ(fetched.status, 200) << pictureUrl;
    const auto picture =
        gfx::Image::decode(std::span(reinterpret_cast<const std::uint8_t*>(fetched.body.data()), fetched.body.size()));
    ASSERT_TRUE(picture) << "the served picture decodes";
    const gfx::Bitmap& bitmap = (*picture)->bitmap();
    EXPECT_TRUE(near(bitmap.pixel(bitmap.width() / 2, bitmap.height() / 2), kSpaceWindowRed, kSpaceWindowGreen,
                     kSpaceWindowBlue, 40))
        << "the server's picture is the one picked";

    // Pulled down, the list shows the new post on top with its picture.
    const auto feedShot = dir.path() / "feed.png";
    bool inFeed = false;
    for (int i = 0; i < 5 && !inFeed; ++i) {
        ASSERT_EQ(xdo({"mousemove", "320", "400", "mousedown", "1"}), 0);
        for (int y = 440; y <= 840; y += 40)
            ASSERT_EQ(xdo({"mousemove", "320", std::to_string(y)}), 0);
        ASSERT_EQ(xdo({"mouseup", "1"}), 0);
        inFeed = screenShows(run, display, feedShot, [](const gfx::Image& image) {
            return spaceWindowShowsTheList(image) && spaceWindowShowsPicture(image, 25, 342, 105, 432);
        });
    }
    ASSERT_TRUE(inFeed) << "the feed shows the post with its picture; the screenshot: " << feedShot;

    // The post opens; a comment typed and sent with the return key.
    ASSERT_TRUE(clickUntil(kFirstPostText,
                           [](const gfx::Image& image) {
                               return !spaceWindowShowsTheList(image) && spaceWindowShowsPicture(image, 25, 184, 105, 274);
                           },
                           "the post opens with its picture"));
    bool focused = false;
    for (int i = 0; i < 5 && !focused; ++i) {
        ASSERT_EQ(click(kCommentField), 0);
        focused = waitForFrameText(*run.demo, "写评论...", std::chrono::seconds(3), seen);
    }
    ASSERT_TRUE(focused) << "the comment field takes the focus\n" << lines();
    ASSERT_EQ(xdo({"type", "--delay", "60", "nice kite"}), 0);
    ASSERT_TRUE(waitForFrameText(*run.demo, "nice kite", std::chrono::seconds(5), seen)) << lines();
    ASSERT_EQ(xdo({"key", "Return"}), 0);
    std::optional<std::string> comment;
    for (int i = 0; i < 100 && !comment; ++i) {
        const auto comments =
            demoServerCall(server, "Space.CommentList", {{"articleID", article}, {"pageNo", "1"}, {"pageSize", "10"}});
        if (comments.listSize() > 0)
            comment = comments.json.text("/List/0/A_Content");
        else
            run.demo->readLine(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(comment, std::optional<std::string>("nice kite")) << "the devserver has the comment";
    // The field is empty again once the server has it.
    bool cleared = false;
    for (int i = 0; i < 5 && !cleared; ++i) {
        ASSERT_EQ(click(kCommentField), 0);
        cleared = waitForFrameText(*run.demo, "写评论...", std::chrono::seconds(3), seen);
    }
    EXPECT_TRUE(cleared) << "the comment field is cleared after sending\n" << lines();
    captureScreen(display, dir.path() / "commented.png");
    expectStoppedAndTidy(run, dir);
}

} // namespace
} // namespace tov::testing
