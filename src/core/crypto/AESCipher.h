// The saved-password cipher: AES-256-CBC of the UTF-8 text with the SHA-256
// of the pass phrase as key, an all-zero initialisation vector and PKCS#7
// padding, written as one line of padded Base64.
//
// The key is derived without salt or stretching and the vector is fixed, so
// equal passwords give equal texts: this hides a stored password from a
// casual reader only. The format is kept because stored texts must stay readable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tov {

class AESCipher {
public:
    AESCipher() = delete;

    // No message gives the empty text.
    static std::string encrypt(std::optional<std::string_view> message, std::string_view password);
    // Nothing when the text does not decrypt with the pass phrase or the
    // plain text is not valid UTF-8.
    static std::optional<std::string> decrypt(std::string_view base64EncodedString, std::string_view password);
};

} // namespace tov
