// What the screens that send something tell the user when it did not go:
// a reply the error gate refused, or a call that failed (one too long to go
// says kSendTooLongMessage, as the client does).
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

} // namespace tov
