// The application's navigation controller: light status-bar text over the
// blue bar, the status bar shown.
#pragma once

#include "uikit/UINavigationController.h"

namespace tov {

class BaseNavigationController : public ui::UINavigationController {
public:
    using UINavigationController::UINavigationController;
    ui::UIStatusBarStyle preferredStatusBarStyle() const override { return ui::UIStatusBarStyle::LightContent; }
    bool prefersStatusBarHidden() const override { return false; }

    TOV_OBJECT(BaseNavigationController, ui::UINavigationController)
};

} // namespace tov
