// What the screens that send something tell the user when it did not go:
// a reply the error gate refused, or a call that failed (one too long to go
// says kSendTooLongMessage, as the client does), and a success that could
// not be saved here.
#pragma once

#include "core/api/QandelClient.h"
#include "foundation/Object.h"

#include <optional>
#include <string>
#include <string_view>

namespace tov {

// After the error gate refused a reply: what the user is to be told, or
// nothing when the gate has shown the server's reason already. The server's
// reason where the reply gives one; the request client's text for a failed
// call; else `fallback` (no reply, a reply without a reason).
std::optional<std::string> refusalMessage(const fd::Ref<fd::Object>& reply, std::string_view fallback);
std::optional<std::string> refusalMessage(const QandelResult& result, std::string_view fallback);

// Said when what the server took could not be kept on this device.
inline constexpr const char* kNotSavedMessage = "未能保存到本机";
// Once the saves a success stands on have ended: `success`, or kNotSavedMessage.
std::string savedMessage(const fd::ErrorOr<void>& saved, std::string_view success);

// Why what is kept on this device could not be changed, in plain words
// ("本机存储为只读", ...), from the failure or the cause it carries.
std::string storageFailureReason(const fd::Error& error);

} // namespace tov
