// The error values of TcpSocket (private to the socket's sources).
#pragma once

#include "foundation/Error.h"

#include <string_view>

namespace tov::tcpsocket {

fd::Error badConfigError(std::string_view message);
fd::Error badParamError(std::string_view message);
fd::Error connectTimeoutError();
fd::Error readTimeoutError();
fd::Error writeTimeoutError();
fd::Error readMaxedOutError();
fd::Error connectionClosedError();
fd::Error otherError(std::string_view message);
// POSIX domain, code `code` (errno), its strerror text, and the reason when given.
fd::Error errnoError(int code, std::string_view reason = {});
fd::Error gaiError(int code);
// `detail`: OpenSSL's reason, shown as the description when not empty.
fd::Error sslError(int status, std::string_view detail = {});

} // namespace tov::tcpsocket
