// What the screens that send something tell the user when it cannot go:
// a text too long for a GET request, and a reply the error gate refused.
#pragma once

#include "core/api/QandelClient.h"
#include "foundation/Object.h"

#include <optional>
#include <string>
#include <string_view>

namespace tov {

// Said when the texts of a send do not fit in its request.
inline constexpr const char* kSendTooLongMessage = "内容过长，请删减后再发送";

// Whether the texts, sent as parameters of a GET request, leave its request
// line within what a server takes (8 KB, with room for the method, the
// signature and the other parameters).
bool fitsInGetRequest(const QandelTextParams& texts);

// After the error gate refused a reply: what the user is to be told, or
// nothing when the gate has shown the server's reason already. The server's
// reason where the reply gives one; the request client's text for a failed
// call; else `fallback` (no reply, a reply without a reason).
std::optional<std::string> refusalMessage(const fd::Ref<fd::Object>& reply, std::string_view fallback);
std::optional<std::string> refusalMessage(const QandelResult& result, std::string_view fallback);

} // namespace tov
