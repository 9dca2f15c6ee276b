// Model classes shaped like the application's stored records, for the mapper
// tests and the peer process: a record base with an object id, the running-id
// counter row and a chat-message-like record that takes its id when made.
#pragma once

#include "storage/OrmModel.h"
#include "storage/VORDBHelper.h"

#include "foundation/Date.h"
#include "foundation/Runtime.h"

#include <mutex>
#include <string>

namespace tov::testing {

class BaseData : public fd::Object {
public:
    bool local = false;
    std::string objectId;
    TOV_OBJECT(BaseData, fd::Object, prop("local", &BaseData::local), prop("objectId", &BaseData::objectId))
};

class NewIdData : public BaseData {
public:
    std::string tableName;
    int tableId = 0;
    TOV_OBJECT(NewIdData, BaseData, prop("tableName", &NewIdData::tableName), prop("tableId", &NewIdData::tableId))
};

class ChatMessage : public BaseData {
public:
    // Each new message takes the next running id, as the chat's messages do.
    ChatMessage() : talkId(static_cast<unsigned>(VORDBHelper::shareDBHelper()->newIdforTable(staticClass()))) {}

    unsigned talkId;
    std::string friendId;
    std::string loginId;
    std::string content;
    fd::Date sendTime;
    int state = 0;
    TOV_OBJECT(ChatMessage, BaseData, prop("talkId", &ChatMessage::talkId), prop("friendId", &ChatMessage::friendId),
               prop("loginId", &ChatMessage::loginId), prop("content", &ChatMessage::content),
               prop("sendTime", &ChatMessage::sendTime), prop("state", &ChatMessage::state))
};

inline void registerTestModelRules()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OrmClassRules base;
        base.primaryKey = "objectId";
        OrmModel::setClassRules(BaseData::staticClass(), std::move(base));
        OrmClassRules counter;
        counter.tableName = "NewIdData";
        counter.primaryKey = "tableName";
        OrmModel::setClassRules(NewIdData::staticClass(), std::move(counter));
        OrmClassRules message;
        message.tableName = "VORTalkData";
        message.primaryKey = "talkId";
        OrmModel::setClassRules(ChatMessage::staticClass(), std::move(message));
    });
}

} // namespace tov::testing
