// The mapper's rules for the running-id counter rows.
#include "core/records/NewIdData.h"

#include "foundation/RuntimeDefinition.h"
#include "storage/OrmModel.h"

namespace tov {

TOV_DEFINE_OBJECT(NewIdData);

bool NewIdData::registerStorageRules()
{
    OrmClassRules rules;
    rules.tableName = getTableName();
    rules.primaryKey = getPrimaryKey();
    OrmModel::setClassRules(staticClass(), std::move(rules));
    return true;
}

} // namespace tov
