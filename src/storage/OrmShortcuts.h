// Class-level mapper shortcuts: each acts through the class's own mapper
// (OrmClassRules::usingOrmHelper) and does nothing for a class without one.
#pragma once

#include "storage/OrmWhere.h"

#include "foundation/Object.h"
#include "foundation/Runtime.h"
#include "foundation/Value.h"

#include <string>
#include <string_view>
#include <vector>

namespace tov {

class OrmShortcuts {
public:
    OrmShortcuts() = delete;

    // True when the model's class is exactly the class; otherwise logged.
    static bool checkModelClass(const fd::Class& cls, const fd::Object& model);

    static int rowCountWithWhere(const fd::Class& cls, const OrmWhere& where);
    static fd::Value searchColumn(const fd::Class& cls, const fd::Value& columns, const OrmWhere& where,
                                  std::string_view orderBy, int offset, int count);
    static std::vector<fd::Ref<fd::Object>> searchWithWhere(const fd::Class& cls, const OrmWhere& where,
                                                            std::string_view orderBy, int offset, int count);
    static fd::Ref<fd::Object> searchSingleWithWhere(const fd::Class& cls, const OrmWhere& where,
                                                     std::string_view orderBy);
    static bool insertToDB(const fd::Class& cls, const fd::Ref<fd::Object>& model);
    static bool insertWhenNotExists(const fd::Class& cls, const fd::Ref<fd::Object>& model);
    static bool updateToDB(const fd::Class& cls, const fd::Ref<fd::Object>& model, const OrmWhere& where);
    static bool updateToDBWithSet(const fd::Class& cls, std::string_view set, const OrmWhere& where);
    static bool deleteToDB(const fd::Class& cls, const fd::Ref<fd::Object>& model);
    static bool deleteWithWhere(const fd::Class& cls, const OrmWhere& where);
    static bool isExistsWithModel(const fd::Class& cls, const fd::Ref<fd::Object>& model);

    // ---- file clean-up ------------------------------------------------------
    // Deletes every row of the class's table.
    static void clearTableData(const fd::Class& cls);
    enum class FileKind { Image = 1, Data = 2 };
    // In the background: deletes each file of the class's image (or data)
    // folder that no row names in any of the columns. Nothing is deleted for
    // a class without a mapper, or when the rows cannot be read.
    static void clearNoneImage(const fd::Class& cls, std::vector<std::string> columns);
    static void clearNoneData(const fd::Class& cls, std::vector<std::string> columns);
    static void clearFileWithTable(const fd::Class& cls, std::vector<std::string> columns, FileKind type);

    // The same for the object's own class.
    static bool saveToDB(const fd::Ref<fd::Object>& model);
    static bool deleteToDB(const fd::Ref<fd::Object>& model);
    static bool isExistsFromDB(const fd::Ref<fd::Object>& model);
};

} // namespace tov
