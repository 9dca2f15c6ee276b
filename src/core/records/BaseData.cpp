// The mapper's rules for stored records.
#include "core/records/BaseData.h"

#include "foundation/RuntimeDefinition.h"
#include "storage/OrmModel.h"

namespace tov {

TOV_DEFINE_OBJECT(BaseData);

bool BaseData::registerStorageRules()
{
    OrmClassRules rules;
    rules.primaryKey = getPrimaryKey();
    OrmModel::setClassRules(staticClass(), std::move(rules));
    return true;
}

} // namespace tov
