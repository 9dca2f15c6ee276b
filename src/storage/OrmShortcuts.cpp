// Class-level mapper shortcuts over the class's own mapper.
#include "storage/OrmShortcuts.h"

#include "storage/OrmHelper.h"
#include "storage/OrmModel.h"

#include "foundation/Log.h"

namespace tov {

namespace {

// The class's mapper when the model is exactly of that class.
fd::Ref<OrmHelper> helperForModel(const fd::Class& cls, const fd::Ref<fd::Object>& model)
{
    if (!model || !OrmShortcuts::checkModelClass(cls, *model))
        return nullptr;
    return OrmModel::getUsingOrmHelper(cls);
}

} // namespace

bool OrmShortcuts::checkModelClass(const fd::Class& cls, const fd::Object& model)
{
    if (model.objectClass() == &cls)
        return true;
    fd::log("%s can not use %s", cls.name().c_str(), model.className().c_str());
    return false;
}

int OrmShortcuts::rowCountWithWhere(const fd::Class& cls, const OrmWhere& where)
{
    fd::Ref<OrmHelper> helper = OrmModel::getUsingOrmHelper(cls);
    return helper ? helper->rowCount(cls, where) : 0;
}

fd::Value OrmShortcuts::searchColumn(const fd::Class& cls, const fd::Value& columns, const OrmWhere& where,
                                     std::string_view orderBy, int offset, int count)
{
    fd::Ref<OrmHelper> helper = OrmModel::getUsingOrmHelper(cls);
    return helper ? helper->search(cls, columns, where, orderBy, offset, count) : fd::Value();
}

std::vector<fd::Ref<fd::Object>> OrmShortcuts::searchWithWhere(const fd::Class& cls, const OrmWhere& where,
                                                               std::string_view orderBy, int offset, int count)
{
    fd::Ref<OrmHelper> helper = OrmModel::getUsingOrmHelper(cls);
    return helper ? helper->search(cls, where, orderBy, offset, count) : std::vector<fd::Ref<fd::Object>>{};
}

fd::Ref<fd::Object> OrmShortcuts::searchSingleWithWhere(const fd::Class& cls, const OrmWhere& where,
                                                        std::string_view orderBy)
{
    fd::Ref<OrmHelper> helper = OrmModel::getUsingOrmHelper(cls);
    return helper ? helper->searchSingle(cls, where, orderBy) : nullptr;
}

bool OrmShortcuts::insertToDB(const fd::Class& cls, const fd::Ref<fd::Object>& model)
{
    fd::Ref<OrmHelper> helper = helperForModel(cls, model);
    return helper && helper->insertToDB(model);
}

bool OrmShortcuts::insertWhenNotExists(const fd::Class& cls, const fd::Ref<fd::Object>& model)
{
    fd::Ref<OrmHelper> helper = helperForModel(cls, model);
    return helper && helper->insertWhenNotExists(model);
}

bool OrmShortcuts::updateToDB(const fd::Class& cls, const fd::Ref<fd::Object>& model, const OrmWhere& where)
{
    fd::Ref<OrmHelper> helper = helperForModel(cls, model);
    return helper && helper->updateToDB(model, where);
}

bool OrmShortcuts::updateToDBWithSet(const fd::Class& cls, std::string_view set, const OrmWhere& where)
{
    fd::Ref<OrmHelper> helper = OrmModel::getUsingOrmHelper(cls);
    return helper && helper->updateToDB(cls, set, where);
}

bool OrmShortcuts::deleteToDB(const fd::Class& cls, const fd::Ref<fd::Object>& model)
{
    fd::Ref<OrmHelper> helper = helperForModel(cls, model);
    return helper && helper->deleteToDB(model);
}

bool OrmShortcuts::deleteWithWhere(const fd::Class& cls, const OrmWhere& where)
{
    fd::Ref<OrmHelper> helper = OrmModel::getUsingOrmHelper(cls);
    return helper && helper->deleteWithClass(cls, where);
}

bool OrmShortcuts::isExistsWithModel(const fd::Class& cls, const fd::Ref<fd::Object>& model)
{
    fd::Ref<OrmHelper> helper = helperForModel(cls, model);
    return helper && helper->isExistsModel(model);
}

bool OrmShortcuts::saveToDB(const fd::Ref<fd::Object>& model)
{
    return model && model->objectClass() && insertToDB(*model->objectClass(), model);
}

bool OrmShortcuts::deleteToDB(const fd::Ref<fd::Object>& model)
{
    return model && model->objectClass() && deleteToDB(*model->objectClass(), model);
}

bool OrmShortcuts::isExistsFromDB(const fd::Ref<fd::Object>& model)
{
    return model && model->objectClass() && isExistsWithModel(*model->objectClass(), model);
}

} // namespace tov
