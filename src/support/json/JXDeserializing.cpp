// One-call decoding of JSON text and bytes.
#include "support/json/JXDeserializing.h"

namespace tov {

namespace {

// Turns JSON text or bytes into a value with a single call. Each public function picks the parse
// options and the mutability, strict options being used when the caller gives none, and then hands
// its pointer and length to decode(). There a decoder is made from the options, and mutability
// chooses which of its two parse methods runs. The functions share no state, so they can be called
// in any order.
fd::ErrorOr<fd::Value> decode(const char* bytes, std::size_t length, JXParseOptionFlags options, JXMutability mutability)
{
    // An error from making the decoder leaves decode() here, before any of the input is looked at.
    auto decoder = TOV_TRY(JSONDecoder::decoderWithParseOptions(options));
    // Empty text may come without a pointer; it is still text.
    const char* p = bytes ? bytes : "";
    if (mutability == JXMutability::Mutable)
        return (decoder)->mutableObjectWithUTF8String(p, length);
    return (decoder)->objectWithUTF8String(p, length);
}

const char* charsOf(std::span<const std::uint8_t> json)
{
    // Character pointers may view the bytes of any object, so the data is read in place without a
    // copy. An empty span can yield a null pointer, which decode() replaces.
    return reinterpret_cast<const char*>(json.data());
}

} // namespace

fd::ErrorOr<fd::Value> objectFromJSONString(std::string_view json)
{
    return decode(json.data(), json.size(), kJXParseOptionStrict, JXMutability::Immutable);
}

fd::ErrorOr<fd::Value> objectFromJSONStringWithParseOptions(std::string_view json, JXParseOptionFlags options)
{
    return decode(json.data(), json.size(), options, JXMutability::Immutable);
}

fd::ErrorOr<fd::Value> mutableObjectFromJSONString(std::string_view json)
{
    return decode(json.data(), json.size(), kJXParseOptionStrict, JXMutability::Mutable);
}

fd::ErrorOr<fd::Value> mutableObjectFromJSONStringWithParseOptions(std::string_view json, JXParseOptionFlags options)
{
    return decode(json.data(), json.size(), options, JXMutability::Mutable);
}

fd::ErrorOr<fd::Value> objectFromJSONData(std::span<const std::uint8_t> json)
{
    return decode(charsOf(json), json.size(), kJXParseOptionStrict, JXMutability::Immutable);
}

fd::ErrorOr<fd::Value> objectFromJSONDataWithParseOptions(std::span<const std::uint8_t> json, JXParseOptionFlags options)
{
    return decode(charsOf(json), json.size(), options, JXMutability::Immutable);
}

fd::ErrorOr<fd::Value> mutableObjectFromJSONData(std::span<const std::uint8_t> json)
{
    return decode(charsOf(json), json.size(), kJXParseOptionStrict, JXMutability::Mutable);
}

fd::ErrorOr<fd::Value> mutableObjectFromJSONDataWithParseOptions(std::span<const std::uint8_t> json,
                                                                 JXParseOptionFlags options)
{
    return decode(charsOf(json), json.size(), options, JXMutability::Mutable);
}

} // namespace tov
