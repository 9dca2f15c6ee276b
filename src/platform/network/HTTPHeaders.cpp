// Header lookup by name.
#include "network/HTTPHeaders.h"

#include "foundation/Text.h"

namespace tov::net {

namespace {

// One template serves both overloads: Fields deduces as const or not, and the returned pointer
// follows it. The scan is linear and stops at the first match.
template <class Fields> auto* findIn(Fields& fields, std::string_view name)
{
    for (auto& field : fields)
        if (fd::text::caseInsensitiveEquals(field.first, name))
            return &field;
    // The cast gives both returns one type, which auto* needs; a bare nullptr would not deduce.
    return static_cast<decltype(&fields.front())>(nullptr);
}

} // namespace

const HTTPHeaderField* findHeaderField(const HTTPHeaderFields& fields, std::string_view name)
{
    return findIn(fields, name);
}

HTTPHeaderField* findHeaderField(HTTPHeaderFields& fields, std::string_view name)
{
    return findIn(fields, name);
}

std::optional<std::string> headerValue(const HTTPHeaderFields& fields, std::string_view name)
{
    const auto* field = findHeaderField(fields, name);
    // A field with an empty value still answers an empty string, distinct from nullopt.
    if (!field)
        return std::nullopt;
    return field->second;
}

} // namespace tov::net
