// Building URL loading errors with their failing URL.
#include "network/URLError.h"

#include <string>

namespace tov::net {

namespace {

// Builds and recognises the errors of URL loading. urlError puts the caller's text, or else the
// fixed text that defaultDescription holds for the code, into the user info beside the failing
// URL; isURLError later tests domain and code together. No state is kept between calls.
std::string_view defaultDescription(URLErrorCode code)
{
    switch (code) {
    case URLErrorCode::Cancelled: return "cancelled";
    case URLErrorCode::BadURL: return "bad URL";
    case URLErrorCode::TimedOut: return "The request timed out.";
    case URLErrorCode::UnsupportedURL: return "unsupported URL";
    case URLErrorCode::CannotFindHost: return "A server with the specified hostname could not be found.";
    case URLErrorCode::CannotConnectToHost: return "Could not connect to the server.";
    case URLErrorCode::NetworkConnectionLost: return "The network connection was lost.";
    case URLErrorCode::HTTPTooManyRedirects: return "too many HTTP redirects";
    case URLErrorCode::BadServerResponse: return "bad server response";
    case URLErrorCode::UserCancelledAuthentication: return "The user cancelled authentication.";
    case URLErrorCode::CannotDecodeContentData: return "cannot decode raw data";
    case URLErrorCode::FileDoesNotExist: return "The requested file does not exist.";
    case URLErrorCode::DataLengthExceedsMaximum: return "resource exceeds maximum size";
    case URLErrorCode::SecureConnectionFailed:
        return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case URLErrorCode::ServerCertificateUntrusted: return "The certificate for this server is invalid.";
    // Unknown leaves the switch, as does a number outside the enumerators, and both get the
    // general text below. With no default label, a compiler can warn when a new code has no text
    // here.
    case URLErrorCode::Unknown: break;
    }
    return "unknown error";
}

} // namespace

fd::Error urlError(URLErrorCode code, std::string_view url, std::string_view description)
{
    // An empty description counts as none given, so an error cannot be made with a blank text on
    // purpose.
    std::string_view text = description.empty() ? defaultDescription(code) : description;
    fd::Value info = fd::Value::dictionary({
        {fd::kLocalizedDescriptionKey, fd::Value(text)},
        {kURLErrorFailingURLStringKey, fd::Value(url)},
    });
    return fd::Error(kURLErrorDomain, static_cast<long>(code), std::move(info));
}

bool isURLError(const fd::Error& error, URLErrorCode code)
{
    // The number alone does not identify the error, as another domain may use it too: TimedOut
    // matches -1001 in this domain only.
    return error.domain() == kURLErrorDomain && error.code() == static_cast<long>(code);
}

} // namespace tov::net
