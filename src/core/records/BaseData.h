// The base of the records kept in the local mapper database and of the
// chat's displayable records: a local flag, the mapper's class values and
// storage hooks that do nothing until a stored record overrides them.
#pragma once

#include "core/records/ReflectiveModel.h"

#include <functional>
#include <string>

namespace tov {

class BaseData : public ReflectiveModel {
public:
    using StorageCompletion = std::function<void(bool success)>;

    static std::string getPrimaryKey() { return "objectId"; }
    static int getTableVersion() { return 1; }

    bool local() const { return local_; }
    void setLocal(bool local) { local_ = local; }

    // Storage hooks; a stored record writes itself through the mapper here.
    virtual void formatInsertToDB() {}
    virtual void formatInsertToDB(StorageCompletion) {}
    virtual void formatUpdateToDb() {}
    virtual void formatUpdateToDb(StorageCompletion) {}
    virtual void updateData(const fd::Value&) {}
    virtual void copyData(const fd::Value&) {}
    virtual void initData() {}
    // Class hooks for reading a stored record back by key or from a row; a
    // stored subclass hides these, the base has nothing to read.
    static fd::Ref<BaseData> dataFromDbForKey(const fd::Value&) { return nullptr; }
    static fd::Ref<BaseData> dataFromDb(const fd::Value&) { return nullptr; }

private:
    // Tells the mapper the class values above; every user of the class links it.
    static bool registerStorageRules();
    static inline const bool storageRulesRegistered_ = registerStorageRules();

    bool local_ = false;

    TOV_OBJECT(BaseData, ReflectiveModel, prop("local", &BaseData::local, &BaseData::setLocal))
};

} // namespace tov
