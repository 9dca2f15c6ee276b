// The server methods that "/api.ashx" serves, by the name in "method", and
// what they share: the call's context and the reading of their parameters.
#pragma once

#include "devserver/ApiCall.h"
#include "devserver/Database.h"
#include "devserver/Envelope.h"
#include "foundation/Date.h"
#include "foundation/Error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tov::devserver {

struct MethodContext {
    Database& db;
    const ApiCall& call;
    fd::Date now;
};

// A failure becomes an error envelope (ApiError.h).
using MethodHandler = fd::ErrorOr<Reply> (*)(const MethodContext& context);

// nullptr for a method this server does not serve.
MethodHandler findMethod(std::string_view name);

// Parameter readers; a missing or malformed parameter is a BadRequest error
// naming it.
// Present and not empty.
fd::ErrorOr<std::string> requireText(const ApiCall& call, std::string_view name);
// Decimal digits naming a positive 64-bit number.
fd::ErrorOr<std::int64_t> requireId(const ApiCall& call, std::string_view name);

// The methods, one area per source file.
fd::ErrorOr<Reply> userLogin(const MethodContext& context);
fd::ErrorOr<Reply> unreadMessageApiList(const MethodContext& context);

} // namespace tov::devserver
