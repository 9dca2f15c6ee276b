// Registers the navigation controller class by name.
#include "ui/BaseNavigationController.h"

#include "foundation/RuntimeDefinition.h"

namespace tov {

TOV_DEFINE_OBJECT(BaseNavigationController);

} // namespace tov
