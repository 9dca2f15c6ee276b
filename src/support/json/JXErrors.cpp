// Error values of the decoder, its containers and the encoder.
#include "support/json/JXErrors.h"

namespace tov {

// Builds the error values and message texts used by the JSON classes; jxMethodReason() prepares
// reasons for jxMisuse(), and jxClassName() names a value's type.
fd::Error jxMisuse(const char* exception, std::string_view reason)
{
    return fd::Error::withDescription(exception, 0, reason);
}

std::string jxMethodReason(std::string_view className, std::string_view selector, std::string_view detail)
{
    // For example, "*** -[JXDictionary setObject:forKey:]: attempt to insert nil key".
    std::string out = "*** -[";
    out.append(className).append(" ").append(selector).append("]: ").append(detail);
    return out;
}

fd::Error jxError(std::string_view description)
{
    return fd::Error::withDescription(kJXErrorDomain, kJXErrorCode, description);
}

std::string jxClassName(const fd::Value& value)
{
    switch (value.kind()) {
    case fd::Kind::Nil: return "nil";
    case fd::Kind::Null: return "NSNull";
    // Booleans and all numeric kinds share one name, so a message cannot tell them apart.
    case fd::Kind::Bool:
    case fd::Kind::Int:
    case fd::Kind::UInt:
    case fd::Kind::Double: return "NSNumber";
    case fd::Kind::Text: return "NSString";
    case fd::Kind::Data: return "NSData";
    case fd::Kind::Date: return "NSDate";
    case fd::Kind::Array:
    case fd::Kind::Dictionary: return value.containerClassName();
    case fd::Kind::Object: return value.object()->className();
    }
    // Reached only when the kind matches none of the cases above.
    return "nil";
}

} // namespace tov
