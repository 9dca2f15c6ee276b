// Failure codes of the server.
#include "devserver/ApiError.h"

namespace tov::devserver {

// Builds errors in the server's own domain and maps an error to the codes of the reply envelope,
// with {1, 2, 500} for whatever has no mapping of its own.
fd::Error apiError(ApiErrorCode code, std::string_view message)
{
    return fd::Error::withDescription(kApiErrorDomain, static_cast<long>(code), message);
}

EnvelopeCodes envelopeCodesFor(const fd::Error& error)
{
    // Another domain may use the same numbers with other meanings, so the domain is tested before
    // the cast.
    if (error.domain() != kApiErrorDomain)
        return {1, 2, 500};
    switch (static_cast<ApiErrorCode>(error.code())) {
    case ApiErrorCode::BadRequest: return {1, 2, 200};
    case ApiErrorCode::BadBody: return {1, 2, 400};
    case ApiErrorCode::Refused: return {0, 3, 200};
    case ApiErrorCode::Internal: break;
    }
    return {1, 2, 500};
}

} // namespace tov::devserver
