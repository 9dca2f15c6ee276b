// JSON data to a Value through the scanner.
#include "support/json/SJSONDeserializer.h"

namespace tov {

fd::Ref<SJSONDeserializer> SJSONDeserializer::deserializer()
{
    return fd::make<SJSONDeserializer>();
}

const fd::Ref<SJSONScanner>& SJSONDeserializer::scanner()
{
    if (!scanner_)
        scanner_ = fd::make<SJSONScanner>();
    return scanner_;
}

fd::ErrorOr<fd::Value> SJSONDeserializer::deserialize(std::span<const std::uint8_t> data)
{
    return run(data, Expect::AnyValue);
}

fd::ErrorOr<fd::Value> SJSONDeserializer::deserializeAsDictionary(std::span<const std::uint8_t> data)
{
    return run(data, Expect::Dictionary);
}

fd::ErrorOr<fd::Value> SJSONDeserializer::deserializeAsArray(std::span<const std::uint8_t> data)
{
    return run(data, Expect::Array);
}

fd::ErrorOr<fd::Value> SJSONDeserializer::run(std::span<const std::uint8_t> data, Expect expect)
{
    if (data.empty())
        return fd::Error(kSJSONDeserializerErrorDomain, kSJSONDeserializerErrorCodeNothingToScan);
    SJSONScanner& s = *scanner();
    if (auto set = s.setDataError(fd::Value::data(data)); !set)
        return set.error();
    fd::ErrorOr<fd::Value> value = expect == Expect::Dictionary ? s.scanJSONDictionary()
                                   : expect == Expect::Array    ? s.scanJSONArray()
                                                                : s.scanJSONObject();
    if (!value)
        return value;
    // Text after the value would be silently lost: it is an error.
    s.skipWhitespace();
    if (!s.isAtEnd())
        return s.error(-15, "Could not scan object. Character not a valid JSON character.");
    return value;
}

} // namespace tov
