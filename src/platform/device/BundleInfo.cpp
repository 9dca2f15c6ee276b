// Bundle facts from the build's definitions (see this folder's CMakeLists.txt).
#include "device/BundleInfo.h"

namespace tov::device {

const BundleInfo& bundleInfo()
{
    static const BundleInfo info{TOV_BUNDLE_IDENTIFIER, TOV_BUNDLE_VERSION, TOV_BUNDLE_SHORT_VERSION,
                                 TOV_BUNDLE_DISPLAY_NAME};
    return info;
}

} // namespace tov::device
