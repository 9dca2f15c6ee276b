// Printed forms: the base description, then the class's own fields.
#include "push/mqtt/VuValues.h"

#include <cstdio>

namespace tov {

namespace {

// Keeps a missing text apart from an empty one: no alias prints as "(null)", while an empty alias
// prints as nothing.
std::string orNull(const std::optional<std::string>& text)
{
    return text ? *text : "(null)";
}

} // namespace

// The arguments are taken by value and moved into the fields, so a caller that passes temporaries
// or moves its own buffers avoids copying the payload.
VuMessage::VuMessage(std::string topic, std::vector<std::uint8_t> data)
    : topic_(std::move(topic)), data_(std::move(data))
{
}

fd::Ref<VuMessage> VuMessage::VuMessageWithTopic(std::string topic, std::vector<std::uint8_t> data)
{
    return fd::make<VuMessage>(std::move(topic), std::move(data));
}

// The bytes are wrapped in an fd::Value just to borrow its printed form for data; topic_ goes in
// unescaped.
std::string VuMessage::description() const
{
    return Object::description() + "<topic:" + topic_ +
           " data:" + fd::Value::data(std::span<const std::uint8_t>(data_)).description() + ">";
}

VuPresenceEvent::VuPresenceEvent(std::string action, std::string topic, std::string alias, double time)
    : action_(std::move(action)), topic_(std::move(topic)), alias_(std::move(alias)), time_(time)
{
}

fd::Ref<VuPresenceEvent> VuPresenceEvent::presenceEventWithAction(std::string action, std::string topic,
                                                                  std::string alias, double time)
{
    return fd::make<VuPresenceEvent>(std::move(action), std::move(topic), std::move(alias), time);
}

std::string VuPresenceEvent::description() const
{
    char time[64];
    // "%lf" prints six decimals, so 1.5 becomes "1.500000". A very large double can need over 300
    // digits; snprintf then cuts the text to 63 characters and a terminator instead of running
    // past the buffer.
    std::snprintf(time, sizeof time, "%lf", time_);
    return Object::description() + "<action:" + action_ + " topic:" + topic_ + " alias:" + alias_ + " time:" + time +
           ">";
}

VuUserState::VuUserState(std::optional<std::string> alias, std::optional<std::string> state)
    : alias_(std::move(alias)), state_(std::move(state))
{
}

fd::Ref<VuUserState> VuUserState::userStateWithAlias(std::optional<std::string> alias,
                                                     std::optional<std::string> state)
{
    return fd::make<VuUserState>(std::move(alias), std::move(state));
}

// Both fields may be missing, so they go through orNull(); dereferencing an empty optional
// directly would be undefined.
std::string VuUserState::description() const
{
    return Object::description() + "<alias:" + orNull(alias_) + " state:" + orNull(state_) + ">";
}

} // namespace tov
