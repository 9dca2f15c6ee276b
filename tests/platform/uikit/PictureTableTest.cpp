// The picture table: every name the program asks for has an entry, every
// entry draws from its face, and text falls back to the colour emoji.
#include "support/uikit/UIKitTestSupport.h"

#include "foundation/FileUtil.h"
#include "graphics/Image.h"
#include "uikit/NamedImages.h"
#include "uikit/PictureTable.h"
#include "uikit/UITextField.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

namespace tov::ui {
namespace {

const std::filesystem::path kSourceRoot = TOV_SOURCE_DIR;

// Pixels drawn (not fully transparent).
std::size_t inkedPixels(const gfx::Image& image)
{
    const gfx::Bitmap& b = image.bitmap();
    std::size_t inked = 0;
    for (std::uint32_t y = 0; y < b.height(); ++y)
        for (std::uint32_t x = 0; x < b.width(); ++x)
            inked += b.pixel(x, y).a > 0;
    return inked;
}

// The literal picture names of the sources: the arguments of the calls that
// look a picture up by name (directly or through a screen's helper), every
// "….png" of the screens and kits, the tab bar's pictures, the messages
// tab's modules, the contacts tab's fixed rows and the keys of the emoticon
// map (each key's picture is "key.png").
std::set<std::string> namesInSources()
{
    static const std::regex call(
        R"re((?:NamedImages::named|imageWithName|setCustomImage|vorTalkBarButton\([^"]*|vorVoiceOverlayPart\([^"]*|showDlgWithImage\([^,()]*,)\s*\(?\s*"([^"]+)"\s*[),])re");
    static const std::regex png(R"re((?:^|[(,{=?:]\s*)"([^"\s]+\.png)"\s*[),}])re");
    static const std::regex tab(R"re("(tabbar_[a-z0-9_]+)")re");
    static const std::regex module(R"re(\{"(b[0-9]+)", ")re");
    static const std::regex row(R"re(std::pair\("[^"]*", "([^"]+)"\))re");
    static const std::regex emoticon(R"re(<key>([^<]+)</key>)re");
    std::set<std::string> names;
    auto collect = [&](const std::string& text, const std::regex& pattern, std::string_view suffix = {}) {
        for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
            names.insert((*it)[1].str() + std::string(suffix));
    };
    for (const char* folder : {"src", "app"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(kSourceRoot / folder)) {
            const auto extension = entry.path().extension();
            if (extension != ".cpp" && extension != ".h")
                continue;
            const auto text = fd::readFile(entry.path());
            if (!text)
                continue;
            // Line by line, without comments (which name pictures as examples).
            for (std::string_view rest = *text; !rest.empty();) {
                const std::size_t end = std::min(rest.find('\n'), rest.size());
                std::string line(rest.substr(0, std::min(end, rest.find("//"))));
                rest.remove_prefix(std::min(end + 1, rest.size()));
                if (line.find('"') == std::string::npos)
                    continue;
                for (const std::regex* pattern : {&call, &png, &tab, &module, &row})
                    collect(line, *pattern);
            }
        }
    }
    const auto map = fd::readFile(kSourceRoot / "resources" / "faceMap_ch.plist");
    if (map)
        collect(*map, emoticon, ".png");
    return names;
}

class PictureTable : public UIKitPictureTest {};

TEST_F(PictureTable, EveryNameTheSourcesAskForHasAPicture)
{
    const std::set<std::string> names = namesInSources();
    // The sources' own kinds of name are all found.
    for (const char* known : {"添加图片", "新的好友", "group", "班级", "tabbar_icon1_on", "f010.png", "b5", "Checkmark.png",
                             "chat_btn_add", "RecordTooShort@2x.png", "success.png"})
        EXPECT_TRUE(names.count(known)) << known;
    for (const std::string& name : names)
        EXPECT_TRUE(NamedImages::named(name)) << "no picture named \"" << name << "\"";
}

TEST_F(PictureTable, EveryEntryDrawsFromItsFace)
{
    std::set<std::string_view> seen;
    for (const PictureEntry& entry : pictureTable()) {
        SCOPED_TRACE(std::string(entry.name));
        EXPECT_TRUE(seen.insert(entry.name).second) << "one entry a name";
        EXPECT_FALSE(entry.name.ends_with(".png")) << "names are kept without the extension";
        const Ref<gfx::Image> image = NamedImages::named(entry.name);
        ASSERT_TRUE(image) << "the drawing failed (its face is missing or lacks the character)";
        EXPECT_EQ(image->scale(), 2);
        EXPECT_GT(inkedPixels(*image), 0u) << "an empty picture";
    }
}

TEST_F(PictureTable, ANameWithoutAnEntryIsMissingNotBlank)
{
    EXPECT_FALSE(NamedImages::named("no such picture.png"));
    const auto missing = NamedImages::missingNames();
    EXPECT_NE(std::find(missing.begin(), missing.end(), "no such picture"), missing.end());
}

TEST_F(PictureTable, AnEmojiTypedIntoAFieldIsDrawnInColour)
{
    Ref<UIWindow> window = showWindow();
    auto field = fd::make<UITextField>(Rect{{10, 100}, {300, 40}});
    field->setFont(gfx::Font::systemFont(24));
    window->addSubview(field);
    drain();
    ASSERT_TRUE(driver.tap(*field));
    ASSERT_TRUE(driver.type("好👍"));
    drain();
    ASSERT_EQ(field->text(), "好👍");
    // The thumb is yellow; a stand-in box would be drawn in the text's grey.
    const Ref<gfx::Image> shot = driver.render();
    const gfx::Bitmap& b = shot->bitmap();
    std::size_t yellow = 0;
    for (std::uint32_t y = 200; y < 280; ++y) {
        for (std::uint32_t x = 20; x < 620; ++x) {
            const gfx::Rgba8 p = b.pixel(x, y);
            yellow += p.r > 200 && p.g > 140 && p.b < 90;
        }
    }
    EXPECT_GT(yellow, 100u);
}

} // namespace
} // namespace tov::ui
