// Error values of the decoder, its containers and the encoder.
#include "support/json/JXErrors.h"

namespace tov {

fd::Error jxMisuse(const char* exception, std::string_view reason)
{
    return fd::Error::withDescription(exception, 0, reason);
}

std::string jxMethodReason(std::string_view className, std::string_view selector, std::string_view detail)
{
    std::string out = "*** -[";
    out.append(className).append(" ").append(selector).append("]: ").append(detail);
    return out;
}

fd::Error jxError(std::string_view description)
{
    return fd::Error::withDescription(kJXErrorDomain, kJXErrorCode, description);
}

} // namespace tov
