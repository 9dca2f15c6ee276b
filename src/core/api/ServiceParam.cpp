// The upload parameter bag's runtime class.
#include "core/api/ServiceParam.h"

#include "foundation/RuntimeDefinition.h"

namespace tov {

TOV_DEFINE_OBJECT(ServiceParam);

} // namespace tov
