// Errors of URL loading, in the phone's domain and codes, so callers can tell
// a refused connection from an unknown host, a time-out or a cancellation.
#pragma once

#include "foundation/Error.h"

#include <string_view>

namespace tov::net {

inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
// User-info key of the URL that failed (text).
inline constexpr const char* kURLErrorFailingURLStringKey = "NSErrorFailingURLStringKey";

enum class URLErrorCode : long {
    Unknown = -1,
    Cancelled = -999,
    BadURL = -1000,
    TimedOut = -1001,
    UnsupportedURL = -1002,
    CannotFindHost = -1003,
    CannotConnectToHost = -1004,
    NetworkConnectionLost = -1005,
    HTTPTooManyRedirects = -1007,
    BadServerResponse = -1011,
    UserCancelledAuthentication = -1012,
    CannotDecodeContentData = -1016,
    FileDoesNotExist = -1100,
    DataLengthExceedsMaximum = -1103,
    SecureConnectionFailed = -1200,
    ServerCertificateUntrusted = -1202,
};

fd::Error urlError(URLErrorCode code, std::string_view url, std::string_view description = {});
bool isURLError(const fd::Error& error, URLErrorCode code);

} // namespace tov::net
