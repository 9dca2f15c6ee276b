// The request signature and the checks every API call passes before its
// method runs: app key, signature method, timestamp and "sign".
#pragma once

#include "devserver/FormDecoding.h"
#include "foundation/Error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tov::devserver {

// The text the signature digests: the secret, then for each parameter but
// "sign", sorted by name ignoring ASCII case, the name and the value (empty
// values are left out), then the secret again. Names that differ only in case
// keep their byte order.
std::string signedText(const std::vector<FormField>& params, std::string_view secret);
// MD5 of signedText, 32 upper-case hex digits.
std::string signatureFor(const std::vector<FormField>& params, std::string_view secret);

struct SigningSettings {
    std::string appKey;
    std::string appSecret;
    // How far "timestamp" may lie from the server's clock, either way.
    std::int64_t timestampWindowSeconds = 600;
};

// A BadRequest error naming the first check that fails: "appkey" must be the
// app key, "signmethod" "md5", "timestamp" decimal seconds since 1970 within
// the window of nowSeconds, and "sign" the signature of the other parameters.
fd::ErrorOr<void> checkSignature(const std::vector<FormField>& params, const SigningSettings& settings,
                                 std::int64_t nowSeconds);

} // namespace tov::devserver
