// Preparation of the three parts of an XMPP address with libidn's stringprep
// profiles: nodeprep for the user, nameprep for the domain, resourceprep for
// the resource. Unassigned code points are allowed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tov {

// Each answers the prepared text, or nullopt for a missing input, an input of
// 1024 bytes or more (the preparation buffer), an input holding a NUL byte,
// or when the profile refuses the text.
struct XMPPStringPrep {
    static std::optional<std::string> prepNode(std::optional<std::string_view> node);
    static std::optional<std::string> prepDomain(std::optional<std::string_view> domain);
    static std::optional<std::string> prepResource(std::optional<std::string_view> resource);
};

} // namespace tov
