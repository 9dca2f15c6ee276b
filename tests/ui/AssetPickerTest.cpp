// The multi-photo picker over a folder library of pictures made by our own
// encoder: the album list and its notices, the grid's columns and centred
// rows, the selection limits and filter as taps, titles, done and cancel,
// and a golden picture of the grid.
#include "support/uikit/UIKitTestSupport.h"

#include "graphics/Image.h"
#include "support/graphics/GoldenImage.h"
#include "ui/AssetGroupViewController.h"
#include "ui/AssetPickerController.h"
#include "ui/AssetViewController.h"
#include "uikit/UIImagePickerController.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"

#include <fstream>

namespace tov {
namespace {

namespace fs = std::filesystem;
using ui::Rect;

// Writes down each delegate call as a word, with the file's stem where an asset is concerned, so
// that a test can compare the whole sequence: selecting p03.png gives "select p03".
class PickerEvents : public AssetPickerControllerDelegate {
public:
    std::vector<std::string> seen;
    std::vector<ui::Ref<Asset>> picked;
    void assetPickerControllerDidFinishPickingAssets(AssetPickerController&,
                                                     const std::vector<ui::Ref<Asset>>& assets) override
    {
        seen.push_back("finish");
        picked = assets;
    }
    void assetPickerControllerDidCancel(AssetPickerController&) override { seen.push_back("cancel"); }
    void assetPickerControllerDidSelectAsset(AssetPickerController&, const ui::Ref<Asset>& a) override
    {
        seen.push_back("select " + a->file().stem().string());
    }
    void assetPickerControllerDidDeselectAsset(AssetPickerController&, const ui::Ref<Asset>& a) override
    {
        seen.push_back("deselect " + a->file().stem().string());
    }
    void assetPickerControllerDidMaximum(AssetPickerController&) override { seen.push_back("maximum"); }
    void assetPickerControllerDidMinimum(AssetPickerController&) override { seen.push_back("minimum"); }
};

// Writes `count` pictures, p00, p01, ... oldest first, into `folder`.
void writePictures(const fs::path& folder, int count)
{
    fs::create_directories(folder);
    // Times are set one second apart instead of being left to the file system, since files written
    // in quick succession could share one and lose their order. Starting an hour back keeps them
    // in the past.
    const auto start = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int i = 0; i < count; ++i) {
        // The product is taken before the remainder: i = 3 gives red 40 + 60 = 100 and blue 220 -
        // 45 = 175. Red stays within 40 to 220 and blue within 25 to 220, so the casts lose
        // nothing. The pair repeats only after 40 pictures, so no two in a test's folder share a
        // colour.
        const gfx::Rgba8 colour{static_cast<std::uint8_t>(40 + i * 20 % 200), 120,
                                static_cast<std::uint8_t>(220 - i * 15 % 200), 255};
        auto png = gfx::Image::filled({40, 30}, colour)->pngData();
        ASSERT_TRUE(png);
        char name[16];
        std::snprintf(name, sizeof name, "p%02d.png", i);
        const fs::path file = folder / name;
        // The stream is a temporary that closes at the end of this statement. It has to be closed
        // before the time is set, or the late write would replace that time.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
        fs::last_write_time(file, start + std::chrono::seconds(i));
    }
}

// The view-layer fixture (fixed metrics for tables, real fonts for pictures)
// with a folder library and a root screen that presents the picker.
template <class Base> class PickerFixture : public Base {
protected:
    // The library folder and the access flag are static settings, so they are put in place before
    // each test's window appears. Members of Base need this-> because Base is a template
    // parameter.
    PickerFixture()
    {
        library = this->home.path() / "Pictures";
        fs::create_directories(library);
        ui::UIImagePickerController::setLibraryFolder(library);
        AssetsLibrary::setAccessAllowed(true);
        window = this->showWindow();
        root = fd::make<ui::UIViewController>();
        window->setRootViewController(root);
        this->drain();
    }
    // Puts the static settings back, whatever the test left behind: the last notice case, for one,
    // ends with access refused.
    ~PickerFixture() override
    {
        ui::UIImagePickerController::setLibraryFolder(std::nullopt);
        AssetsLibrary::setAccessAllowed(true);
    }

    // Builds a new picker each time, so nothing marked earlier carries over. configure runs before
    // the presentation and must be set before this call.
    void present()
    {
        picker = fd::make<AssetPickerController>();
        picker->setDelegate(events);
        configure(*picker);
        auto list = std::dynamic_pointer_cast<AssetGroupViewController>(picker->viewControllers().front());
        ASSERT_TRUE(list);
        list->setAssetsLibrary(fd::make<AssetsLibrary>(library));
        root->presentViewController(picker, false);
        this->drain(); // the album passes arrive on later turns
        this->drain();
        // A bare pointer into the picker, good only while that picker is kept; the next present()
        // replaces both.
        groups = list.get();
    }
    // Opens the album shown on the list's row.
    AssetViewController* open(const std::string& album)
    {
        // Null means that no such album was on show or that no grid came up. Callers must check
        // it.
        if (!this->driver.tap(ui::testing::Finder::text(album)))
            return nullptr;
        this->driver.advance(0.4); // the push and the scroll to the footer
        return dynamic_cast<AssetViewController*>(picker->topViewController());
    }
    // Row and place follow from the column count: with four columns, index 6 is row 1 and view 2.
    // Index 0 is the oldest picture, so an index equals the number in the file name.
    AssetView& thumbnail(AssetViewController& grid, int index)
    {
        auto cell = std::dynamic_pointer_cast<AssetViewCell>(
            grid.tableView().cellForRowAtIndexPath({0, index / grid.columns()}));
        return *cell->assetViews()[static_cast<std::size_t>(index % grid.columns())];
    }
    void tap(AssetViewController& grid, int index)
    {
        AssetView& view = thumbnail(grid, index);
        grid.tableView().scrollRectToVisible(view.convertRectToView(view.bounds(), &grid.tableView()));
        this->drain();
        // Looked up again, because the scroll may have changed which cell shows the row.
        ASSERT_TRUE(this->driver.tap(thumbnail(grid, index).tapAssetView()));
    }

    std::function<void(AssetPickerController&)> configure = [](AssetPickerController&) {};
    fs::path library;
    fd::Ref<ui::UIWindow> window;
    fd::Ref<ui::UIViewController> root;
    fd::Ref<AssetPickerController> picker;
    AssetGroupViewController* groups = nullptr;
    std::shared_ptr<PickerEvents> events = std::make_shared<PickerEvents>();
};

using AssetPicker = PickerFixture<ui::UIKitTest>;
using AssetPickerGolden = PickerFixture<ui::UIKitPictureTest>;

TEST_F(AssetPicker, AlbumListRows)
{
    writePictures(library, 3);
    writePictures(library / "班级活动", 2);
    fs::create_directories(library / "空相册");
    present();
    EXPECT_EQ(groups->title(), "相簿");
    ASSERT_EQ(groups->groups().size(), 2u) << "the empty album is left out";
    // The pictures directly in the library folder form the first row; the subfolder makes an album
    // of its own.
    auto row = groups->tableView().cellForRowAtIndexPath({0, 0});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->textLabel().text(), kSavedPhotosAlbumName);
    EXPECT_EQ(row->detailTextLabel()->text(), "3");
    EXPECT_EQ(row->accessibilityLabel(), std::string(kSavedPhotosAlbumName) + "3 张照片");
    EXPECT_EQ(row->imageView().image()->size().height, 78);
    EXPECT_EQ(groups->tableView().rowHeight(), 90);
    EXPECT_FALSE(groups->tableView().backgroundView());
}

// Four 78-point columns at 320 points; every row centred, the short last
// one too; the footer counts the photos and is scrolled to.
TEST_F(AssetPicker, GridLayout)
{
    writePictures(library, 10);
    present();
    AssetViewController* grid = open(kSavedPhotosAlbumName);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->columns(), 4);
    EXPECT_EQ(grid->title(), kSavedPhotosAlbumName);
    EXPECT_EQ(grid->numberOfPhotos(), 10);
    ui::UITableView& table = grid->tableView();
    EXPECT_EQ(table.bounds().width(), 320);
    // Ten photos at four a row fill rows 0 to 2 (4, 4 and 2), and row 3 is the footer.
    EXPECT_EQ(table.numberOfRowsInSection(0), 4);
    EXPECT_EQ(table.rectForRowAtIndexPath({0, 0}).height(), 80);
    EXPECT_EQ(table.rectForRowAtIndexPath({0, 3}).height(), 44);
    // Four views of 78 with gaps of 2 take 318 of 320 points, so the first starts at 1 and the
    // next at 81. The last row holds two, 158 points wide, and (320 - 158) / 2 = 81.
    const struct {
        int row;
        std::vector<double> xs;
    } rows[] = {{0, {1, 81, 161, 241}}, {2, {81, 161}}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        // The grid opens at its footer, so the row is scrolled into view before its cell is asked
        // for.
        table.scrollToRowAtIndexPath({0, r.row}, ui::UITableViewScrollPosition::Top, false);
        drain();
        auto cell = std::dynamic_pointer_cast<AssetViewCell>(table.cellForRowAtIndexPath({0, r.row}));
        ASSERT_TRUE(cell);
        ASSERT_EQ(cell->assetViews().size(), r.xs.size());
        for (std::size_t i = 0; i < r.xs.size(); ++i)
            EXPECT_EQ(cell->assetViews()[i]->frame(), (Rect{{r.xs[i], 1}, {78, 78}}));
    }
    EXPECT_EQ(table.cellForRowAtIndexPath({0, 3})->textLabel().text(), "10 张照片");
}

TEST_F(AssetPicker, GridScrollsToTheFooterOnFirstAppearance)
{
    writePictures(library, 40);
    present();
    AssetViewController* grid = open(kSavedPhotosAlbumName);
    ASSERT_TRUE(grid);
    ui::UITableView& table = grid->tableView();
    EXPECT_EQ(table.contentOffset().y, table.maximumOffset().y);
    // Forty photos make rows 0 to 9, so row 10 is the footer.
    EXPECT_TRUE(table.cellForRowAtIndexPath({0, 10}));
}

// The maximum and the selection filter, tapped: the limits, the questions
// on the way, the titles and the picker's copy of the selection.
TEST_F(AssetPicker, SelectionLimits)
{
    writePictures(library, 6);
    // With a maximum of 0 every tap is answered by maximum. At the limit a further tap marks
    // nothing, but a marked picture can still be unmarked. A tap on the filtered p04 gives no
    // event at all. The title for a single photo ends in a space, which is part of the expected
    // text.
    const struct {
        int maximum;
        std::vector<int> taps;
        std::vector<std::string> seen;
        std::vector<int> marked;
        std::string title;
    } cases[] = {
        {0, {0, 1}, {"maximum", "maximum"}, {}, kSavedPhotosAlbumName},
        {2, {0, 1, 2}, {"select p00", "select p01", "maximum"}, {0, 1}, "已选择 2 张照片"},
        {2, {0, 1, 0}, {"select p00", "select p01", "maximum", "deselect p00"}, {1}, "已选择 1 张照片 "},
        {9, {3, 4, 5}, {"select p03", "select p05"}, {3, 5}, "已选择 2 张照片"}, // p04 is filtered out
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maximum);
        // Holds c by reference, which is good for this turn only; present() below calls it within
        // the same turn.
        configure = [&c](AssetPickerController& p) {
            p.setMaximumNumberOfSelection(c.maximum);
            p.setSelectionFilter([](const Asset& a) { return a.file().stem() != "p04"; });
        };
        events->seen.clear();
        present();
        AssetViewController* grid = open(kSavedPhotosAlbumName);
        ASSERT_TRUE(grid);
        EXPECT_TRUE(thumbnail(*grid, 4).tapAssetView().disabled());
        for (int index : c.taps)
            tap(*grid, index);
        EXPECT_EQ(events->seen, c.seen);
        std::vector<int> marked;
        for (const auto& a : grid->indexPathsForSelectedItems())
            marked.push_back(std::stoi(a->file().stem().string().substr(1)));
        EXPECT_EQ(marked, c.marked);
        EXPECT_EQ(picker->indexPathsForSelectedItems(), grid->indexPathsForSelectedItems());
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(thumbnail(*grid, i).tapAssetView().selected(),
                      std::find(c.marked.begin(), c.marked.end(), i) != c.marked.end());
        EXPECT_EQ(grid->title(), c.title);
        // The root must be free again before the next turn presents another picker.
        picker->dismissViewControllerAnimated(false);
        drain();
    }
}

TEST_F(AssetPicker, TitlesByKindsOfAssets)
{
    // No such files are made: the title depends on kind and number alone, and the same asset may
    // be counted twice.
    auto photo = fd::make<Asset>("a.jpg", AssetType::Photo);
    auto video = fd::make<Asset>("b.mov", AssetType::Video, 65);
    const struct {
        std::vector<ui::Ref<Asset>> selection;
        std::string title;
    } cases[] = {
        {{}, "班级"},
        {{photo}, "已选择 1 张照片 "},
        {{photo, photo}, "已选择 2 张照片"},
        {{video}, "已选择 1 部视频 "},
        {{video, video, video}, "已选择 3 部视频"},
        {{photo, video}, "已选择 2 个项目"},
    };
    auto grid = fd::make<AssetViewController>();
    // With nothing selected, the title falls back to the group's name.
    grid->setAssetsGroup(fd::make<AssetsGroup>("班级", AssetsGroupType::Album, std::vector<ui::Ref<Asset>>{}));
    for (const auto& c : cases) {
        grid->setTitleWithSelectedIndexPaths(c.selection);
        EXPECT_EQ(grid->title(), c.title);
    }
}

// Done hands over the selection in marking order (telling of a minimum not
// reached) and the picker goes.
TEST_F(AssetPicker, DoneAndCancel)
{
    writePictures(library, 5);
    configure = [](AssetPickerController& p) { p.setMinimumNumberOfSelection(3); };
    present();
    AssetViewController* grid = open(kSavedPhotosAlbumName);
    ASSERT_TRUE(grid);
    // Marked against the order of the grid, so that picked shows p03 before p01 only if marking
    // order is kept.
    tap(*grid, 3);
    tap(*grid, 1);
    events->seen.clear();
    ASSERT_TRUE(driver.tap(ui::testing::Finder::text("完成")));
    driver.advance(1);
    // Too few pictures is only reported. The picker still finishes and hands over the two it has.
    EXPECT_EQ(events->seen, (std::vector<std::string>{"minimum", "finish"}));
    ASSERT_EQ(events->picked.size(), 2u);
    EXPECT_EQ(events->picked[0]->file().stem(), "p03");
    EXPECT_EQ(events->picked[1]->file().stem(), "p01");
    EXPECT_FALSE(root->presentedViewController());

    events->seen.clear();
    // configure still asks for three pictures, yet cancelling says nothing of a minimum.
    present();
    ASSERT_TRUE(driver.tap(ui::testing::Finder::text("取消")));
    driver.advance(1);
    EXPECT_EQ(events->seen, std::vector<std::string>{"cancel"});
    EXPECT_FALSE(root->presentedViewController());
}

// The notices: no photos at all; albums found by the second pass replace
// the first pass's notice; access refused.
TEST_F(AssetPicker, Notices)
{
    // The order matters. The first case needs the library still empty, and the album written by
    // the second stays for the third, so the refusal is shown although there are pictures. A title
    // of nullopt means that the list has none.
    const struct {
        std::function<void()> prepare;
        bool allowed;
        std::string shown; // empty: no notice
        std::optional<std::string> title;
    } cases[] = {
        {[] {}, true, "没有照片或视频。", "相簿"},
        {[this] { writePictures(library / "班级活动", 2); }, true, "", "相簿"},
        {[] {}, false, "此应用无法使用您的照片或视频。", std::nullopt},
    };
    for (const auto& c : cases) {
        c.prepare();
        AssetsLibrary::setAccessAllowed(c.allowed);
        present();
        ui::UIView* notice = groups->tableView().backgroundView().get();
        EXPECT_EQ(notice != nullptr, !c.shown.empty());
        if (!c.shown.empty()) {
            EXPECT_TRUE(driver.find(ui::testing::Finder::text(c.shown)));
        }
        EXPECT_EQ(groups->title(), c.title);
        picker->dismissViewControllerAnimated(false);
        drain();
    }
}

// The picker's own library is the device's: it lists the folder the setting
// names when it is read, not the one named when it was first used.
TEST_F(AssetPicker, TheDefaultLibraryListsTheFolderSetWhenItIsRead)
{
    // Beside the library folder and not inside it, where it would count as an album.
    const fs::path other = home.path() / "Other";
    writePictures(library, 3);
    writePictures(other, 5);
    for (const auto& [folder, count] : {std::pair{library, 3}, std::pair{other, 5}}) {
        SCOPED_TRACE(folder.string());
        ui::UIImagePickerController::setLibraryFolder(folder);
        // Built by hand because present() would give the list a library of its own, and the
        // default one would go untested.
        picker = fd::make<AssetPickerController>();
        root->presentViewController(picker, false);
        drain(); // the album passes arrive on later turns
        drain();
        // The count tells the folders apart: a library that held on to the first folder would
        // still show 3 in the second turn.
        EXPECT_TRUE(driver.find(
            ui::testing::Finder::label(std::string(kSavedPhotosAlbumName) + std::to_string(count) + " 张照片")))
            << driver.tree();
        picker->dismissViewControllerAnimated(false);
        drain();
    }
}

// The grid as a person sees it: two marked pictures with their check
// marks and one the selection filter leaves out, under the count title.
TEST_F(AssetPickerGolden, GridWithMarksAndDisabled)
{
    writePictures(library, 10);
    configure = [](AssetPickerController& p) {
        p.setSelectionFilter([](const Asset& a) { return a.file().stem() != "p05"; });
    };
    present();
    AssetViewController* grid = open(kSavedPhotosAlbumName);
    ASSERT_TRUE(grid);
    tap(*grid, 1);
    tap(*grid, 6);
    driver.advance(0.5);
    EXPECT_EQ(grid->title(), "已选择 2 张照片");
    // The golden picture also depends on writePictures(): other colours there, or another count
    // above, would call for a new one.
    EXPECT_TRUE(tov::testing::matchesGolden(*driver.render(), "ui/golden/asset-picker-grid.png"));
}

} // namespace
} // namespace tov
