// The runtime classes of the mapper's test models.
#include "TestModels.h"

#include "foundation/RuntimeDefinition.h"

namespace tov::testing {

TOV_DEFINE_OBJECT(BaseData);
TOV_DEFINE_OBJECT(NewIdData);
TOV_DEFINE_OBJECT(ChatMessage);

} // namespace tov::testing
