// Tool's helpers: colours from text, mobile numbers, the main view height,
// defaults written at once, relative ages, the small text, markup, file and
// image helpers.
#include "core/Tool.h"

#include "FixedTime.h"
#include "device/Device.h"
#include "foundation/FileUtil.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

using namespace tov;
using fd::Value;

namespace {

// Surrounding white space goes first, then a 0x or 0X prefix, then a '#', which is why "0X#009be6"
// is still blue. Exactly six characters must remain; three-digit shorthand, eight digits and empty
// text all fall back to black.
TEST(Tool, ColoursFromText)
{
    const Color blue{0, 155 / 255.0, 230 / 255.0, 1};
    const Color black{0, 0, 0, 1};
    // In "#0g1z2x" the pairs are "0g", "1z" and "2x", giving 0, 1 and 2. In "#g00000" the first
    // pair has no leading digit and counts as 0, so that black comes from parsing and not from the
    // length check.
    const std::pair<const char*, Color> cases[] = {
        {"#009be6", blue},
        {"009BE6", blue},
        {"  0x009be6 \n", blue},
        {"0X#009be6", blue},
        {"#09be6", black},
        {"#009be6ff", black},
        {"12345", black},
        {"", black},
        {"#ffffff", {1, 1, 1, 1}},
        {"#0g1z2x", {0, 1 / 255.0, 2 / 255.0, 1}}, // each pair read up to its first non-digit
        {"#g00000", black},
    };
    for (const auto& [text, colour] : cases)
        EXPECT_EQ(Tool::StringToRGBColor(text), colour) << text;
}

// The numbers accepted here have eleven digits and begin with 13, 14, 15, 17 or 18. The text is
// matched whole and is not trimmed, so a leading space or a trailing letter is enough to refuse
// it.
TEST(Tool, MobileNumbers)
{
    const std::pair<const char*, bool> cases[] = {
        {"13012345678", true},  {"14012345678", true},  {"15912345678", true},  {"17012345678", true},
        {"18912345678", true},  {"12012345678", false}, {"16012345678", false}, {"19012345678", false},
        {"1301234567", false},  {"130123456789", false}, {"23012345678", false}, {"1301234567a", false},
        {" 13012345678", false}, {"", false},
    };
    for (auto [text, mobile] : cases)
        EXPECT_EQ(Tool::isMobileNumber(text), mobile) << text;
}

TEST(Tool, MainViewHeightIsTheApplicationFrameLessTheNavigationBar)
{
    // The default screen is 568 high; less 20 for the status bar and 44 for the navigation bar
    // that leaves 504.
    EXPECT_EQ(Tool::getMainViewHeight(), 568 - 20 - 44);
    device::DeviceSettings small = device::Device::settings();
    // Changing a copy of the current settings keeps every other value at its default. The new
    // height gives 480 - 20 - 44 = 416.
    small.screenHeight = 480; // an application frame of 460
    device::Device::setSettings(small);
    EXPECT_EQ(Tool::getMainViewHeight(), 416);
    // The settings are shared by the whole process, so later tests would see the small screen
    // without this reset.
    device::Device::resetSettings();
}

TEST(Tool, UserDefaultsAreWrittenAtOnce)
{
    tov::testing::TestHome home;
    // The reset comes after the temporary home is set up, so that the standard defaults start
    // afresh there and carry nothing over from an earlier test.
    fd::UserDefaults::resetStandardForTesting();
    ASSERT_TRUE(Tool::saveUserDefault(Value("2015-03-01 00:00:00"), "LaseUnreadMessageDateTime"));
    EXPECT_EQ(Tool::getUserDefault("LaseUnreadMessageDateTime"), Value("2015-03-01 00:00:00"));
    // Another reader of the file sees it without this one synchronising again.
    fd::UserDefaults other(fd::UserDefaults::standard()->path());
    EXPECT_EQ(other.object("LaseUnreadMessageDateTime"), Value("2015-03-01 00:00:00"));

    // Saving nil removes the key. The removal is checked through a second new reader, because the
    // first one was opened before this write.
    ASSERT_TRUE(Tool::saveUserDefault(Value(), "LaseUnreadMessageDateTime"));
    EXPECT_TRUE(Tool::getUserDefault("LaseUnreadMessageDateTime").isNil());
    fd::UserDefaults again(fd::UserDefaults::standard()->path());
    EXPECT_TRUE(again.object("LaseUnreadMessageDateTime").isNil());

    // Null is not treated like nil: nil removes the entry and succeeds, while null is refused and
    // reported as false.
    EXPECT_FALSE(Tool::saveUserDefault(Value::null(), "firstLaunch")) << "not a property-list value";
    fd::UserDefaults::resetStandardForTesting();
}

// Both pairs of helpers store into the user defaults under "detail-<type>-<id>". The software pair
// fixes the type at 3, so a text saved by getCache's counterpart with type 3 would share its keys.
// A key that was never saved gives no value, not an empty text.
TEST(Tool, CachedTextsLiveUnderDetailKeys)
{
    tov::testing::TestHome home;
    fd::UserDefaults::resetStandardForTesting();
    EXPECT_FALSE(Tool::getCache(1, 2));
    Tool::saveCache(1, 2, "body");
    Tool::saveSoftware("tov", "about");
    EXPECT_EQ(Tool::getCache(1, 2), "body");
    EXPECT_EQ(Tool::getUserDefault("detail-1-2"), Value("body"));
    EXPECT_EQ(Tool::getSoftware("tov"), "about");
    EXPECT_EQ(Tool::getUserDefault("detail-3-tov"), Value("about"));
    fd::UserDefaults::resetStandardForTesting();
}

// Ages are rounded down, and each unit takes over exactly at its boundary: 3599 seconds is 59
// minutes and 3600 is one hour; 86399 seconds is 23 hours and 86400 is one day. Anything under a
// minute, or in the future, counts as one minute. From ten full days on, the date itself is shown.
// Text that is not a date is cut at its first space.
TEST(Tool, RelativeAges)
{
    // 2015-03-01 12:00:00 in Shanghai.
    tov::testing::FixedTime time("Asia/Shanghai", 1425182400);
    const std::pair<const char*, const char*> cases[] = {
        {"2015-03-01 12:00:00", "1分钟前"},   {"2015-03-01 11:59:30", "1分钟前"}, {"2015-03-01 11:58:00", "2分钟前"},
        {"2015-03-01 11:00:01", "59分钟前"},  {"2015-03-01 11:00:00", "1小时前"}, {"2015-02-28 12:00:01", "23小时前"},
        {"2015-02-28 12:00:00", "1天前"},     {"2015-02-19 12:00:01", "9天前"},   {"2015-02-19 12:00:00", "2015-02-19"},
        {"2015-03-01 13:00:00", "1分钟前"},   {"garbage text", "garbage"},
    };
    for (auto [then, age] : cases)
        EXPECT_EQ(Tool::intervalSinceNow(then), age) << then;
}

TEST(Tool, SmallTextHelpers)
{
    // The index counts from zero and the shown floor from one; a negative index has no floor and
    // gives empty text.
    EXPECT_EQ(Tool::getBBSIndex(0), "1楼");
    EXPECT_EQ(Tool::getBBSIndex(9), "10楼");
    EXPECT_EQ(Tool::getBBSIndex(-1), "");
    // Catalogs 4 and 2 have texts of their own, while 0 and 1 share the comment text.
    const std::pair<int, const char*> notices[] = {
        {4, "请先登录后发留言"}, {2, "请先登录后再回帖或评论"}, {1, "请先登录后发表评论"}, {0, "请先登录后发表评论"}};
    for (auto [catalog, text] : notices)
        EXPECT_EQ(Tool::getCommentLoginNoticeByCatalog(catalog), text);
    // Numbers on either side of the known range, 1 and 7, give empty text.
    const std::pair<int, const char*> clients[] = {{1, ""},           {2, "来自手机"},          {3, "来自Android"},
                                                   {4, "来自iPhone"}, {5, "来自Windows Phone"}, {6, "来自微信"},
                                                   {7, ""}};
    for (auto [client, text] : clients)
        EXPECT_EQ(Tool::getAppClientString(client), text);
    // This is a weighted sum and not a calendar count: every year weighs 365 and every month 31,
    // which makes 735569 here.
    EXPECT_EQ(Tool::getDaysCount(2015, 3, 1), 2015 * 365 + 3 * 31 + 1);
    EXPECT_EQ(Tool::getColorForCell(0), (Color{248 / 255.0, 249 / 255.0, 249 / 255.0, 1}));
    EXPECT_EQ(Tool::getColorForCell(3), (Color{235 / 255.0, 242 / 255.0, 252 / 255.0, 1}));
    EXPECT_EQ(Tool::getBackgroundColor(), (Color{235 / 255.0, 235 / 255.0, 243 / 255.0, 1}));
    EXPECT_EQ(Tool::getCellBackgroundColor(), Tool::getBackgroundColor());
}

TEST(Tool, MarkupCleaning)
{
    // Once a script element is found, the whole text is lowercased along with its removal, so "Hi"
    // and the P tags change too. Text without a script keeps its case, as the next check shows.
    EXPECT_EQ(Tool::MyRegularExpressions("<P>Hi<SCRIPT type=x>alert(1)</script>!</P>"), "<p>hi!</p>");
    EXPECT_EQ(Tool::MyRegularExpressions("Plain <B>Text</B>"), "Plain <B>Text</B>") << "unchanged without scripts";
    // The input is lowercased before the pattern is applied, so even the "A" that no match touches
    // comes back as "a". $1 in the replacement stands for the captured letter.
    EXPECT_EQ(Tool::ReplaceString("A-B-c", "-(\\w)", "+$1"), "a+b+c");
}

TEST(Tool, MarkupHelpers)
{
    EXPECT_EQ(Tool::getHTMLString("<b>x</b> &amp;"), "<b>x</b> &amp;");
    EXPECT_EQ(Tool::GenerateTags({}), "");
    // The tag is escaped both in the href and in the link text, so quotes and angle brackets in it
    // cannot end the attribute or open an element. Each link is followed by &nbsp;, the last one
    // included.
    EXPECT_EQ(Tool::GenerateTags({"数学", "a<b>\"c'&"}),
              "<a style=\"color:#009be6;text-decoration:none\" href=\"tag:数学\">数学</a>&nbsp;"
              "<a style=\"color:#009be6;text-decoration:none\" href=\"tag:a&lt;b&gt;&quot;c&apos;&amp;\">"
              "a&lt;b&gt;&quot;c&apos;&amp;</a>&nbsp;");
    struct Case {
        const char* html;
        std::vector<std::string> sources;
    };
    // Sources come back in document order. Tag and attribute names match in either case, and the
    // value may be in double quotes, single quotes or none, with spaces around the equals sign.
    // The last two cases guard against partial matches: data-src is not src, and image is not img.
    const Case cases[] = {
        {"<p>no pictures</p>", {}},
        {"<img src=\"http://h/a.jpg\"><IMG alt='x' SRC='/b.png' />", {"http://h/a.jpg", "/b.png"}},
        {"<img width=3 src = c.gif>", {"c.gif"}},
        {"<img data-src=\"lazy.jpg\">", {}},
        {"<image src=\"n.jpg\">", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tool::ExactImagesFrom(c.html), c.sources) << c.html;
    // No result is checked here; the call only has to return.
    Tool::deleteAllCache();
}

TEST(Tool, OSVersionNamesSystemAndModel)
{
    EXPECT_EQ(Tool::getOSVersion(), "iPhone OS/8.0 (iPhone)");
    // Only the version part may follow this change; the system name and the model stay as they
    // were.
    device::Device::setSystemVersion("7.1");
    EXPECT_EQ(Tool::getOSVersion(), "iPhone OS/7.1 (iPhone)");
    device::Device::resetSettings();
}

TEST(Tool, ThumbnailsAndRoundedCorners)
{
    const gfx::Rgba8 red{255, 0, 0, 255};
    const gfx::Rgba8 clear{0, 0, 0, 0};
    // Twice as wide as the target, so the picture has to shrink to fit and leaves clear bands
    // above and below.
    auto wide = gfx::Image::filled({40, 20}, red);
    auto thumb = Tool::thumbnailWithImageWithoutScale(wide, {20, 20});
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->size(), (gfx::Size{20, 20}));
    EXPECT_EQ(thumb->scale(), 1);
    // 40 x 20 fitted into 20 x 20 is 20 x 10, centred: rows 5 to 14.
    EXPECT_EQ(thumb->bitmap().pixel(10, 2), clear);
    EXPECT_EQ(thumb->bitmap().pixel(10, 10), red);
    EXPECT_EQ(thumb->bitmap().pixel(10, 17), clear);
    EXPECT_FALSE(Tool::thumbnailWithImageWithoutScale(nullptr, {20, 20}));

    // Ten points a side at scale 2 make a bitmap of twenty pixels a side, so pixel (10, 10) is at
    // its centre and (0, 0) is a corner.
    auto square = gfx::Image::filled({10, 10}, red);
    auto rounded = Tool::roundedCornerImageWithCornerRadius(100, square);
    ASSERT_TRUE(rounded);
    EXPECT_EQ(rounded->size(), (gfx::Size{10, 10}));
    EXPECT_EQ(rounded->scale(), 2) << "drawn at the screen's scale";
    EXPECT_EQ(rounded->bitmap().pixel(0, 0), clear) << "a radius past half the side is held to a circle";
    EXPECT_EQ(rounded->bitmap().pixel(10, 10), red);
    auto square0 = Tool::roundedCornerImageWithCornerRadius(-3, square);
    ASSERT_TRUE(square0);
    EXPECT_EQ(square0->bitmap().pixel(0, 0), red) << "a negative radius keeps square corners";
    EXPECT_FALSE(Tool::roundedCornerImageWithCornerRadius(4, nullptr));
}

TEST(Tool, DatesAndSizes)
{
    // This instant is noon in UTC, eight hours after the one the same text names in RelativeAges,
    // where the Shanghai zone is in force.
    EXPECT_EQ(Tool::NSStringDateToNSDate("2015-03-01 12:00:00"), fd::Date{1425211200});
    EXPECT_FALSE(Tool::NSStringDateToNSDate("2015-03-01"));
    // The longer side is brought to 800 and the other follows in proportion, whichever side it is.
    // Small sizes are enlarged too: 300 x 600 is multiplied by 4/3 to give 400 x 800.
    EXPECT_EQ(Tool::scaleSize({1600, 1200}), (gfx::Size{800, 600}));
    EXPECT_EQ(Tool::scaleSize({300, 600}), (gfx::Size{400, 800}));
    EXPECT_EQ(Tool::scaleSize({100, 100}), (gfx::Size{800, 800}));
    auto image = Tool::imageWithColor({1, 0, 0, 1});
    ASSERT_TRUE(image);
    auto scaled = Tool::scale(image, {4, 3});
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->size(), (gfx::Size{4, 3}));
    EXPECT_FALSE(Tool::scale(nullptr, {4, 3}));
}

// A file's size is given in bytes but a folder's in megabytes, with subfolders included: 1048576 +
// 524288 bytes is 1.5. A path that does not exist counts as 0 in both.
TEST(Tool, FileSizes)
{
    tov::testing::TempDir dir;
    EXPECT_EQ(Tool::fileSizeAtPath(dir.path() / "none"), 0u);
    EXPECT_EQ(Tool::folderSizeAtPath(dir.path() / "none"), 0);
    ASSERT_TRUE(fd::writeFileAtomically(dir.path() / "a", std::string(1048576, 'x')));
    ASSERT_TRUE(fd::createDirectories(dir.path() / "sub"));
    ASSERT_TRUE(fd::writeFileAtomically(dir.path() / "sub" / "b", std::string(524288, 'y')));
    EXPECT_EQ(Tool::fileSizeAtPath(dir.path() / "a"), 1048576u);
    EXPECT_EQ(Tool::folderSizeAtPath(dir.path()), 1.5);
}

TEST(Tool, ResourceText)
{
    tov::testing::TempDir dir;
    ASSERT_TRUE(fd::writeFileAtomically(dir.path() / "notes.txt", std::string_view("文本")));
    // The variable points resource lookup at the temporary folder. It is unset at the end because
    // the folder does not outlive the test.
    setenv("TOV_RESOURCES", dir.path().c_str(), 1);
    EXPECT_EQ(Tool::readResouceFile("notes", "txt"), "文本");
    EXPECT_FALSE(Tool::readResouceFile("missing", "txt"));
    unsetenv("TOV_RESOURCES");
}

} // namespace
