// The preset custom tab bar controller: children slide in with a slight
// shrink, and the bar is dark red with padded buttons, along the bottom
// with its buttons centred and no highlight (the portrait preset: our
// screen does not turn).
#pragma once

#include "widgets/tabbar/CustomTabBarController.h"

#include <memory>

namespace tov {

class CustomTestTabBarController : public CustomTabBarController {
public:
    explicit CustomTestTabBarController(const std::shared_ptr<CustomTabBarControllerDelegate>& delegate);
    ~CustomTestTabBarController() override;

private:
    void setupForPortrait();
};

} // namespace tov
