// Screens are made by their class name: every controller class of the view
// layer and the widget kit is registered in a program that names none of
// them in its code (this binary refers to no screen class).
#include "foundation/Runtime.h"
#include "ui/UIViewControllerBase.h"

#include <gtest/gtest.h>

namespace tov {
namespace {

TEST(ScreenClasses, EveryScreenClassIsFoundByName)
{
    const char* const screens[] = {
        "UIViewController",
        "UINavigationController",
        "UITabBarController",
        "UIImagePickerController",
        "BaseViewController",
        "BaseScrollViewController",
        "BaseListViewController",
        "BaseNavigationController",
        "VORBaseViewController",
        "VORBaseTableViewController",
        "AssetPickerController",
        "AssetGroupViewController",
        "AssetViewController",
        "PhotoBrowser",
        "FullscreenImageViewController",
    };
    for (const char* name : screens) {
        SCOPED_TRACE(name);
        const fd::Class* cls = fd::Class::named(name);
        ASSERT_NE(cls, nullptr) << "not registered";
        if (!cls->canCreate())
            continue;
        auto screen = ViewControllerBase::viewControllerForName(name, name);
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->className(), name);
    }
}

} // namespace
} // namespace tov
