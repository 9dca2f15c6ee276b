// The chat message record and its ordered writes.
#include "chat/VORTalkData.h"

#include "dispatch/Queue.h"
#include "foundation/RuntimeDefinition.h"
#include "storage/OrmModel.h"
#include "storage/VORDBHelper.h"

namespace tov {

TOV_DEFINE_OBJECT(VORTalkData);

namespace {

// One queue for every message write: an update never overtakes its insert.
const fd::Ref<dispatch::Queue>& talkWriteQueue()
{
    static const fd::Ref<dispatch::Queue> queue = dispatch::Queue::serial("tov.chat.talkdata.writes");
    return queue;
}

} // namespace

bool VORTalkData::registerStorageRules()
{
    OrmClassRules rules;
    rules.tableName = getTableName();
    rules.primaryKey = getPrimaryKey();
    OrmModel::setClassRules(staticClass(), std::move(rules));
    return true;
}

VORTalkData::VORTalkData()
{
    talkId = static_cast<std::uint32_t>(VORDBHelper::shareDBHelper()->newIdforTable(staticClass()));
}

void VORTalkData::formatInsertToDB(StorageCompletion completion)
{
    auto self = std::static_pointer_cast<VORTalkData>(shared_from_this());
    talkWriteQueue()->async([self, completion = std::move(completion)] {
        bool ok = VORDBHelper::shareDBHelper()->insertToDB(self);
        if (completion)
            completion(ok);
    });
}

void VORTalkData::formatUpdateToDb(StorageCompletion completion)
{
    auto self = std::static_pointer_cast<VORTalkData>(shared_from_this());
    talkWriteQueue()->async([self, completion = std::move(completion)] {
        OrmWhere where("talkId=?", {fd::Value(static_cast<std::int64_t>(self->talkId))});
        bool ok = VORDBHelper::shareDBHelper()->updateToDB(self, where);
        if (completion)
            completion(ok);
    });
}

} // namespace tov
