// One running-id counter of a mapper table: the last id handed out for it.
#pragma once

#include "core/records/BaseData.h"

#include <string>

namespace tov {

// Holds one counter row, a table's name with an integer id. Initialising storageRulesRegistered_
// runs registerStorageRules(), which passes the table name and primary key to the mapper. The
// properties declared in TOV_OBJECT are what the inherited model code fills, dumps and archives.
class NewIdData : public BaseData {
public:
    // Static, so it hides the base's "objectId" and does not override it; the key names the
    // property declared below.
    static std::string getPrimaryKey() { return "tableName"; }
    static std::string getTableName() { return "NewIdData"; }

    const std::string& tableName() const { return tableName_; }
    void setTableName(std::string tableName) { tableName_ = std::move(tableName); }
    int tableId() const { return tableId_; }
    void setTableId(int tableId) { tableId_ = tableId; }

private:
    static bool registerStorageRules();
    static inline const bool storageRulesRegistered_ = registerStorageRules();

    std::string tableName_;
    int tableId_ = 0;

    TOV_OBJECT(NewIdData, BaseData, prop("tableName", &NewIdData::tableName, &NewIdData::setTableName),
               prop("tableId", &NewIdData::tableId, &NewIdData::setTableId))
};

} // namespace tov
