// Header fields of requests and responses, in the order given, with names
// compared ignoring ASCII case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tov::net {

using HTTPHeaderFields = std::vector<std::pair<std::string, std::string>>;

using HTTPHeaderField = std::pair<std::string, std::string>;

// The first field of that name, or nullptr.
const HTTPHeaderField* findHeaderField(const HTTPHeaderFields& fields, std::string_view name);
HTTPHeaderField* findHeaderField(HTTPHeaderFields& fields, std::string_view name);
std::optional<std::string> headerValue(const HTTPHeaderFields& fields, std::string_view name);

} // namespace tov::net
