// Flattening and escaping of query-string parameters.
#include "http/operation/OpQueryStringComponent.h"

#include "foundation/Text.h"

namespace tov {

namespace opquery_detail {

// Letters, digits, "-", "." and "_": every other byte is escaped, so a value
// can never split a pair or carry a reserved character.
inline constexpr fd::text::ByteSet kValueAllowed = fd::text::ByteSet::alphanumericAnd("-._");
// Keys may also hold brackets, because flatten() writes the nesting with them. A bracket that was
// part of a parameter's own name stays literal as well.
inline constexpr fd::text::ByteSet kKeyAllowed = fd::text::ByteSet::alphanumericAnd("-._[]");

std::string escaped(std::string_view text, fd::StringEncoding encoding, const fd::text::ByteSet& allowed)
{
    // If the text cannot be converted to the encoding, its original bytes are escaped instead, so
    // the pair is still sent.
    auto bytes = fd::bytesFromString(text, encoding);
    return fd::text::percentEscape(bytes ? std::string_view(*bytes) : text, allowed);
}

// Walks the value depth first and emits one component per leaf. For {"a": {"b": 1, "c": [2, 3]}}
// the keys and values are a[b] 1, a[c][] 2 and a[c][] 3. Empty dictionaries and arrays emit
// nothing.
void flatten(const std::string& key, const fd::Value& value, std::vector<OpQueryStringComponent>& out)
{
    if (value.isDictionary()) {
        for (std::size_t i = 0; i < value.count(); ++i) {
            const fd::DictEntry& entry = value.entryAt(i);
            std::string name = OpQueryStringDescription(entry.key);
            // An empty key marks the top level, where the name stands alone without brackets.
            flatten(key.empty() ? name : key + "[" + name + "]", entry.value, out);
        }
        return;
    }
    if (value.isArray()) {
        for (const fd::Value& element : value)
            flatten(key + "[]", element, out);
        return;
    }
    out.emplace_back(key, value);
}

} // namespace opquery_detail

std::string OpQueryStringDescription(const fd::Value& value)
{
    return value.isText() ? std::string(value.text()) : value.description();
}

std::string OpQueryStringComponent::URLEncodedStringValueWithEncoding(fd::StringEncoding encoding) const
{
    // Each side is escaped separately and the "=" added afterwards, so an "=" inside a key or
    // value is already escaped and cannot be taken for the separator.
    return opquery_detail::escaped(key_, encoding, opquery_detail::kKeyAllowed) + "=" +
           opquery_detail::escaped(OpQueryStringDescription(value_), encoding, opquery_detail::kValueAllowed);
}

std::vector<OpQueryStringComponent> OpQueryStringComponentsFromKeyAndValue(const std::string& key,
                                                                           const fd::Value& value)
{
    std::vector<OpQueryStringComponent> components;
    opquery_detail::flatten(key, value, components);
    return components;
}

std::string OpQueryStringFromParametersWithEncoding(const fd::Value& parameters, fd::StringEncoding encoding)
{
    std::string query;
    for (const auto& component : OpQueryStringComponentsFromKeyAndValue({}, parameters)) {
        // Every component contains at least "=", so a non-empty query means that one has gone
        // before. No parameters give an empty string.
        if (!query.empty())
            query += '&';
        query += component.URLEncodedStringValueWithEncoding(encoding);
    }
    return query;
}

} // namespace tov
