// The saved-password cipher over the digest, cipher and lenient Base64 helpers.
#include "core/crypto/AESCipher.h"

#include "core/crypto/NSDataBase64Additions.h"
#include "core/crypto/NSDataCommonCryptor.h"
#include "core/crypto/NSDataCommonDigest.h"
#include "core/crypto/NSStringBase64Additions.h"
#include "foundation/Text.h"

namespace tov {

// Turns a text into the Base64 form of its AES-256 encryption and back. Both directions derive the
// key by hashing the pass phrase with SHA-256, so a change to one side alone makes stored texts
// unreadable. encrypt reports a missing message and a cipher failure alike as empty text, while
// decrypt returns nothing on failure.
std::string AESCipher::encrypt(std::optional<std::string_view> message, std::string_view password)
{
    if (!message)
        return std::string();
    const auto key = NSDataCommonDigest::SHA256Hash(password);
    auto cipher = NSDataCommonCryptor::AES256EncryptedDataUsingKey(*message, key);
    if (!cipher)
        return std::string();
    return NSStringBase64Additions::base64StringFromData(*cipher, cipher->size());
}

std::optional<std::string> AESCipher::decrypt(std::string_view base64EncodedString, std::string_view password)
{
    const auto data = NSDataBase64Additions::base64DataFromString(base64EncodedString);
    const auto key = NSDataCommonDigest::SHA256Hash(password);
    auto plain = NSDataCommonCryptor::decryptedAES256DataUsingKey(data, key);
    if (!plain)
        return std::nullopt;
    std::string text(plain->begin(), plain->end());
    // A wrong pass phrase can by chance still leave valid padding; this check turns away such
    // output when it is not text.
    if (!fd::text::isValidUtf8(text))
        return std::nullopt;
    return text;
}

} // namespace tov
