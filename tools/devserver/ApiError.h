// The server's failures as error values, and how each shows in the reply
// envelope ("ErrCode", "SubCode", "ErrMsg").
#pragma once

#include "foundation/Error.h"

#include <string_view>

namespace tov::devserver {

inline constexpr const char* kApiErrorDomain = "DevServerErrorDomain";

enum class ApiErrorCode : long {
    // The call itself is wrong (signature, app key, timestamp, method,
    // parameters): ErrCode 1 ("interface error"), SubCode 2; the client only logs it.
    BadRequest = 1,
    // The HTTP body cannot be read (multipart, encoding): as BadRequest, with HTTP status 400.
    BadBody = 2,
    // A verdict meant for the user (wrong password): ErrCode 0, SubCode 3; the client shows ErrMsg.
    Refused = 3,
    // The server failed (database): ErrCode 1, SubCode 2, HTTP status 500.
    Internal = 4,
};

fd::Error apiError(ApiErrorCode code, std::string_view message);

struct EnvelopeCodes {
    int errCode = 0;
    int subCode = 0;
    int httpStatus = 200;
};
// Errors of other domains count as Internal.
EnvelopeCodes envelopeCodesFor(const fd::Error& error);

} // namespace tov::devserver
