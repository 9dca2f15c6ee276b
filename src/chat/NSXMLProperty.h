// The "property" elements of a chat message's packet-properties child: one
// per name, a "name" and a "value" child (the value typed "string").
#pragma once

#include "foundation/Object.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tov {

class XMLElement;

class NSXMLProperty {
public:
    using Callback = std::function<void(const std::optional<std::string>& name, const std::optional<std::string>& value)>;

    // The value comes first, as the wire builders pass it.
    static fd::Ref<XMLElement> propertyElement(std::string_view value, std::string_view name);
    // The text of the last "name" and of the last "value" child, once; nothing where one is missing.
    static void parserElement(const fd::Ref<XMLElement>& property, const Callback& callback);
};

} // namespace tov
