// Received-notification records.
#include "push/channel/PushBehavior.h"

#include "push/channel/BehaviorFields.h"
#include "push/channel/PushChannelUtility.h"

namespace tov {

// Fills, restores and stores the record of one received notification. The base supplies time and
// network; this class adds the message length and a fixed action code, the one by which
// Behavior::fromCache recognises the record when it is restored.
void PushBehavior::initWithDictionary(const fd::Value& dictionary)
{
    Behavior::initWithDictionary(dictionary);
    msgLength = PushChannelUtility::textOf(dictionary[kMsgLenKey]);
    actionName = std::string(kReceivedNotificationAction);
}

void PushBehavior::initByCache(const fd::Value& stored)
{
    Behavior::initByCache(stored);
    msgLength = PushChannelUtility::textOf(stored[kMsgLenKey]);
}

fd::Value PushBehavior::toDictionary() const
{
    return behavior::storedForm(*this, std::nullopt, std::nullopt, msgLength);
}

} // namespace tov
