// One index row of the file cache: the entry's file key (primary key), the
// absolute path of its file and the running id it was made with. It also
// carries the two columns every stored record of the application has
// ("local" and "objectId"), so its table has the same shape as theirs.
#pragma once

#include "foundation/Object.h"
#include "foundation/Runtime.h"

#include <string>

namespace tov {

class QMFileCacheData : public fd::Object {
public:
    std::string filekey;
    std::string cacheFileName;
    int cacheId = 0;
    bool local = false;
    std::string objectId;

    // Registers the table name "QMFileCacheData" and the key "filekey" with the mapper.
    static void registerTableRules();

    TOV_OBJECT(QMFileCacheData, fd::Object, prop("filekey", &QMFileCacheData::filekey),
               prop("cacheFileName", &QMFileCacheData::cacheFileName), prop("cacheId", &QMFileCacheData::cacheId),
               prop("local", &QMFileCacheData::local), prop("objectId", &QMFileCacheData::objectId))
};

} // namespace tov
