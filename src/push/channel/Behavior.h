// A statistics record of the push-channel kit: what happened (an action
// code), when, and over which network. ApiBehavior and PushBehavior add what
// each kind carries; their stored form is a dictionary of texts, kept in the
// statistics log and uploaded.
#pragma once

#include "foundation/Object.h"
#include "foundation/Value.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tov {

inline constexpr std::string_view kReceivedNotificationAction = "010201";

class Behavior : public fd::Object {
public:
    // Rebuilds a record from its stored form by its action code: a received
    // notification as a PushBehavior, anything else as an ApiBehavior.
    // Nothing for a stored form that is not a dictionary.
    static fd::Ref<Behavior> fromCache(const fd::Value& stored);
    // "wifi", "3gnet" or "connectionless", by the reachability now.
    static std::string currentNetStatus();

    // A new record made now, over the network of the moment (a
    // "network_status" given in the dictionary does not count).
    virtual void initWithDictionary(const fd::Value& dictionary);
    // Every field from its stored key; "timestamp" from its decimal text.
    virtual void initByCache(const fd::Value& stored);
    // The stored form; entries without a value are absent.
    virtual fd::Value toDictionary() const;

    std::string actionName;
    // Unix seconds (UTC) when the record was made.
    std::int64_t timestamp = 0;
    std::string netStatus;
    // 2 for API-call records and for records restored from the log; never stored.
    int type = 0;
    // No operation of the kit sets it.
    std::string errMsg;
};

} // namespace tov
