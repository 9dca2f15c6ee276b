// The stream request library's error domain and codes.
#pragma once

namespace tov {

// Failures of a stream request are reported as an error that pairs this domain string with one of
// the codes below; the values run from 1 to 11, so no code is 0.
inline constexpr const char* kStreamHTTPRequestErrorDomain = "StreamHTTPRequestErrorDomain";

enum StreamHTTPRequestErrorCode : long {
    kStreamConnectionFailureErrorType = 1,
    kStreamRequestTimedOutErrorType = 2,
    kStreamAuthenticationErrorType = 3,
    kStreamRequestCancelledErrorType = 4,
    kStreamUnableToCreateRequestErrorType = 5,
    kStreamInternalErrorWhileBuildingRequestType = 6,
    kStreamInternalErrorWhileApplyingCredentialsType = 7,
    kStreamFileManagementError = 8,
    kStreamTooMuchRedirectionErrorType = 9,
    kStreamUnhandledExceptionError = 10,
    kStreamCompressionError = 11,
};

} // namespace tov
