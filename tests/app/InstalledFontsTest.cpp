// Text drawn with the fonts and the fontconfig the program uses on this
// machine, not the tests' pinned set: digits, spaces and colons come from
// the text face, as wide as it makes them and in the text's colour, and
// emoji still come in colour; and the program itself, headless, shows every
// number on its screens whole.
#include "ChildProcess.h"

#include "foundation/FileUtil.h"
#include "graphics/Context.h"
#include "graphics/Image.h"
#include "graphics/Path.h"
#include "graphics/TextMeasurer.h"
#include "support/TestHome.h"
#include "tools/devserver/DevServerProcess.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tov::gfx {
namespace {

constexpr double kPointSize = 14;

AttributedString inSystemFont(std::string s, std::optional<Color> colour = std::nullopt, bool bold = false)
{
    TextAttributes a;
    a.font = bold ? Font::boldSystemFont(kPointSize) : Font::systemFont(kPointSize);
    a.foregroundColor = colour;
    return AttributedString(std::move(s), a);
}

// The width the text face alone gives the text: Pango asked for that one
// family, unhinted as the program lays text out.
double widthInTheTextFace(const std::string& text, bool bold = false)
{
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_language(context, pango_language_from_string("zh-cn"));
    pango_context_set_round_glyph_positions(context, FALSE);
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* face = pango_font_description_new();
    pango_font_description_set_family(face, Font::systemFamily());
    pango_font_description_set_weight(face, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(face, kPointSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, face);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    pango_font_description_free(face);
    g_object_unref(layout);
    g_object_unref(context);
    g_object_unref(map);
    return static_cast<double>(logical.width) / PANGO_SCALE;
}

// The text drawn on white at the screen's scale.
fd::Ref<Image> drawn(const AttributedString& text)
{
    const auto layout = TextMeasurer::current().layout(text, {});
    BitmapContext context({std::ceil(layout->size().width) + 4, std::ceil(layout->size().height) + 4}, Opacity::Opaque,
                          2);
    context.setFillColor(Color::white());
    context.fill(Path::rect({{0, 0}, context.size()}));
    layout->draw(context, {2, 2});
    return context.makeImage();
}

TEST(InstalledFonts, TheProgramDrawsWithTheMachinesFontconfig)
{
    EXPECT_EQ(std::getenv("FONTCONFIG_FILE"), nullptr) << "these checks are about the system's configuration";
}

// Dates, times, counts and phone numbers as the screens show them, beside
// Chinese as they are there.
TEST(InstalledFonts, DigitsSpacesAndColonsAreAsWideAsTheTextFaceMakesThem)
{
    const struct {
        const char* text;
        bool bold;
    } cases[] = {
        {"发件人:李静 12-12 14:51 9月1日", false},
        {"2026-12-15 14:25", false},
        {"今天 14:51", false},
        {"13800000000", false},
        {"已选择 1 张照片", false},
        {"Version 1.0", false},
        {"a   b", false},
        {"13", true},
        {"选项 1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const double width = TextMeasurer::current().measure(inSystemFont(c.text, std::nullopt, c.bold), {}).width;
        EXPECT_NEAR(width, widthInTheTextFace(c.text, c.bold), 0.5);
    }
}

// Red digits on white: every inked pixel is a shade of red (a face of its
// own colours would draw them grey).
TEST(InstalledFonts, DigitsKeepTheTextsColour)
{
    const fd::Ref<Image> image = drawn(inSystemFont("12-15 14:51 0123456789", Color(1, 0, 0, 1)));
    const Bitmap& b = image->bitmap();
    int inked = 0, offColour = 0;
    for (std::uint32_t y = 0; y < b.height(); ++y) {
        for (std::uint32_t x = 0; x < b.width(); ++x) {
            const Rgba8 p = b.pixel(x, y);
            if (p.g > 200)
                continue;
            ++inked;
            offColour += p.r < 200 || std::abs(p.g - p.b) > 16;
        }
    }
    EXPECT_GT(inked, 100);
    EXPECT_EQ(offColour, 0) << "of " << inked << " inked pixels";
}

// An emoji among digits draws from the colour face: some of its pixels are
// strongly coloured although the text is black, and it takes about an em.
TEST(InstalledFonts, EmojiStayInColour)
{
    for (const char* emoji : {"👍", "😊"}) {
        SCOPED_TRACE(emoji);
        const fd::Ref<Image> image = drawn(inSystemFont(std::string("12 ") + emoji + " 34", Color::black()));
        const Bitmap& b = image->bitmap();
        int coloured = 0;
        for (std::uint32_t y = 0; y < b.height(); ++y) {
            for (std::uint32_t x = 0; x < b.width(); ++x) {
                const Rgba8 p = b.pixel(x, y);
                coloured += std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 80;
            }
        }
        EXPECT_GT(coloured, 50);
        const double width = TextMeasurer::current().measure(inSystemFont(emoji), {}).width;
        EXPECT_GT(width, kPointSize * 0.8);
        EXPECT_LT(width, kPointSize * 1.6);
    }
}

} // namespace
} // namespace tov::gfx

namespace tov::testing {
namespace {

// The lines of `tree` output whose view shows a number cut (an ellipsis, or
// text past its bounds), leaving out views inside a hidden one.
std::vector<std::string> numbersCut(const std::string& tree)
{
    std::vector<std::string> found;
    std::istringstream in(tree);
    std::string line;
    std::size_t hiddenDepth = std::string::npos;
    while (std::getline(in, line)) {
        const std::size_t depth = line.find_first_not_of(' ');
        if (hiddenDepth != std::string::npos && depth > hiddenDepth)
            continue;
        hiddenDepth = std::string::npos;
        const std::size_t open = line.find('"'), close = line.rfind("\" cut");
        const std::string marks = line.substr(line.rfind('"') + 1);
        if (marks.find(" hidden") != std::string::npos) {
            hiddenDepth = depth;
            continue;
        }
        if (open == std::string::npos || close == std::string::npos || close <= open)
            continue;
        const std::string text = line.substr(open + 1, close - open - 1);
        if (std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            found.push_back(line);
    }
    return found;
}

TEST(InstalledFontsTree, NamesTheNumbersCutOutsideHiddenViews)
{
    const std::string tree = "UIWindow (0,0,320,568)\n"
                             "  UILabel (97,48,40,19) \"12-12 1\" cut\n"
                             "  UILabel (0,0,40,19) \"全文\" cut\n"
                             "  UILabel (0,0,90,19) \"12-12 16:10\"\n"
                             "  UIView (0,0,1,1) hidden\n"
                             "    UILabel (0,0,1,1) \"13800000000\" cut\n"
                             "  UILabel (0,0,9,9) \"13\" cut tag=4\n";
    EXPECT_EQ(numbersCut(tree), (std::vector<std::string>{"  UILabel (97,48,40,19) \"12-12 1\" cut",
                                                          "  UILabel (0,0,9,9) \"13\" cut tag=4"}));
}

// A parent signed in headless with the machine's fonts, through every screen
// of the demo school that shows a date, a time, a count or a phone number.
TEST(InstalledFontsScreens, NoNumberIsCutOnTheParentsScreens)
{
    auto started = DevServerProcess::start();
    ASSERT_TRUE(started) << started.error().localizedDescription();
    const std::unique_ptr<DevServerProcess> server = std::move(*started);
    TempDir dir;
    const auto script = dir.path() / "walk.scenario";
    std::ofstream(script) << "wait-for \"已有帐号登录\" 60\ntap \"已有帐号登录\"\nwait 1\ntap \"请输入手机号码\"\n"
                             "type \"13900000001\"\nreturn\ntype \"123456\"\nwait 1\ntap label:\"btnLogin\"\n"
                             "wait-for \"通讯录\" 30\nwait 3\ntree\n"
                             // The notices, one of them, and the other modules.
                             "tap \"通知公告\"\nwait 3\ntree\ntap \"家长意见征集\"\nwait 3\ntree\n"
                             "tap label:\"返回\"\nwait 1\ntap label:\"返回\"\nwait 1\n"
                             "tap \"考勤记录\"\nwait 3\ntree\ntap label:\"返回\"\nwait 1\n"
                             "tap \"校园相册\"\nwait 3\ntree\ntap label:\"返回\"\nwait 1\n"
                             "tap \"教学内容\"\nwait 3\ntree\ntap label:\"返回\"\nwait 1\n"
                             "tap \"防疫保健\"\nwait 3\ntree\ntap label:\"返回\"\nwait 1\n"
                             // The space, a post with its comments, the contacts, the profile and about.
                             "tap \"空间\"\nwait 3\ntree\n"
                             "tap \"周末带孩子去公园放风筝，玩得很开心！\"\nwait 3\ntree\ntap label:\"返回\"\nwait 1\n"
                             "tap \"通讯录\"\nwait 3\ntree\n"
                             "tap \"更多\"\nwait 2\ntap \"个人资料设置\"\nwait 3\ntree\ntap label:\"返回\"\nwait 1\n"
                             "tap \"关于我们\"\nwait 2\ntree\n";
    const RunResult run = runProgram(
        {std::string(TOV_BINARY_DIR) + "/app/tov", "--set", "api.url=" + server->apiUrl(), "--set",
         "chat.host=127.0.0.1", "--set", "chat.port=1", "--headless", "--script", script.string()},
        {"TOV_HOME=" + (dir.path() / "home").string()}, std::chrono::seconds(240), (dir.path() / "stderr").string());
    ASSERT_EQ(run.status, 0) << fileText(dir.path() / "stderr");
    // Each screen's own numbers: the list's dates, the detail's, the record's, the phone number, the version.
    for (const char* shown :
         {R"("\d\d-\d\d \d\d:\d\d")", R"("\d{4}-\d\d-\d\d \d\d:\d\d")", "入园", "\"13900000001\"", "\"Version 1\\.0\""})
        EXPECT_TRUE(std::regex_search(run.output, std::regex(shown))) << shown;
    const std::vector<std::string> cut = numbersCut(run.output);
    std::string lines;
    for (const std::string& line : cut)
        lines += line + "\n";
    EXPECT_TRUE(cut.empty()) << lines;
}

} // namespace
} // namespace tov::testing
