// What the screens say of a send that did not go.
#include "screens/SendReplies.h"

#include "core/api/QandeliOSUtil.h"
#include "foundation/StorageTrouble.h"
#include "model/BaseErrorResponse.h"

#include <cerrno>

namespace tov {

namespace {

bool numberIs(const fd::Value& value, long long number)
{
    return value.isNumber() && value.longLongValue() == number;
}

} // namespace

std::optional<std::string> refusalMessage(const fd::Ref<fd::Object>& reply, std::string_view fallback)
{
    auto envelope = std::dynamic_pointer_cast<BaseErrorResponse>(reply);
    if (!envelope || !envelope->Error)
        return std::string(fallback);
    const ::tov::Error& error = *envelope->Error;
    const std::string reason = error.ErrMsg.isText() ? std::string(error.ErrMsg.text()) : std::string();
    // The gate shows the reason of a refusal with SubCode 3 itself.
    if (numberIs(error.ErrCode, 0) && numberIs(error.SubCode, 3) && !reason.empty())
        return std::nullopt;
    return reason.empty() ? std::string(fallback) : reason;
}

std::optional<std::string> refusalMessage(const QandelResult& result, std::string_view fallback)
{
    // The request client's own text: it shows it, but a screen hiding its
    // loading HUD on the reply would hide that too.
    if (!result.ok())
        return std::string(failedAsTooLong(result.error()) ? kSendTooLongMessage : kQandelFailureDomain);
    return refusalMessage(std::static_pointer_cast<fd::Object>(result.value()), fallback);
}

std::string savedMessage(const fd::ErrorOr<void>& saved, std::string_view success)
{
    return saved ? std::string(success) : std::string(kNotSavedMessage);
}

std::string storageFailureReason(const fd::Error& error)
{
    const fd::Error cause = fd::underlyingError(error).value_or(error);
    const std::optional<fd::StorageTrouble> trouble = fd::storageTroubleOf(cause);
    if (!trouble)
        return "本机存储无法写入";
    if (*trouble == fd::StorageTrouble::NoSpace)
        return "本机存储空间不足";
    return cause.code() == EROFS ? "本机存储为只读" : "没有写入本机存储的权限";
}

} // namespace tov
