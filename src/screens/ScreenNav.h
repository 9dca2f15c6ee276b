// How screens open each other: by class name, their values set by property
// name (so no area links another), pushed on the navigation stack; and the
// navigation bar of a pushed screen.
#pragma once

#include "foundation/Value.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tov::gfx {
class Image;
}

namespace tov::ui {
class UINavigationController;
class UIViewController;
} // namespace tov::ui

namespace tov {

class BaseViewController;

// The title and the back button drawn with the pictures "返回" and "返回按下",
// which pops the screen. Without those pictures the kit's chevron stands in.
void showBackNav(BaseViewController& screen, std::optional<std::string> title);
// The same back button in the area's own pictures; it is named "返回".
void showBackNav(BaseViewController& screen, std::optional<std::string> title, fd::Ref<gfx::Image> normal,
                 fd::Ref<gfx::Image> pressed);

// Names the screen's back button "返回", for a bar set up by hand.
void nameBackButton(BaseViewController& screen);

// Sets the object's declared property of that name. False when its class
// declares none (the value is dropped) or the property is read-only.
bool setPropertyNamed(fd::Object& object, std::string_view name, const fd::Value& value);

// Property names and their values, set in this order.
using ScreenValues = std::vector<std::pair<std::string_view, fd::Value>>;
// A new screen of the class with the values set; null when the program has
// no such class. A value the class has no writable property for is logged
// as an error and stops a debug build.
fd::Ref<ui::UIViewController> screenNamed(std::string_view className, const ScreenValues& values = {});

// Whether the tab bar stays under a pushed screen.
enum class BottomBar : bool { Shown, Hidden };
// Pushes the screen on the stack, animated. False (nothing pushed) without a
// stack or a screen.
bool pushScreen(ui::UINavigationController* navigation, const fd::Ref<ui::UIViewController>& screen,
                BottomBar bottomBar);
// screenNamed and pushScreen; the screen is made only when there is a stack.
// The screen pushed, or null.
fd::Ref<ui::UIViewController> pushScreenNamed(ui::UINavigationController* navigation, std::string_view className,
                                              const ScreenValues& values = {},
                                              BottomBar bottomBar = BottomBar::Hidden);

} // namespace tov
