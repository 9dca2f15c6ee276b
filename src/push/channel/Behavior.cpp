// Records: creation, restoring and the stored form.
#include "push/channel/Behavior.h"

#include "foundation/Date.h"
#include "push/channel/ApiBehavior.h"
#include "push/channel/BehaviorFields.h"
#include "push/channel/PushBehavior.h"
#include "push/channel/PushChannelUtility.h"

namespace tov {

namespace behavior {

// Converts statistics records to and from a dictionary of texts. A new record takes its time and
// network from the moment of creation; a restored one takes them from the dictionary, and
// fromCache first picks the class by the action code. The derived classes call the base
// initialisers and pass their own fields to storedForm, so the key names and the omission rule
// live in one place.
fd::Value storedForm(const Behavior& record, const std::optional<std::string>& requestId,
                     const std::optional<std::string>& errCode, const std::optional<std::string>& msgLen)
{
    fd::DictionaryBuilder stored;
    auto set = [&stored](std::string_view key, const std::optional<std::string>& text) {
        if (text)
            stored.set(key, *text);
    };
    // Action name and network status are plain strings, so empty counts as absent here;
    // initByCache turns the absent entry back into an empty string.
    auto nonEmpty = [](const std::string& text) { return text.empty() ? std::nullopt : std::optional(text); };
    set(kActionNameKey, nonEmpty(record.actionName));
    set(kRequestIdKey, requestId);
    set(kTimestampKey, std::to_string(record.timestamp));
    set(kNetworkStatusKey, nonEmpty(record.netStatus));
    set(kErrCodeKey, errCode);
    set(kMsgLenKey, msgLen);
    return stored.build();
}

} // namespace behavior

fd::Ref<Behavior> Behavior::fromCache(const fd::Value& stored)
{
    if (!stored.isDictionary())
        return nullptr;
    fd::Ref<Behavior> record;
    // A missing action code compares unequal too, so such a record becomes an ApiBehavior.
    if (PushChannelUtility::textOf(stored[kActionNameKey]) == kReceivedNotificationAction)
        record = std::make_shared<PushBehavior>();
    else
        record = std::make_shared<ApiBehavior>();
    // The call is virtual: the chosen class restores the shared fields through the base, then its
    // own.
    record->initByCache(stored);
    return record;
}

std::string Behavior::currentNetStatus()
{
    // Wi-Fi is asked first and wins if both checks would answer true.
    if (PushChannelUtility::isWIFIEnabled())
        return "wifi";
    if (PushChannelUtility::is3GEnabled())
        return "3gnet";
    return "connectionless";
}

void Behavior::initWithDictionary(const fd::Value&)
{
    // The cast drops the fraction, so 1700000000.9 is kept as 1700000000.
    timestamp = static_cast<std::int64_t>(fd::Date::now().secondsSince1970);
    netStatus = currentNetStatus();
}

void Behavior::initByCache(const fd::Value& stored)
{
    actionName = PushChannelUtility::textOf(stored[kActionNameKey]).value_or("");
    timestamp = fd::Value(PushChannelUtility::textOf(stored[kTimestampKey]).value_or("")).longLongValue();
    netStatus = PushChannelUtility::textOf(stored[kNetworkStatusKey]).value_or("");
    type = 2;
}

fd::Value Behavior::toDictionary() const
{
    return behavior::storedForm(*this, std::nullopt, std::nullopt, std::nullopt);
}

} // namespace tov
