// The file cache's index row and its mapper rules.
#include "storage/QMFileCacheData.h"

#include "foundation/RuntimeDefinition.h"
#include "storage/OrmModel.h"

#include <mutex>

namespace tov {

TOV_DEFINE_OBJECT(QMFileCacheData);

void QMFileCacheData::registerTableRules()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OrmClassRules rules;
        rules.tableName = "QMFileCacheData";
        rules.primaryKey = "filekey";
        OrmModel::setClassRules(staticClass(), std::move(rules));
    });
}

} // namespace tov
