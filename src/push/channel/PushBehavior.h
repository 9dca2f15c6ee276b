// The record of one received notification: the length of its alert text.
#pragma once

#include "push/channel/Behavior.h"

#include <optional>
#include <string>

namespace tov {

class PushBehavior : public Behavior {
public:
    // "msg_len".
    void initWithDictionary(const fd::Value& dictionary) override;
    void initByCache(const fd::Value& stored) override;
    fd::Value toDictionary() const override;

    std::optional<std::string> msgLength;

    std::string className() const override { return "PushBehavior"; }
};

} // namespace tov
