// The result record's runtime class.
#include "core/records/Result.h"

#include "foundation/RuntimeDefinition.h"

namespace tov {

TOV_DEFINE_OBJECT(Result);

} // namespace tov
