// The image picker: the library folder, the camera left out, picks by tap
// and queued by the test driver.
#include "support/uikit/UIKitTestSupport.h"

#include "foundation/FileUtil.h"
#include "graphics/Context.h"
#include "graphics/Image.h"
#include "uikit/UIImagePickerController.h"

namespace tov::ui {
namespace {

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

class ImagePicker : public UIKitTest {
protected:
    ImagePicker()
    {
        folder = home.path() / "Pictures";
        (void)fd::createDirectories(folder);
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
    ~ImagePicker() override { UIImagePickerController::setLibraryFolder(std::nullopt); }

    std::filesystem::path folder;
};

TEST_F(ImagePicker, SourcesAndLibrary)
{
    EXPECT_FALSE(UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType::Camera));
    EXPECT_TRUE(UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType::PhotoLibrary));
    const auto pictures = UIImagePickerController::libraryPictures();
    ASSERT_EQ(pictures.size(), 3u) << "pictures only";
    UIImagePickerController::setLibraryFolder(home.path() / "none");
    EXPECT_FALSE(UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType::PhotoLibrary));
}

TEST_F(ImagePicker, TapAQueuedPickAndCancel)
{
    auto window = fd::make<UIWindow>();
    auto root = fd::make<UIViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    drain();
    auto delegate = std::make_shared<Picks>();
    auto picker = fd::make<UIImagePickerController>();
    picker->setDelegate(delegate);
    root->presentViewController(picker, false);
    drain();
    ASSERT_TRUE(driver.tap(testing::Finder::text("b.png")));
    EXPECT_EQ(delegate->picked, (std::vector<std::string>{"b.png"}));
    EXPECT_EQ(delegate->sizes, (std::vector<Size>{{20, 10}}));
    ASSERT_TRUE(driver.tap(testing::Finder::text("broken.jpg")));
    EXPECT_EQ(delegate->picked.size(), 1u) << "a file that does not decode is skipped";
    ASSERT_TRUE(driver.tap(testing::Finder::text("取消")));
    EXPECT_EQ(delegate->cancelled, 1);
    picker->dismissViewControllerAnimated(false);
    drain();

    UIImagePickerController::queuePickedImage(folder / "a.png");
    auto second = fd::make<UIImagePickerController>();
    second->setDelegate(delegate);
    root->presentViewController(second, false);
    drain();
    EXPECT_EQ(delegate->picked, (std::vector<std::string>{"b.png", "a.png"})) << "the queued picture";
}

} // namespace
} // namespace tov::ui
