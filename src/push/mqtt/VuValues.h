// The value objects the push client hands out: a received message, a
// presence event, an alias with its state, and a list with its total.
#pragma once

#include "foundation/Object.h"
#include "foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tov {

// There are no setters, so topic and payload stay as they were constructed. The getters return
// references into the object, which are valid only while it lives; copy the bytes to keep them
// longer.
class VuMessage : public fd::Object {
public:
    VuMessage(std::string topic, std::vector<std::uint8_t> data);
    static fd::Ref<VuMessage> VuMessageWithTopic(std::string topic, std::vector<std::uint8_t> data);

    const std::string& topic() const { return topic_; }
    // The payload is raw bytes with no terminator and no encoding implied, so it must be read by
    // its size and may hold zeros.
    const std::vector<std::uint8_t>& data() const { return data_; }

    std::string className() const override { return "VuMessage"; }
    std::string description() const override;

private:
    std::string topic_;
    std::vector<std::uint8_t> data_;
};

// Unlike VuUserState, its texts are plain strings: a missing topic or alias cannot be told from an
// empty one here. Nothing changes after construction.
class VuPresenceEvent : public fd::Object {
public:
    VuPresenceEvent(std::string action, std::string topic, std::string alias, double time);
    static fd::Ref<VuPresenceEvent> presenceEventWithAction(std::string action, std::string topic, std::string alias,
                                                            double time);

    const std::string& action() const { return action_; }
    const std::string& topic() const { return topic_; }
    const std::string& alias() const { return alias_; }
    // The number is returned just as it was passed in, with no conversion or range check.
    double time() const { return time_; }

    std::string className() const override { return "VuPresenceEvent"; }
    std::string description() const override;

private:
    std::string action_;
    std::string topic_;
    std::string alias_;
    double time_;
};

// Can be changed after construction, so holders of the same reference see each other's changes. A
// missing alias or state is distinct from an empty one.
class VuUserState : public fd::Object {
public:
    VuUserState(std::optional<std::string> alias, std::optional<std::string> state);
    static fd::Ref<VuUserState> userStateWithAlias(std::optional<std::string> alias, std::optional<std::string> state);

    const std::optional<std::string>& alias() const { return alias_; }
    // Passing std::nullopt clears the alias. A reference obtained earlier from alias() refers to
    // the field itself and so shows the new value.
    void setAlias(std::optional<std::string> alias) { alias_ = std::move(alias); }
    const std::optional<std::string>& state() const { return state_; }
    void setState(std::optional<std::string> state) { state_ = std::move(state); }

    std::string className() const override { return "VuUserState"; }
    std::string description() const override;

private:
    std::optional<std::string> alias_;
    std::optional<std::string> state_;
};

// A list result with the server's total.
class VuArraryCount : public fd::Object {
public:
    // Values are VuUserState objects (alias lists) or texts.
    fd::Value array;
    // Nothing ties this to the length of array; whoever fills the object sets both.
    std::uint32_t count = 0;

    std::string className() const override { return "VuArraryCount"; }
};

} // namespace tov
