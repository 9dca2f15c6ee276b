// The emulated keyboard's keys: drawn with their labels, and a tap on one
// types into the first responder alongside the host keyboard's text.
#include "support/uikit/UIKitTestSupport.h"

#include "graphics/Image.h"
#include "uikit/Display.h"
#include "uikit/UIKeyboard.h"
#include "uikit/UITextField.h"
#include "uikit/UITextView.h"

namespace tov::ui {
namespace {

// The window is made in the constructor, so tests can add their views at once. The keyboard comes
// up only after a test taps a text view or field.
class KeyboardKeys : public UIKitPictureTest {
protected:
    KeyboardKeys() { window = showWindow(); }

    // Taps the keys with these accessibility labels, in turn.
    void tapKeys(std::initializer_list<const char*> labels)
    {
        // A key that is not found ends the loop, so the remaining keys are not tapped; the label
        // in the message tells which one it was.
        for (const char* label : labels)
            ASSERT_TRUE(driver.tap(testing::Finder::label(label))) << label;
    }

    Ref<UIWindow> window;
};

TEST_F(KeyboardKeys, EveryKeyShowsItsLabelOnTheKeyboard)
{
    auto field = fd::make<UITextField>(Rect{{10, 100}, {300, 30}});
    window->addSubview(field);
    // The tap makes the field first responder and brings up the keyboard; the time that follows
    // lets it arrive before anything is measured.
    ASSERT_TRUE(driver.tap(*field));
    driver.advance(0.3);
    const UIView* keyboard = driver.find(testing::Finder::className("UIKeyboard"));
    ASSERT_TRUE(keyboard);
    // Taken once, after the keyboard has settled; every key is checked against this same picture.
    const Ref<gfx::Image> screen = Display::shared().snapshot();
    ASSERT_TRUE(screen);
    const double scale = Display::shared().scale();
    // Ten digits and 26 letters, each its own label; with the three wide keys that makes 39 keys.
    std::string labels = "1234567890qwertyuiopasdfghjklzxcvbnm";
    std::vector<std::string> names;
    for (char c : labels)
        names.emplace_back(1, c);
    for (const char* wide : {"space", "delete", "return"})
        names.emplace_back(wide);
    std::vector<Rect> frames;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const UIView* key = driver.find(testing::Finder::label(name));
        ASSERT_TRUE(key);
        // A null target converts to window coordinates, so that keys in different rows can be
        // compared with each other and looked up in the screen picture.
        const Rect frame = key->convertRectToView(key->bounds(), nullptr);
        EXPECT_TRUE(keyboard->frame().contains(frame)) << "inside the keyboard";
        // Compares with the keys already seen, which covers each pair once.
        for (const Rect& other : frames)
            EXPECT_FALSE(other.intersects(frame)) << "keys do not overlap";
        frames.push_back(frame);
        // The label is drawn: dark text on the white key.
        int dark = 0, light = 0;
        // Skips a border of one point, then steps by 1 / scale points, which is one pixel;
        // multiplying by the scale gives the pixel's index.
        for (double y = frame.minY() + 1; y < frame.maxY() - 1; y += 1 / scale) {
            for (double x = frame.minX() + 1; x < frame.maxX() - 1; x += 1 / scale) {
                const gfx::Rgba8 p = screen->bitmap().pixel(static_cast<std::uint32_t>(x * scale),
                                                             static_cast<std::uint32_t>(y * scale));
                // Each comparison adds 0 or 1. Pixels in between, such as the smoothed edges of
                // the letters, count as neither dark nor light.
                dark += p.r < 96 && p.g < 96 && p.b < 96;
                light += p.r > 240 && p.g > 240 && p.b > 240;
            }
        }
        EXPECT_GT(dark, 4) << "the label's text";
        EXPECT_GT(light, dark) << "the white key";
    }
}

// Two text views share the window, so the test can tell that keys reach the one with the focus and
// leave the other alone.
TEST_F(KeyboardKeys, TappedKeysTypeIntoTheFirstResponderWithTheHostKeyboard)
{
    auto field = fd::make<UITextField>(Rect{{10, 60}, {300, 30}});
    auto view = fd::make<UITextView>(Rect{{10, 100}, {300, 120}});
    window->addSubview(field);
    window->addSubview(view);
    ASSERT_TRUE(driver.tap(*view));
    driver.advance(0.3);
    // The text grows to "hi 2x", loses the x, becomes "hi 24" and ends with a line break. The
    // host's text and the z then follow on the second line.
    tapKeys({"h", "i", "space", "2", "x", "delete", "4", "return"});
    ASSERT_TRUE(driver.type("中文"));
    tapKeys({"z"});
    EXPECT_EQ(view->text(), "hi 24\n中文z");
    EXPECT_EQ(field->text(), "") << "only the first responder types";

    // Focus moves: the keys follow it, the keyboard stays up.
    ASSERT_TRUE(driver.tap(*field));
    driver.advance(0.3);
    // Both deletes are used up by "q" and "0", so only "w" remains.
    tapKeys({"q", "0", "delete", "delete", "w"});
    EXPECT_EQ(field->text(), "w");
    EXPECT_EQ(view->text(), "hi 24\n中文z");
}

TEST_F(KeyboardKeys, ASlideOffTheKeyTypesNothing)
{
    auto field = fd::make<UITextField>(Rect{{10, 60}, {300, 30}});
    window->addSubview(field);
    ASSERT_TRUE(driver.tap(*field));
    driver.advance(0.3);
    const UIView* a = driver.find(testing::Finder::label("a"));
    const UIView* l = driver.find(testing::Finder::label("l"));
    ASSERT_TRUE(a && l);
    const Rect from = a->convertRectToView(a->bounds(), nullptr), to = l->convertRectToView(l->bounds(), nullptr);
    // The finger goes down on one key and up on another; neither may type.
    ASSERT_TRUE(driver.drag({from.midX(), from.midY()}, {to.midX(), to.midY()}, 5));
    EXPECT_EQ(field->text(), "");
    // Shows that the keyboard still takes taps after the slide, and that the slide left no letter
    // behind to appear late.
    tapKeys({"l"});
    EXPECT_EQ(field->text(), "l");
}

} // namespace
} // namespace tov::ui
