// The library list and the picks.
#include "uikit/UIImagePickerController.h"

#include "dispatch/Main.h"
#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/RuntimeDefinition.h"
#include "graphics/Image.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UITableView.h"
#include "uikit/UITableViewCell.h"

#include <algorithm>
#include <cstdlib>
#include <deque>

namespace tov::ui {

TOV_DEFINE_OBJECT(UIImagePickerController);

namespace {

struct PickerSettings {
    std::optional<std::filesystem::path> folder;
    std::deque<std::filesystem::path> queued;
};

PickerSettings& pickerSettings()
{
    static PickerSettings settings;
    return settings;
}

bool isPicture(const std::filesystem::path& p)
{
    std::string ext = p.extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif";
}

} // namespace

// The root screen: one row per picture.
class UIImagePickerController::List : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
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
        pictures_ = libraryPictures();
        table_->reloadData();
    }
    int numberOfRowsInSection(UITableView&, int) override { return static_cast<int>(pictures_.size()); }
    Ref<UITableViewCell> cellForRowAtIndexPath(UITableView& table, IndexPath path) override
    {
        Ref<UITableViewCell> cell = table.dequeueReusableCellWithIdentifier("picture");
        if (!cell)
            cell = fd::make<UITableViewCell>(UITableViewCellStyle::Default, "picture");
        cell->textLabel().setText(pictures_[static_cast<std::size_t>(path.row)].filename().string());
        return cell;
    }
    void didSelectRowAtIndexPath(UITableView&, IndexPath path) override
    {
        if (auto picker = std::static_pointer_cast<UIImagePickerController>(picker_.lock()))
            picker->pick(pictures_[static_cast<std::size_t>(path.row)]);
    }

private:
    Weak<UIViewController> picker_;
    Ref<UITableView> table_;
    std::vector<std::filesystem::path> pictures_;
};

UIImagePickerController::UIImagePickerController() = default;

UIImagePickerController::~UIImagePickerController() = default;

bool UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType type)
{
    if (type == UIImagePickerControllerSourceType::Camera)
        return false;
    std::error_code ec;
    return std::filesystem::is_directory(libraryFolder(), ec);
}

std::filesystem::path UIImagePickerController::libraryFolder()
{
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
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(libraryFolder(), ec))
        if (entry.is_regular_file(ec) && isPicture(entry.path()))
            found.emplace_back(entry.last_write_time(ec), entry.path());
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<std::filesystem::path> out;
    for (auto& f : found)
        out.push_back(std::move(f.second));
    return out;
}

void UIImagePickerController::queuePickedImage(std::filesystem::path file)
{
    pickerSettings().queued.push_back(std::move(file));
}

void UIImagePickerController::viewDidAppear(bool animated)
{
    UINavigationController::viewDidAppear(animated);
    if (viewControllers().empty()) {
        auto list = fd::make<List>(std::static_pointer_cast<UIViewController>(shared_from_this()));
        list->setTitle("照片");
        Weak<UIViewController> weak = std::static_pointer_cast<UIViewController>(shared_from_this());
        list->navigationItem().setRightBarButtonItem(fd::make<UIBarButtonItem>(
            "取消", UIBarButtonItemStyle::Plain, [weak](UIBarButtonItem&) {
                if (auto self = std::static_pointer_cast<UIImagePickerController>(weak.lock()))
                    self->cancel();
            }));
        setViewControllers({list}, false);
    }
    auto& queued = pickerSettings().queued;
    if (queued.empty() || source_ == UIImagePickerControllerSourceType::Camera)
        return;
    const std::filesystem::path file = queued.front();
    queued.pop_front();
    Weak<UIViewController> weak = std::static_pointer_cast<UIViewController>(shared_from_this());
    dispatch::performOnMain([weak, file] {
        if (auto self = std::static_pointer_cast<UIImagePickerController>(weak.lock()))
            self->pick(file);
    });
}

void UIImagePickerController::pick(const std::filesystem::path& file)
{
    const Ref<fd::Object> keep = shared_from_this();
    const auto bytes = fd::readFile(file);
    if (!bytes) {
        fd::log("image picker: cannot read %s", file.c_str());
        return;
    }
    const auto image = gfx::Image::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!image) {
        fd::log("image picker: %s is not a picture", file.c_str());
        return;
    }
    if (UIImagePickerControllerDelegate* d = delegate())
        d->didFinishPickingImage(*this, *image, file);
}

void UIImagePickerController::cancel()
{
    const Ref<fd::Object> keep = shared_from_this();
    if (UIImagePickerControllerDelegate* d = delegate())
        d->imagePickerControllerDidCancel(*this);
}

} // namespace tov::ui
