/*
 * Finds the application's delegate with a runtime cast and reads the running version from it,
 * using the bundle's version when the cast gives null.
 */
#include "screens/AppActions.h"

#include "device/BundleInfo.h"
#include "uikit/UIApplication.h"

namespace tov {

std::shared_ptr<AppActions> AppActions::shared()
{
    return std::dynamic_pointer_cast<AppActions>(ui::UIApplication::sharedApplication().delegate());
}

std::string appRunningVersion()
{
    if (std::shared_ptr<AppActions> app = AppActions::shared())
        return app->runningVersion();
    return device::bundleInfo().version;
}

} // namespace tov
