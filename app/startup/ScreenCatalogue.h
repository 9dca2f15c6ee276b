// The screens of start-up, made by their class names.
#pragma once

#include "startup/TovAppParts.h"

#include <string_view>

namespace tov {

class ScreenCatalogue : public TovScreens {
public:
    // The class that makes the screen ("HomeViewController", ...).
    static std::string_view className(TovScreen screen);

    // Every screen's class is in the program: a missing one is a build fault and ends it.
    fd::Ref<ui::UIViewController> make(TovScreen screen) override;
    // The tab screens that keep a badge re-read it from the store.
    void UnreadMessageUpdate(ui::UIViewController& screen) override;
};

} // namespace tov
