// The crop screen: the editor, its Done button, the hint and the presets.
#include "widgets/crop/CropViewController.h"

#include "uikit/UIBarButtonItem.h"
#include "uikit/UINavigationItem.h"
#include "widgets/notifier/DiscreetNotificationView.h"

#include <algorithm>
#include <utility>

namespace tov {

namespace {

constexpr double kHintSeconds = 2.6;
// Counted from the titles, so the index check in actionSheetClickedButtonAtIndex() keeps out the
// Cancel button that follows the presets.
constexpr int kPresetCount = int(std::size(CropViewController::kPresetTitles));

} // namespace

std::string CropEditorBundle::localizedString(std::string_view key) const
{
    // The program speaks Chinese; the ratios read the same in any language.
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"Cancel", "取消"},
        {"Original", "原图"},
        {"Square", "正方形"},
    };
    // Keys without an entry, such as "3 x 2", fall through and are returned unchanged.
    for (const auto& [from, to] : table) {
        if (from == key)
            return std::string(to);
    }
    return std::string(key);
}

const CropEditorBundle& CropViewController::bundle()
{
    static const CropEditorBundle shared;
    return shared;
}

CropViewController::CropViewController()
{
    // The editor lies below the navigation bar, not under it.
    setEdgesForExtendedLayout(ui::UIRectEdge::None);
}

CropViewController::~CropViewController() = default;

void CropViewController::loadView()
{
    auto root = fd::make<ui::UIView>();
    root->setAutoresizingMask(ui::UIViewAutoresizing::FlexibleWidth | ui::UIViewAutoresizing::FlexibleHeight);
    root->setBackgroundColor(ui::Color::black());
    // The root has no size yet, so the editor starts empty; the flexible masks on both let it grow
    // with the screen.
    cropView_ = CropView::initWithFrame(root->bounds());
    root->addSubview(cropView_);
    setView(root);
}

void CropViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto done = fd::make<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Done);
    // shared_from_this() needs the controller to be owned by a shared_ptr by the time its view
    // loads.
    done->setTarget(std::static_pointer_cast<CropViewController>(shared_from_this()), &CropViewController::done);
    navigationItem().setRightBarButtonItem(done);
    // Hands over a picture that was set before the editor existed; setImage() could merely store
    // it then.
    cropView_->setImage(image_);
    DiscreetNotificationView::toast(kHint, view(), false, true, kHintSeconds);
}

void CropViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    // The editor has its picture's rectangle only once laid out.
    view().layoutIfNeeded();
    // Zero and an empty rectangle mean that nothing was asked for. The ratio goes first, because
    // setCropRect() offsets from the editor's current rectangle, which the ratio changes.
    if (cropAspectRatio_ != 0)
        setCropAspectRatio(cropAspectRatio_);
    if (cropRect_ != ui::Rect{})
        setCropRect(cropRect_);
    setKeepingCropAspectRatio(keepingCropAspectRatio_);
}

bool CropViewController::shouldAutorotateToInterfaceOrientation(CropInterfaceOrientation) const
{
    return true;
}

void CropViewController::setImage(fd::Ref<gfx::Image> image)
{
    image_ = std::move(image);
    if (cropView_)
        cropView_->setImage(image_);
}

void CropViewController::setKeepingCropAspectRatio(bool keeping)
{
    // Stored before the editor is checked, as in the other setters, so a value given before the
    // view loads is applied in viewDidAppear().
    keepingCropAspectRatio_ = keeping;
    if (cropView_)
        cropView_->setKeepingCropAspectRatio(keeping);
}

void CropViewController::setCropAspectRatio(double ratio)
{
    cropAspectRatio_ = ratio;
    if (cropView_)
        cropView_->setCropAspectRatio(ratio);
}

void CropViewController::setCropRect(const ui::Rect& r)
{
    // Keeps what the caller asked for. Drags and presets act on the editor directly, so cropRect()
    // here does not follow them.
    cropRect_ = r;
    if (!cropView_)
        return;
    // In the editor's own points, not the picture's. With the current rectangle at {20, 53, 280,
    // 373}, a request for {10, 20, 100, 500} becomes {30, 73, 100, 373}.
    const ui::Rect c = cropView_->cropRect();
    cropView_->setCropRect(ui::Rect{{c.origin.x + r.origin.x, c.origin.y + r.origin.y},
                                    {std::min(c.size.width, r.size.width), std::min(c.size.height, r.size.height)}});
}

void CropViewController::done(ui::UIBarButtonItem&)
{
    auto delegate = delegate_.lock();
    // With nobody to hear the result, the picture is not cut at all.
    if (!delegate || !cropView_)
        return;
    delegate->cropViewControllerDidFinishCroppingImage(*this, cropView_->croppedImage());
}

void CropViewController::cancel(ui::UIBarButtonItem&)
{
    if (auto delegate = delegate_.lock())
        delegate->cropViewControllerDidCancel(*this);
}

void CropViewController::constrain(ui::UIBarButtonItem&)
{
    const CropEditorBundle& strings = bundle();
    std::vector<std::string> titles;
    // The titles go in by array order, and the switch in actionSheetClickedButtonAtIndex() depends
    // on that order: moving a title means moving its case.
    for (const char* title : kPresetTitles)
        titles.push_back(strings.localizedString(title));
    actionSheet_ = fd::make<ui::UIActionSheet>(
        std::string(), fd::Weak<ui::UIActionSheetDelegate>(std::static_pointer_cast<CropViewController>(shared_from_this())),
        strings.localizedString("Cancel"), std::nullopt, std::move(titles));
    // Our navigation controller has no toolbar: the sheet covers the screen from the root view.
    actionSheet_->showInView(view());
}

void CropViewController::actionSheetClickedButtonAtIndex(ui::UIActionSheet&, int index)
{
    if (!cropView_ || index < 0 || index >= kPresetCount)
        return;
    const ui::Rect c = cropView_->cropRect();
    switch (index) {
    case 0: {
        if (!image_)
            return;
        // The longer side of the picture decides which side of the rectangle is kept. For a 3000 x
        // 4000 picture, a 200 x 300 rectangle keeps its height and becomes 225 x 300.
        const double w = image_->size().width, h = image_->size().height;
        cropView_->setCropRect(w < h ? ui::Rect{c.origin, {w / h * c.size.height, c.size.height}}
                                     : ui::Rect{c.origin, {c.size.width, h / w * c.size.width}});
        return;
    }
    // The ratios are single-precision numbers.
    case 1: cropView_->setCropAspectRatio(1.0f); return;
    // These fractions are short side over long side, and the editor applies them to the
    // rectangle's longer side. So 2/3 keeps 200 x 300 upright and 300 x 200 lying.
    case 2: cropView_->setCropAspectRatio(2.0f / 3.0f); return;
    case 3: cropView_->setCropAspectRatio(0.6f); return;
    // Sets the height from the width, so the shape lies on its side whatever the rectangle was:
    // 280 wide gives 210 high. The 16 x 9 case does the same with 9/16, giving 157.5.
    case 4: cropView_->setCropRect(ui::Rect{c.origin, {c.size.width, c.size.width * 0.75}}); return;
    case 5: cropView_->setCropAspectRatio(2.0f / 3.0f); return;
    case 6: cropView_->setCropAspectRatio(5.0f / 7.0f); return;
    case 7: cropView_->setCropAspectRatio(0.8f); return;
    case 8: cropView_->setCropRect(ui::Rect{c.origin, {c.size.width, c.size.width * 0.5625}}); return;
    default: return;
    }
}

} // namespace tov
