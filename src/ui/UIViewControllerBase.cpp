// Helpers every screen may use.
#include "ui/UIViewControllerBase.h"

#include "device/Device.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITapGestureRecognizer.h"

#include <cstdlib>

namespace tov {

fd::Ref<ui::UIViewController> ViewControllerBase::viewControllerForName(std::string_view, std::string_view className)
{
    return ui::UIViewController::controllerWithClassName(className);
}

// A screen outside a navigation controller is left as it is.
void ViewControllerBase::backAction(ui::UIViewController& controller)
{
    if (ui::UINavigationController* navigation = controller.navigationController())
        navigation->popViewControllerAnimated(true);
}

void ViewControllerBase::registerTextFieldEditFinishActionGesture(ui::UIViewController& controller,
                                                                  std::function<void()> action)
{
    auto tap = fd::make<ui::UITapGestureRecognizer>();
    tap->addTarget(controller.weak_from_this(), [action = std::move(action)](ui::UIGestureRecognizer& recognizer) {
        // Acts only on the recognised state, so other state changes don't run the action; an empty
        // action is allowed.
        if (recognizer.state() == ui::UIGestureRecognizerState::Recognized && action)
            action();
    });
    controller.view().addGestureRecognizer(tap);
}

bool ViewControllerBase::systemVersionBelow(double version)
{
    // strtod() reads just the leading number, so "6.1.3" counts as 6.1 and is below 7.0. Text
    // without a leading number counts as 0, below any positive version.
    return std::strtod(device::Device::systemVersion().c_str(), nullptr) < version;
}

} // namespace tov
