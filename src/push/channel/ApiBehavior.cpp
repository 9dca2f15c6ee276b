// API-call records.
#include "push/channel/ApiBehavior.h"

#include "push/channel/BehaviorFields.h"
#include "push/channel/PushChannelUtility.h"

namespace tov {

namespace {

// Turns the outcome of one REST call into a statistics record and restores such a record from its
// stored form. A new record derives its action code from the method name through this table; a
// restored one keeps the stored code, because the method name is not stored.
constexpr std::pair<std::string_view, std::string_view> kActionCodes[] = {
    {"bind", "020101"}, {"unbind", "020301"}, {"set_tag", "020401"}, {"del_tag", "020501"},
};
constexpr std::string_view kOtherMethodAction = "029901";

} // namespace

std::string ApiBehavior::actionNameForMethod(std::string_view method)
{
    for (const auto& [name, code] : kActionCodes) {
        if (name == method)
            return std::string(code);
    }
    // A method without a row ends here: "list_tag", which PushChannel also sends, is recorded as
    // "029901".
    return std::string(kOtherMethodAction);
}

void ApiBehavior::initWithDictionary(const fd::Value& dictionary)
{
    Behavior::initWithDictionary(dictionary);
    requestId = PushChannelUtility::textOf(dictionary[kRequestIdKey]);
    errorCode = PushChannelUtility::textOf(dictionary[kErrCodeKey]);
    actionName = actionNameForMethod(PushChannelUtility::textOf(dictionary["method"]).value_or(""));
    type = 2;
}

void ApiBehavior::initByCache(const fd::Value& stored)
{
    Behavior::initByCache(stored);
    requestId = PushChannelUtility::textOf(stored[kRequestIdKey]);
    errorCode = PushChannelUtility::textOf(stored[kErrCodeKey]);
}

fd::Value ApiBehavior::toDictionary() const
{
    // The last argument is the message length, which an API call does not have, so "msg_len" is
    // left out.
    return behavior::storedForm(*this, requestId, errorCode, std::nullopt);
}

} // namespace tov
