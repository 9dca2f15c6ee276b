// Error domain, user-info keys, misuse reports and class names shared by the
// JSON libraries.
//
// Bad input is reported as a "JXErrorDomain" error. Misuse of an interface
// (what the phone raised as an exception) is an fd::Error too, never a C++
// exception: its domain is the exception's name ("NSRangeException" ...), its
// code 0 and its description the exception's reason.
#pragma once

#include "foundation/Error.h"

#include <string>
#include <string_view>

namespace tov {

inline constexpr const char* kJXErrorDomain = "JXErrorDomain";
inline constexpr long kJXErrorCode = -1;
inline constexpr const char* kJXAtIndexKey = "JXAtIndexKey";
inline constexpr const char* kJXLineNumberKey = "JXLineNumberKey";

inline constexpr const char* kJXInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* kJXInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr const char* kJXRangeException = "NSRangeException";
inline constexpr const char* kJXMallocException = "NSMallocException";

// A misuse report: domain `exception`, code 0, the reason as description.
fd::Error jxMisuse(const char* exception, std::string_view reason);
// "*** -[Class selector]: " + detail, the form of the containers' reasons.
std::string jxMethodReason(std::string_view className, std::string_view selector, std::string_view detail);
// A "JXErrorDomain" error with only a description (the encoder's errors).
fd::Error jxError(std::string_view description);

// The class name a message shows for a value: "NSString", "NSNumber",
// "NSNull", "NSData", "NSDate", a container's own class, an object's class,
// "nil" for nil.
std::string jxClassName(const fd::Value& value);

} // namespace tov
