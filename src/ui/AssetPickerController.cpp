// The picker's options and its root screen.
#include "ui/AssetPickerController.h"

#include "device/Device.h"
#include "foundation/RuntimeDefinition.h"
#include "ui/AssetGroupViewController.h"

#include <cstdlib>

namespace tov {

// Builds a navigation stack whose root is the album list, and gives any screen on that stack a way
// back to the picker holding its options.
TOV_DEFINE_OBJECT(AssetPickerController);

namespace {

ui::Ref<ui::UIViewController> rootForSystem()
{
    // A version text with no leading number reads as 0, so it also gets no root.
    if (std::atof(device::Device::systemVersion().c_str()) < 6.0)
        return nullptr;
    return fd::make<AssetGroupViewController>();
}

} // namespace

AssetPickerController::AssetPickerController() : UINavigationController(rootForSystem()) {}

AssetPickerController::~AssetPickerController() = default;

void AssetPickerController::setDelegate(const ui::Weak<AssetPickerControllerDelegate>& delegate)
{
    delegate_ = delegate;
    UINavigationController::setDelegate(delegate.lock());
}

void AssetPickerController::setSelectionFilter(AssetSelectionFilter filter)
{
    selectionFilter_ = std::move(filter);
}

ui::Ref<AssetPickerController> assetPickerOf(const ui::UIViewController& screen)
{
    ui::UINavigationController* nav = screen.navigationController();
    // The cast gives null when the screen sits in some other navigation controller, so callers
    // test the result.
    return nav ? std::dynamic_pointer_cast<AssetPickerController>(nav->shared_from_this()) : nullptr;
}

} // namespace tov
