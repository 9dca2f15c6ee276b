// A teacher at the demo's window: signs in by typing, writes homework for
// the class with a picture from the image picker's folder, all by clicks
// and typing; the demo's server has the homework, its picture among the
// class's parents' notices.
#include "DemoRun.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tov::testing {
namespace {

class SchoolWindow : public DemoWindowTest {};

// What the screens show, at 2 pixels a point.
constexpr int kRed[] = {200, 60, 60};

int redIn(const gfx::Image& shot, int x0, int y0, int x1, int y1)
{
    return countNear(shot, x0, y0, x1, y1, kRed[0], kRed[1], kRed[2], 8);
}

// The notice list: the pencil at the top right, no tab bar.
bool showsTheHomeworkList(const gfx::Image& shot)
{
    return near(shot.bitmap().pixel(320, 10), 0, 155, 230) &&
           countNear(shot, 576, 60, 624, 108, 255, 255, 255, 40) > 40 &&
           countNear(shot, 0, 1100, 640, 1136, 255, 255, 255, 4) == 640 * 36;
}

// The compose screen's target buttons: the first one orange ("选择") or,
// once a class is chosen, red with "选择" after it.
bool showsTheComposeScreen(const gfx::Image& shot, bool classChosen)
{
    const int orange = countNear(shot, 30, 188, 160, 252, 255, 170, 51, 8);
    if (!classChosen)
        return orange > 5000;
    return countNear(shot, 30, 188, 160, 252, 218, 67, 78, 8) > 5000 &&
           countNear(shot, 180, 188, 310, 252, 255, 170, 51, 8) > 5000;
}

// The first row's check box of the target chooser: a grey ring, or filled blue.
bool showsTheClassCheckBox(const gfx::Image& shot, bool ticked)
{
    if (ticked)
        return countNear(shot, 540, 160, 600, 220, 0, 155, 230, 10) > 500;
    return countNear(shot, 540, 160, 600, 220, 179, 179, 179, 30) > 40 &&
           countNear(shot, 30, 188, 160, 252, 255, 170, 51, 8) == 0;
}

// The action sheet over the dimmed screen.
bool showsTheSheet(const gfx::Image& shot)
{
    return near(shot.bitmap().pixel(320, 10), 0, 93, 138, 10) &&
           countNear(shot, 20, 850, 620, 1110, 248, 248, 248, 6) > 30000;
}

// The on-screen keyboard, up.
bool showsTheKeyboard(const gfx::Image& shot)
{
    return countNear(shot, 0, 720, 640, 1136, 209, 213, 219, 4) > 60000;
}

TEST_F(SchoolWindow, ATeacherSendsHomeworkWithAPictureFromThePickersFolder)
{
    // The picker's folder, with one picture.
    const auto pictures = dir.path() / "pictures";
    std::filesystem::create_directories(pictures);
    const auto png = gfx::Image::filled({60, 40}, {kRed[0], kRed[1], kRed[2], 255})->pngData();
    ASSERT_TRUE(png);
    std::ofstream(pictures / "lesson.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    ScopedEnvironment environment;
    environment.set("TOV_PICTURES", pictures.string());
    ASSERT_NO_FATAL_FAILURE(startDemoWindow());
    // The head teacher of class 11 (大一班).
    ASSERT_NO_FATAL_FAILURE(window->signIn("13800000002", "123456"));

    const auto settles = [&](const std::string& name, const std::function<bool(const gfx::Image&)>& wanted) {
        return window->settlesOn(name, wanted) ? ::testing::AssertionSuccess()
                                               : ::testing::AssertionFailure() << "the screenshot: " << window->shot(name);
    };
    // The messages tab's fourth row, "教学内容", then the pencil.
    std::string why;
    ASSERT_TRUE(window->clickUntil(160, 321, "list", showsTheHomeworkList,
                                   [&](const gfx::Image& shot) { return showsTheTabBar(shot, why); }));
    ASSERT_EQ(window->click(300, 42), 0);
    ASSERT_TRUE(settles("compose", [](const gfx::Image& s) { return showsTheComposeScreen(s, false); }));

    // "选择": the classes; the class's check box, then "完成".
    ASSERT_EQ(window->click(47, 110), 0);
    ASSERT_TRUE(settles("classes", [](const gfx::Image& s) { return showsTheClassCheckBox(s, false); }));
    ASSERT_EQ(window->click(285, 95), 0);
    ASSERT_TRUE(settles("ticked", [](const gfx::Image& s) { return showsTheClassCheckBox(s, true); }));
    ASSERT_EQ(window->click(296, 42), 0);
    ASSERT_TRUE(settles("class-chosen", [](const gfx::Image& s) { return showsTheComposeScreen(s, true); }));

    // The grey add cell, "从相册中选取", the folder's album, its one picture, "完成".
    ASSERT_EQ(window->click(55, 346), 0);
    ASSERT_TRUE(settles("sheet", showsTheSheet));
    ASSERT_EQ(window->click(160, 486), 0);
    ASSERT_TRUE(settles("albums", [](const gfx::Image& s) { return redIn(s, 30, 140, 186, 296) > 10000; }));
    ASSERT_EQ(window->click(160, 109), 0);
    ASSERT_TRUE(settles("album", [](const gfx::Image& s) { return redIn(s, 242, 130, 398, 286) > 10000; }));
    ASSERT_EQ(window->click(160, 104), 0);
    ASSERT_TRUE(settles("picked", [](const gfx::Image& s) {
        return countNear(s, 242, 130, 398, 286, 216, 118, 118, 10) > 10000;
    })) << "the picture is marked chosen";
    ASSERT_EQ(window->click(291, 42), 0);
    ASSERT_TRUE(settles("with-picture", [](const gfx::Image& s) {
        return showsTheComposeScreen(s, true) && redIn(s, 52, 634, 148, 770) > 5000;
    })) << "the picture's thumbnail before the add cell";

    // The text, then "发送".
    const std::string text = "Read the story twice";
    ASSERT_EQ(window->click(160, 216), 0);
    ASSERT_TRUE(settles("typing", showsTheKeyboard)) << "the text takes the focus";
    ASSERT_EQ(window->type(text), 0);
    ASSERT_TRUE(window->shows(text)) << window->lines();
    ASSERT_EQ(window->click(296, 42), 0);
    // The compose screen closes once the server took it.
    ASSERT_TRUE(settles("sent", showsTheHomeworkList));

    // A parent of the class (user 2001) has it, newest first, with the picture.
    const ReplyJson notices =
        demoApiCall(run, "Homework.List", {{"userId", "2001"}, {"pageNo", "1"}, {"pageSize", "10"}});
    ASSERT_TRUE(notices.ok()) << "the demo's devserver at " << demoServerUrl(run) << " answers";
    ASSERT_EQ(notices.text("/List/0/H_Content"), text);
    EXPECT_EQ(notices.text("/List/0/H_SendDesc"), "大一班");
    ASSERT_EQ(notices.count("/List/0/attachmentlist"), 1u);
    const auto address = notices.text("/List/0/attachmentlist/0/SA_Filename");
    ASSERT_TRUE(address);
    const auto bytes = demoFetch(run, *address);
    ASSERT_TRUE(bytes) << *address;
    const auto picture =
        gfx::Image::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    ASSERT_TRUE(picture) << "the served picture decodes";
    EXPECT_EQ((*picture)->bitmap().width(), 60u);
    EXPECT_EQ((*picture)->bitmap().height(), 40u);
    EXPECT_TRUE(near((*picture)->bitmap().pixel(30, 20), kRed[0], kRed[1], kRed[2], 8)) << "the folder's picture";
    expectStoppedAndTidy(run, dir);
}

} // namespace
} // namespace tov::testing
