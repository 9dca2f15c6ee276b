// The screens of start-up, made by their class names: the real screen where
// its class is in the program, else the stand-in of TovStandIns.
#pragma once

#include "startup/TovStandIns.h"

#include <string_view>

namespace tov {

class ScreenCatalogue : public TovScreens {
public:
    // The class that makes the screen ("HomeViewController", ...).
    static std::string_view className(TovScreen screen);

    fd::Ref<ui::UIViewController> make(TovScreen screen) override;
    // Real screens follow "UnreadMessageNotification" themselves; a stand-in is told.
    void UnreadMessageUpdate(ui::UIViewController& contacts) override;

private:
    StandInScreens standIns_;
};

} // namespace tov
