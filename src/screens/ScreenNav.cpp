// Opening screens by class name, and the back button of pushed screens.
#include "screens/ScreenNav.h"

#include "foundation/Log.h"
#include "foundation/Runtime.h"
#include "ui/BaseViewController.h"
#include "ui/UIViewControllerBase.h"
#include "uikit/NamedImages.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"

#include <cassert>

namespace tov {

void showBackNav(BaseViewController& screen, std::optional<std::string> title)
{
    // Both lookups may find nothing; the nulls are passed on as they are.
    showBackNav(screen, std::move(title), ui::NamedImages::named("返回"), ui::NamedImages::named("返回按下"));
}

void showBackNav(BaseViewController& screen, std::optional<std::string> title, fd::Ref<gfx::Image> normal,
                 fd::Ref<gfx::Image> pressed)
{
    screen.showNavWithTitle(std::move(title), std::move(normal), std::move(pressed),
                            ImageBarButtonItem::action(&BaseViewController::returnParent), nullptr, {});
    // Must follow showNavWithTitle, which sets up the button that gets the name.
    nameBackButton(screen);
}

void nameBackButton(BaseViewController& screen)
{
    // Named for those who cannot see the picture (and for tests).
    if (auto item = std::dynamic_pointer_cast<ImageBarButtonItem>(screen.navigationItem().leftBarButtonItem());
        item && item->customButton())
        item->customButton()->setAccessibilityLabel("返回");
}

// Goes through the runtime class of the object, not its static type, so properties of the concrete
// screen are found through an fd::Object reference. An object without a class, an unknown name and
// a refused set all give false.
bool setPropertyNamed(fd::Object& object, std::string_view name, const fd::Value& value)
{
    const fd::Class* type = object.objectClass();
    const fd::Property* property = type ? type->findProperty(name) : nullptr;
    return property && property->set(object, value);
}

fd::Ref<ui::UIViewController> screenNamed(std::string_view className, const ScreenValues& values)
{
    fd::Ref<ui::UIViewController> screen = ViewControllerBase::viewControllerForName(className, className);
    if (!screen)
        return nullptr;
    // Values are set before the caller gets the screen, and so before it is pushed. They go in
    // list order, so a setter may rely on the ones ahead of it. A failed value does not stop the
    // later ones in a release build.
    for (const auto& [name, value] : values) {
        if (setPropertyNamed(*screen, name, value))
            continue;
        // A value the screen cannot take is an opener's fault: dropping it
        // quietly hides what the user was meant to get.
        fd::logError("%.*s has no writable property %.*s", static_cast<int>(className.size()), className.data(),
                     static_cast<int>(name.size()), name.data());
        // A negated string literal is false, so this fires whenever it is reached and shows its
        // text. With NDEBUG it compiles to nothing and the loop goes on to the next value.
        assert(!"a screen's value set by a property name it does not declare");
    }
    return screen;
}

bool pushScreen(ui::UINavigationController* navigation, const fd::Ref<ui::UIViewController>& screen,
                BottomBar bottomBar)
{
    if (!navigation || !screen)
        return false;
    // Set before the push, because the navigation controller looks at this flag while pushing;
    // setting it afterwards would leave the tab bar as it was. The assignment also overrides
    // whatever the screen chose for itself.
    screen->setHidesBottomBarWhenPushed(bottomBar == BottomBar::Hidden);
    navigation->pushViewController(screen, true);
    return true;
}

fd::Ref<ui::UIViewController> pushScreenNamed(ui::UINavigationController* navigation, std::string_view className,
                                              const ScreenValues& values, BottomBar bottomBar)
{
    // pushScreen() tests this again, but testing it first avoids building a screen, running its
    // setters and logging their errors when there is nowhere to show it.
    if (!navigation)
        return nullptr;
    fd::Ref<ui::UIViewController> screen = screenNamed(className, values);
    // Also covers an unknown class name: screenNamed() then gives null, which pushScreen()
    // refuses.
    if (!pushScreen(navigation, screen, bottomBar))
        return nullptr;
    return screen;
}

} // namespace tov
