// What every screen may use of the base screens' helpers, whatever its base:
// making a screen by class name, going back, and the tap that ends editing.
#pragma once

#include "uikit/UIViewController.h"

#include <functional>
#include <string_view>

namespace tov {

class ViewControllerBase {
public:
    ViewControllerBase() = delete;

    // A new screen of the registered class. Screens build their views in
    // code, so the interface-file name only documents the call.
    static fd::Ref<ui::UIViewController> viewControllerForName(std::string_view nibName, std::string_view className);
    // Pops the screen from its navigation controller, animated.
    static void backAction(ui::UIViewController& controller);
    // Adds to the view a tap recogniser that calls the action while the
    // controller lives (the recogniser does not keep it alive).
    static void registerTextFieldEditFinishActionGesture(ui::UIViewController& controller,
                                                         std::function<void()> action);
    // Below the given major system version (the device's setting).
    static bool systemVersionBelow(double version);
};

} // namespace tov
