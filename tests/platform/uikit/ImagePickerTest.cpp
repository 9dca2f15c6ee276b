// The image picker: the library folder, the camera left out (or a test's
// stand-in), picks by tap and queued by the test driver.
#include "support/uikit/UIKitTestSupport.h"

#include "foundation/FileUtil.h"
#include "graphics/Context.h"
#include "graphics/Image.h"
#include "support/graphics/GoldenImage.h"
#include "uikit/UIImagePickerController.h"
#include "uikit/UIScreen.h"

namespace tov::ui {
namespace {

// Records picks in the order they arrive and does not dismiss the picker; the tests do that. One
// object can serve several pickers in turn, and its lists then hold the picks of all of them.
class Picks : public UIImagePickerControllerDelegate {
public:
    void didFinishPickingImage(UIImagePickerController&, const Ref<gfx::Image>& image, const std::filesystem::path& file) override
    {
        picked.push_back(file.filename().string());
        sizes.push_back(image->size());
    }
    void imagePickerControllerDidCancel(UIImagePickerController&) override { ++cancelled; }
    std::vector<std::string> picked;
    std::vector<Size> sizes;
    int cancelled = 0;
};

// Keeps everything of each pick.
class MediaPicks : public UIImagePickerControllerDelegate {
public:
    // Stores a copy, so a test can look at the pick after the callback has returned.
    void didFinishPickingMediaWithInfo(UIImagePickerController&, const UIImagePickerMediaInfo& info) override
    {
        infos.push_back(info);
    }
    std::vector<UIImagePickerMediaInfo> infos;
};

// 400 x 200 pixels: red on the left half, blue on the right.
void writeWidePicture(const std::filesystem::path& file)
{
    gfx::BitmapContext c(Size{400, 200}, gfx::Opacity::Opaque, 1);
    c.setFillColor(Color::rgb(1, 0, 0));
    c.fillRect({{0, 0}, {200, 200}});
    c.setFillColor(Color::rgb(0, 0, 1));
    c.fillRect({{200, 0}, {200, 200}});
    const auto png = c.pngData();
    // ASSERT macros return from this function only. The failure is recorded, but the calling test
    // goes on.
    ASSERT_TRUE(png);
    ASSERT_TRUE(fd::writeFileAtomically(file, std::span<const std::uint8_t>(*png)));
}

// Sets up a library of two pictures of 20 x 10, a text file and a .jpg that is no JPEG, so that
// listing and decoding can be tested apart.
class ImagePicker : public UIKitTest {
protected:
    ImagePicker()
    {
        folder = home.path() / "Pictures";
        (void)fd::createDirectories(folder);
        // The setting is static, not part of a picker, so it holds for every picker made after it.
        UIImagePickerController::setLibraryFolder(folder);
        for (const char* name : {"a.png", "b.png"}) {
            gfx::BitmapContext c(Size{20, 10}, gfx::Opacity::Opaque, 1);
            c.setFillColor(Color::rgb(1, 0, 0));
            c.fillRect({{0, 0}, {20, 10}});
            const auto png = c.pngData();
            (void)fd::writeFileAtomically(folder / name, std::span<const std::uint8_t>(*png));
        }
        (void)fd::writeFileAtomically(folder / "notes.txt", std::string_view("not a picture"));
        (void)fd::writeFileAtomically(folder / "broken.jpg", std::string_view("not a jpeg"));
    }
    // Takes back the static folder setting, which would otherwise stay in force for later tests.
    ~ImagePicker() override { UIImagePickerController::setLibraryFolder(std::nullopt); }

    // A shown window and its root controller, the pickers' presenter.
    Ref<UIViewController> showRoot()
    {
        window = fd::make<UIWindow>();
        auto root = fd::make<UIViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        drain();
        return root;
    }

    // Lies inside the test's home folder; tests may add more files to it before they present a
    // picker.
    std::filesystem::path folder;
    Ref<UIWindow> window;
};

TEST_F(ImagePicker, SourcesAndLibrary)
{
    EXPECT_FALSE(UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType::Camera));
    EXPECT_TRUE(UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType::PhotoLibrary));
    const auto pictures = UIImagePickerController::libraryPictures();
    // a.png, b.png and broken.jpg. The broken file counts because its contents play no part in the
    // listing; it fails only when picked.
    ASSERT_EQ(pictures.size(), 3u) << "pictures only";
    // This folder was never created, and without it the library source is reported as unavailable.
    UIImagePickerController::setLibraryFolder(home.path() / "none");
    EXPECT_FALSE(UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType::PhotoLibrary));
}

TEST_F(ImagePicker, TapAQueuedPickAndCancel)
{
    auto root = showRoot();
    auto delegate = std::make_shared<Picks>();
    auto picker = fd::make<UIImagePickerController>();
    picker->setDelegate(delegate);
    root->presentViewController(picker, false);
    drain();
    ASSERT_TRUE(driver.tap(testing::Finder::text("b.png")));
    EXPECT_EQ(delegate->picked, (std::vector<std::string>{"b.png"}));
    EXPECT_EQ(delegate->sizes, (std::vector<Size>{{20, 10}}));
    // The picker must still be up after this tap, since the cancel button is tapped next.
    ASSERT_TRUE(driver.tap(testing::Finder::text("broken.jpg")));
    EXPECT_EQ(delegate->picked.size(), 1u) << "a file that does not decode is skipped";
    ASSERT_TRUE(driver.tap(testing::Finder::text("取消")));
    EXPECT_EQ(delegate->cancelled, 1);
    picker->dismissViewControllerAnimated(false);
    drain();

    // Queued before the picker is presented; the pick then arrives during drain() with no tap.
    UIImagePickerController::queuePickedImage(folder / "a.png");
    auto second = fd::make<UIImagePickerController>();
    second->setDelegate(delegate);
    root->presentViewController(second, false);
    drain();
    // The delegate is the one from the first picker, so the earlier pick is still at the front.
    EXPECT_EQ(delegate->picked, (std::vector<std::string>{"b.png", "a.png"})) << "the queued picture";
}

TEST_F(ImagePicker, ACameraStandInTakesItsPictureAndLeavesTheLibraryQueueAlone)
{
    auto root = showRoot();
    auto delegate = std::make_shared<Picks>();
    // Presents a picker, lets it act and dismisses it whether or not it picked anything, so the
    // next call can present from the same root.
    const auto present = [&](UIImagePickerControllerSourceType source) {
        auto picker = fd::make<UIImagePickerController>();
        picker->setSourceType(source);
        picker->setDelegate(delegate);
        root->presentViewController(picker, false);
        drain();
        picker->dismissViewControllerAnimated(false);
        drain();
    };
    // Stays in the queue through both camera pickers below and must be taken only by the library
    // picker.
    UIImagePickerController::queuePickedImage(folder / "a.png");
    present(UIImagePickerControllerSourceType::Camera);
    EXPECT_TRUE(delegate->picked.empty()) << "no camera: nothing taken";

    UIImagePickerController::setTestCamera(folder / "b.png");
    EXPECT_TRUE(UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType::Camera));
    present(UIImagePickerControllerSourceType::Camera);
    present(UIImagePickerControllerSourceType::PhotoLibrary);
    // The camera setting is static too, and the fixture's destructor resets only the library
    // folder.
    UIImagePickerController::setTestCamera(std::nullopt);
    EXPECT_EQ(delegate->picked, (std::vector<std::string>{"b.png", "a.png"})) << "the shot, then the queued pick";
    EXPECT_FALSE(UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType::Camera));
}

// The picture is 400 x 200, so the largest square is 200 wide and its left edge can lie between 0
// and 200. It opens at (400 - 200) / 2 = 100. Pulling the picture to the right brings its left
// part under the square, so a positive drag lowers the crop's x.
TEST_F(ImagePicker, EditingCutsTheSquareTheUserMovedThePictureUnder)
{
    writeWidePicture(folder / "wide.png");
    auto root = showRoot();
    struct Case {
        const char* name;
        double dragBy; // points to the right, from the middle of the screen
        Rect crop;
    };
    // A drag of 300 either way is meant to overshoot, so the expected crops are the two limits, 0
    // and 200.
    const Case cases[] = {
        {"as it opens: the middle", 0, {{100, 0}, {200, 200}}},
        {"pulled past the left edge: it springs back to the edge", 300, {{0, 0}, {200, 200}}},
        {"pulled past the right edge", -300, {{200, 0}, {200, 200}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new delegate for each case, so that exactly one pick is expected below.
        auto delegate = std::make_shared<MediaPicks>();
        auto picker = fd::make<UIImagePickerController>();
        picker->setAllowsEditing(true);
        picker->setDelegate(delegate);
        root->presentViewController(picker, false);
        drain();
        ASSERT_TRUE(driver.tap(testing::Finder::text("wide.png")));
        driver.advance(1);
        EXPECT_TRUE(delegate->infos.empty()) << "not before the crop is chosen";
        ASSERT_TRUE(driver.find(testing::Finder::text("移动和缩放")));
        if (c.dragBy != 0) {
            const Rect screen = UIScreen::mainScreen().bounds();
            const Point middle{screen.midX(), screen.midY()};
            ASSERT_TRUE(driver.drag(middle, {middle.x + c.dragBy, middle.y}));
            // Gives the picture time to spring back before the crop is taken.
            driver.advance(2);
        }
        ASSERT_TRUE(driver.tap(testing::Finder::text("选取")));
        ASSERT_EQ(delegate->infos.size(), 1u);
        const UIImagePickerMediaInfo& info = delegate->infos[0];
        EXPECT_EQ(info.mediaType, "public.image");
        EXPECT_EQ(info.file.filename(), "wide.png");
        ASSERT_TRUE(info.originalImage);
        // Editing leaves the original whole; only editedImage is cut.
        EXPECT_EQ(info.originalImage->size(), (Size{400, 200}));
        EXPECT_EQ(info.cropRect, c.crop);
        ASSERT_TRUE(info.editedImage);
        EXPECT_EQ(info.editedImage->size(), (Size{200, 200})) << "square";
        // Frees the root to present the next case's picker.
        picker->dismissViewControllerAnimated(false);
        drain();
    }
}

// Does not derive from ImagePicker, so the test sets the library folder and resets it by itself.
class ImagePickerGolden : public UIKitPictureTest {};

TEST_F(ImagePickerGolden, TheSquareCrop)
{
    const std::filesystem::path folder = home.path() / "Pictures";
    (void)fd::createDirectories(folder);
    UIImagePickerController::setLibraryFolder(folder);
    writeWidePicture(folder / "wide.png");
    auto window = fd::make<UIWindow>();
    auto root = fd::make<UIViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    auto picker = fd::make<UIImagePickerController>();
    picker->setAllowsEditing(true);
    // With editing allowed, a queued picture leads to the crop screen, so no tap is needed to get
    // there. It has to be queued before the picker is presented.
    UIImagePickerController::queuePickedImage(folder / "wide.png");
    root->presentViewController(picker, false);
    driver.advance(1);
    // Takes the whole window, as the picker is presented over the root controller's view.
    EXPECT_TRUE(tov::testing::matchesGolden(*window->snapshotImage(), "platform/uikit/golden/image-picker-crop.png"));
    UIImagePickerController::setLibraryFolder(std::nullopt);
}

} // namespace
} // namespace tov::ui
