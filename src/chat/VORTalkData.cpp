// The chat message record and its ordered writes.
#include "chat/VORTalkData.h"

#include "dispatch/Queue.h"
#include "foundation/JsonSerialization.h"
#include "foundation/RuntimeDefinition.h"
#include "storage/OrmModel.h"
#include "storage/VORDBHelper.h"

namespace tov {

TOV_DEFINE_OBJECT(VORTalkData);

// One queue for every message write: an update never overtakes its insert.
const fd::Ref<dispatch::Queue>& VORTalkData::writeQueue()
{
    static const fd::Ref<dispatch::Queue> queue = dispatch::Queue::serial("tov.chat.talkdata.writes");
    return queue;
}

bool VORTalkData::registerStorageRules()
{
    OrmClassRules rules;
    rules.tableName = getTableName();
    rules.primaryKey = getPrimaryKey();
    // For the chat screen's pages, the unread counts and the conversation
    // list: each finds its rows in the order it lists them, without a sort.
    rules.indexes = std::vector<OrmIndex>{
        {"page", "friendId, loginId, time"},
        {"unread", "friendId, loginId, readed"},
        {"conversation", "loginId, friendJid, CAST(time AS REAL) DESC, talkId DESC"},
    };
    OrmModel::setClassRules(staticClass(), std::move(rules));
    return true;
}

VORTalkData::VORTalkData()
{
    // A row read back keeps its stored id: no draw, and no look-up of the
    // store's path (two file-system calls) for every row of a read.
    if (!OrmHelper::isBuildingObjectsFromRows())
        talkId = static_cast<std::uint32_t>(VORDBHelper::shareDBHelper()->newIdforTable(staticClass()));
}

fd::Ref<VORTalkData> VORTalkData::copy() const
{
    // Every declared property, so that one added later is copied too.
    auto out = fd::make<VORTalkData>(Unnumbered{});
    for (const fd::Property* property : staticClass().properties())
        property->set(*out, property->get(*this));
    return out;
}

void VORTalkData::formatInsertToDB(StorageCompletion completion)
{
    auto self = std::static_pointer_cast<VORTalkData>(shared_from_this());
    writeQueue()->async([self, completion = std::move(completion)] {
        bool ok = VORDBHelper::shareDBHelper()->insertToDB(self);
        if (completion)
            completion(ok);
    });
}

void VORTalkData::formatUpdateToDb(StorageCompletion completion)
{
    auto self = std::static_pointer_cast<VORTalkData>(shared_from_this());
    writeQueue()->async([self, completion = std::move(completion)] {
        OrmWhere where("talkId=?", {fd::Value(static_cast<std::int64_t>(self->talkId))});
        bool ok = VORDBHelper::shareDBHelper()->updateToDB(self, where);
        if (completion)
            completion(ok);
    });
}

void VORTalkData::formatSaveToDb(StorageCompletion completion)
{
    auto self = std::static_pointer_cast<VORTalkData>(shared_from_this());
    writeQueue()->async([self, completion = std::move(completion)] {
        auto helper = VORDBHelper::shareDBHelper();
        OrmWhere where("talkId=?", {fd::Value(static_cast<std::int64_t>(self->talkId))});
        bool ok =
            helper->isExistsClass(staticClass(), where) ? helper->updateToDB(self, where) : helper->insertToDB(self);
        if (completion)
            completion(ok);
    });
}

std::string VORTalkData::getMsgBody() const
{
    const char* code = type == VORTalkTypeImage ? "2" : type == VORTalkTypeVoice ? "3" : "1";
    auto body = fd::JsonSerialization::write(
        fd::Value::dictionary({{"type", fd::Value(code)}, {"content", fd::Value(content())}}));
    return body ? *body : std::string();
}

bool VORTalkData::covert(std::string_view body)
{
    auto parsed = fd::JsonSerialization::parse(body);
    if (!parsed || !parsed->isDictionary())
        return false;
    const fd::Value& code = (*parsed)["type"];
    const fd::Value& text = (*parsed)["content"];
    if (!code.isText() || !text.isText())
        return false;
    if (code.text() == "1")
        type = VORTalkTypeText;
    else if (code.text() == "2")
        type = VORTalkTypeImage;
    else if (code.text() == "3")
        type = VORTalkTypeVoice;
    else
        return false;
    setContent(std::string(text.text()));
    return true;
}

} // namespace tov
