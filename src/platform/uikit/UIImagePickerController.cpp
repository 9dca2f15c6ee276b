// The library list and the picks.
#include "uikit/UIImagePickerController.h"

#include "dispatch/Main.h"
#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/RuntimeDefinition.h"
#include "graphics/Image.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIScreen.h"
#include "uikit/UIScrollView.h"
#include "uikit/UITableView.h"
#include "uikit/UITableViewCell.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>

namespace tov::ui {

TOV_DEFINE_OBJECT(UIImagePickerController);

namespace {

// These settings belong to the process and not to one picker: a folder that replaces the default,
// files waiting to be picked, and the picture that stands for a camera shot.
struct PickerSettings {
    std::optional<std::filesystem::path> folder;
    std::deque<std::filesystem::path> queued;
    std::optional<std::filesystem::path> camera;
};

PickerSettings& pickerSettings()
{
    static PickerSettings settings;
    return settings;
}

bool isPicture(const std::filesystem::path& p)
{
    // The extension is compared in lower case, so "A.JPG" counts as a picture. The cast to
    // unsigned char is needed because tolower is undefined for negative values other than EOF. The
    // contents are not looked at here; pick finds out whether the file decodes.
    std::string ext = p.extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif";
}

} // namespace

// The root screen: one row per picture.
class UIImagePickerController::List : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    // The picker holds this screen in its controller stack, so the reference back is weak; a
    // strong one would make a cycle and keep both alive.
    explicit List(Weak<UIViewController> picker) : picker_(std::move(picker)) {}

    void loadView() override
    {
        table_ = fd::make<UITableView>(Rect{}, UITableViewStyle::Plain);
        table_->setDataSource(fd::weakAs<UITableViewDataSource>(this));
        table_->setDelegate(fd::weakAs<UITableViewDelegate>(this));
        setView(table_);
    }
    void viewWillAppear(bool) override
    {
        // The folder is read again at each appearance, so files added meanwhile show up. The list
        // must be replaced before the reload, since the row count and the cells are both taken
        // from it.
        pictures_ = libraryPictures();
        table_->reloadData();
    }
    int numberOfRowsInSection(UITableView&, int) override { return static_cast<int>(pictures_.size()); }
    Ref<UITableViewCell> cellForRowAtIndexPath(UITableView& table, IndexPath path) override
    {
        Ref<UITableViewCell> cell = table.dequeueReusableCellWithIdentifier("picture");
        if (!cell)
            cell = fd::make<UITableViewCell>(UITableViewCellStyle::Default, "picture");
        // The row indexes the list unchecked. This holds as long as pictures_ changes only
        // together with a reload of the table.
        cell->textLabel().setText(pictures_[static_cast<std::size_t>(path.row)].filename().string());
        return cell;
    }
    void didSelectRowAtIndexPath(UITableView&, IndexPath path) override
    {
        // The locked reference keeps the picker alive through the pick, which may end in a
        // delegate call that lets go of it.
        if (auto picker = std::static_pointer_cast<UIImagePickerController>(picker_.lock()))
            picker->pick(pictures_[static_cast<std::size_t>(path.row)]);
    }

private:
    Weak<UIViewController> picker_;
    Ref<UITableView> table_;
    std::vector<std::filesystem::path> pictures_;
};

// The square crop: the picture under a square as wide as the screen,
// filling it at the smallest zoom, moved and zoomed by the user.
class UIImagePickerController::Editor : public UIViewController, public UIScrollViewDelegate {
public:
    // The image must not be null: loadView asks for its size without a check.
    Editor(Weak<UIViewController> picker, Ref<gfx::Image> image, std::filesystem::path file)
        : picker_(std::move(picker)), image_(std::move(image)), file_(std::move(file))
    {
    }

    void loadView() override
    {
        const Rect screen = UIScreen::mainScreen().bounds();
        auto root = fd::make<UIView>(screen);
        root->setBackgroundColor(Color::black());
        const double side = screen.width();
        // The square is centred vertically. On a 320 by 480 screen the side is 320 and the top is
        // (480 - 320) / 2 = 80.
        const Rect square{{0, (screen.height() - side) / 2}, {side, side}};
        scroll_ = fd::make<UIScrollView>(square);
        // Without clipping, the picture stays visible beyond the square, where the dimmed bands
        // cover it.
        scroll_->setClipsToBounds(false);
        scroll_->setShowsHorizontalScrollIndicator(false);
        scroll_->setShowsVerticalScrollIndicator(false);
        scroll_->setDelegate(fd::weakAs<UIScrollViewDelegate>(this));
        const Size size = image_->size();
        // The image view has the picture's full size, so the zoom scale is directly the ratio
        // between points on the screen and points of the picture; choose relies on that.
        imageView_ = fd::make<UIImageView>(Rect{{0, 0}, size});
        imageView_->setImage(image_);
        scroll_->addSubview(imageView_);
        scroll_->setContentSize(size);
        // The larger ratio makes the picture cover the square both ways. A 640 by 960 picture on a
        // side of 320 gives max(0.5, 0.33) = 0.5 and is shown as 320 by 480; the smaller ratio
        // would leave gaps at the sides.
        const double fill = std::max(side / size.width, side / size.height);
        scroll_->setMinimumZoomScale(fill);
        // The user can zoom to three times the fill, and at least to the picture's own size: a
        // fill of 0.5 allows 1.5, a fill of 0.1 allows 1 instead of 0.3.
        scroll_->setMaximumZoomScale(std::max(fill * 3, 1.0));
        scroll_->setZoomScale(fill);
        // The content size is read again after zooming, because the centring needs the zoomed
        // size. With 320 by 480 shown on a side of 320 the offset becomes (0, 80).
        const Size shown = scroll_->contentSize();
        scroll_->setContentOffset({(shown.width - side) / 2, (shown.height - side) / 2});
        root->addSubview(scroll_);
        // The parts outside the square are dimmed and take no touches.
        for (const Rect& band : {Rect{{0, 0}, {side, square.minY()}}, Rect{{0, square.maxY()}, {side, square.minY()}}}) {
            // The bands are added after the scroll view and so lie above it. With the square at 80
            // to 400 on a 480 point screen, each is 80 high.
            auto dim = fd::make<UIView>(band);
            dim->setBackgroundColor(Color::rgb(0, 0, 0, 0.6));
            dim->setUserInteractionEnabled(false);
            root->addSubview(dim);
        }
        auto title = fd::make<UILabel>(Rect{{0, 30}, {side, 24}});
        title->setText("移动和缩放");
        title->setTextColor(Color::white());
        title->setTextAlignment(gfx::TextAlignment::Center);
        root->addSubview(title);
        const double barY = screen.height() - 60;
        // The buttons are added last, so they lie above the lower band and stay bright. Their
        // actions receive the editor as an argument instead of capturing it.
        addButton(*root, "取消", Rect{{10, barY}, {80, 44}}, [](Editor& editor) { editor.back(); });
        addButton(*root, "选取", Rect{{side - 90, barY}, {80, 44}}, [](Editor& editor) { editor.choose(); });
        setView(root);
    }

    UIView* viewForZoomingInScrollView(UIScrollView&) override { return imageView_.get(); }
    // The crop is the whole screen; the bar comes back as it leaves.
    void viewWillAppear(bool animated) override
    {
        if (UINavigationController* navigation = navigationController())
            navigation->setNavigationBarHidden(true, animated);
    }
    void viewWillDisappear(bool animated) override
    {
        if (UINavigationController* navigation = navigationController())
            navigation->setNavigationBarHidden(false, animated);
    }

private:
    void addButton(UIView& root, const char* title, const Rect& frame, std::function<void(Editor&)> action)
    {
        auto button = fd::make<UIButton>(frame);
        button->setTitle(title, UIControlState::Normal);
        button->setTitleColor(Color::white(), UIControlState::Normal);
        // shared_from_this needs an editor already owned by a Ref, so this must not run from the
        // constructor; loadView comes later.
        button->addAction<Editor>(std::static_pointer_cast<Editor>(shared_from_this()),
                                  [action = std::move(action)](Editor& editor, UIControl&) { action(editor); },
                                  UIControlEvents::TouchUpInside);
        root.addSubview(button);
    }
    void back()
    {
        if (UINavigationController* navigation = navigationController())
            navigation->popViewControllerAnimated(true);
    }
    void choose()
    {
        // The picker is held for the whole method, since finishPicking calls the delegate. If it
        // is already gone there is nobody to report to.
        auto picker = std::static_pointer_cast<UIImagePickerController>(picker_.lock());
        if (!picker)
            return;
        // The square's place on the picture, in the picture's pixels.
        const double zoom = scroll_->zoomScale();
        // This factor turns points on the screen into picture pixels: dividing by the zoom gives
        // picture points, and the image scale turns those into pixels. At zoom 0.5 and scale 1 it
        // is 2, so an offset of (0, 80) becomes pixel (0, 160).
        const double pixels = image_->scale() / zoom;
        const Point offset = scroll_->contentOffset();
        const double side = scroll_->bounds().width();
        const Size full = image_->size();
        // The offset can lie outside the picture while the scroll view is pulled past its edge, so
        // the corner is brought back to the picture's bounds.
        const double x = std::clamp(offset.x * pixels, 0.0, full.width * image_->scale());
        const double y = std::clamp(offset.y * pixels, 0.0, full.height * image_->scale());
        // One length serves both directions, so the crop stays square, and it is cut down to what
        // is left right of and below the corner. For a 640 by 960 picture from (0, 160) it is
        // min(640, 640, 800) = 640.
        const double cut = std::min({side * pixels, full.width * image_->scale() - x, full.height * image_->scale() - y});
        UIImagePickerMediaInfo info;
        info.originalImage = image_;
        // The crop is rounded to whole pixels, and the same rectangle goes to the delegate and to
        // the cropping, so the two agree.
        info.cropRect = Rect{{std::round(x), std::round(y)}, {std::round(cut), std::round(cut)}};
        info.editedImage = image_->cropped(info.cropRect);
        // Only larger crops are scaled: 1000 pixels become 640, while 300 stay 300. A crop that
        // gave no image is passed on as null.
        if (info.editedImage && cut > kEditedSide)
            info.editedImage = info.editedImage->scaledToPixels(kEditedSide, kEditedSide);
        info.file = file_;
        picker->finishPicking(info);
    }

    // The longest side of an edited picture, in pixels.
    static constexpr std::uint32_t kEditedSide = 640;

    Weak<UIViewController> picker_;
    Ref<gfx::Image> image_;
    std::filesystem::path file_;
    Ref<UIScrollView> scroll_;
    Ref<UIImageView> imageView_;
};

UIImagePickerController::UIImagePickerController() = default;

UIImagePickerController::~UIImagePickerController() = default;

bool UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType type)
{
    // The camera counts as available only while a picture has been set for it with setTestCamera.
    if (type == UIImagePickerControllerSourceType::Camera)
        return pickerSettings().camera.has_value();
    // With an error code, a missing or unreadable folder gives false instead of an exception.
    std::error_code ec;
    return std::filesystem::is_directory(libraryFolder(), ec);
}

std::filesystem::path UIImagePickerController::libraryFolder()
{
    // A folder set in the program comes first, then the environment variable, then Pictures in the
    // home directory. An empty variable counts as unset, and without HOME the result is /Pictures.
    if (pickerSettings().folder)
        return *pickerSettings().folder;
    if (const char* env = std::getenv("TOV_PICTURES"); env && *env)
        return env;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / "Pictures";
}

void UIImagePickerController::setLibraryFolder(std::optional<std::filesystem::path> folder)
{
    pickerSettings().folder = std::move(folder);
}

std::vector<std::filesystem::path> UIImagePickerController::libraryPictures()
{
    // The time is stored next to each path, so sorting does not ask the file system again and
    // compares fixed values.
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> found;
    std::error_code ec;
    // A folder that cannot be opened sets the error code and gives an empty range, so the result
    // is an empty list. Subfolders are not searched.
    for (const auto& entry : std::filesystem::directory_iterator(libraryFolder(), ec))
        if (entry.is_regular_file(ec) && isPicture(entry.path()))
            found.emplace_back(entry.last_write_time(ec), entry.path());
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        // Newest files come first. Equal times fall back to the path, which keeps the order the
        // same from one reading to the next.
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<std::filesystem::path> out;
    for (auto& f : found)
        out.push_back(std::move(f.second));
    return out;
}

void UIImagePickerController::queuePickedImage(std::filesystem::path file)
{
    // Files are taken in the order they were queued, one for each appearance of a picker that does
    // not use the camera.
    pickerSettings().queued.push_back(std::move(file));
}

void UIImagePickerController::setTestCamera(std::optional<std::filesystem::path> shot)
{
    // Unlike a queued file, the shot is not used up: every camera picker gets it until it is
    // replaced or cleared with an empty value.
    pickerSettings().camera = std::move(shot);
}

void UIImagePickerController::viewDidAppear(bool animated)
{
    UINavigationController::viewDidAppear(animated);
    // The list is built at the first appearance only; later ones find the stack filled and keep
    // it. It is done here and not in the constructor because shared_from_this needs an existing
    // owner.
    if (viewControllers().empty()) {
        auto list = fd::make<List>(std::static_pointer_cast<UIViewController>(shared_from_this()));
        list->setTitle("照片");
        // The picker owns the list and the list its bar button, so the button's block holds the
        // picker weakly to avoid a cycle.
        Weak<UIViewController> weak = std::static_pointer_cast<UIViewController>(shared_from_this());
        list->navigationItem().setRightBarButtonItem(fd::make<UIBarButtonItem>(
            "取消", UIBarButtonItemStyle::Plain, [weak](UIBarButtonItem&) {
                if (auto self = std::static_pointer_cast<UIImagePickerController>(weak.lock()))
                    self->cancel();
            }));
        setViewControllers({list}, false);
    }
    std::filesystem::path file;
    if (source_ == UIImagePickerControllerSourceType::Camera) {
        // Without a shot nothing is picked, and the library list set above stays on screen.
        if (!pickerSettings().camera)
            return;
        file = *pickerSettings().camera;
    } else {
        auto& queued = pickerSettings().queued;
        if (queued.empty())
            return;
        file = queued.front();
        // The file leaves the queue before it is read, so one that cannot be read or decoded is
        // not tried again at the next appearance.
        queued.pop_front();
    }
    Weak<UIViewController> weak = std::static_pointer_cast<UIViewController>(shared_from_this());
    // The pick goes through the main queue instead of being called directly from this method. The
    // file is copied into the block, and the weak reference lets a picker released in the meantime
    // drop the pick.
    dispatch::performOnMain([weak, file] {
        if (auto self = std::static_pointer_cast<UIImagePickerController>(weak.lock()))
            self->pick(file);
    });
}

void UIImagePickerController::pick(const std::filesystem::path& file)
{
    // The delegate call at the end may release the picker, so it is held until this method
    // returns.
    const Ref<fd::Object> keep = shared_from_this();
    const auto bytes = fd::readFile(file);
    // An unreadable file is only logged: the delegate hears nothing and the picker stays open for
    // another choice. A file that does not decode is treated the same way.
    if (!bytes) {
        fd::logWarning("image picker: cannot read %s", file.c_str());
        return;
    }
    const auto image = gfx::Image::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!image) {
        fd::logWarning("image picker: %s is not a picture", file.c_str());
        return;
    }
    // With editing, the pick is not finished here. The editor gets the picture and the file, and
    // its choose method calls finishPicking later; going back returns to the list without telling
    // the delegate.
    if (allowsEditing_) {
        pushViewController(fd::make<Editor>(std::static_pointer_cast<UIViewController>(shared_from_this()), *image, file),
                           true);
        return;
    }
    // Without editing only the original image and the file are filled in; the edited image and the
    // crop keep their defaults.
    UIImagePickerMediaInfo info;
    info.originalImage = *image;
    info.file = file;
    finishPicking(info);
}

void UIImagePickerController::finishPicking(const UIImagePickerMediaInfo& info)
{
    // Editor::choose comes here directly and not through pick, so this method needs its own hold
    // on the picker while the delegate runs.
    const Ref<fd::Object> keep = shared_from_this();
    if (UIImagePickerControllerDelegate* d = delegate())
        d->didFinishPickingMediaWithInfo(*this, info);
}

void UIImagePickerController::cancel()
{
    // The delegate usually dismisses the picker in answer to this, which can release it during the
    // call. Nothing is closed here; without a delegate the picker stays on screen.
    const Ref<fd::Object> keep = shared_from_this();
    if (UIImagePickerControllerDelegate* d = delegate())
        d->imagePickerControllerDidCancel(*this);
}

} // namespace tov::ui
