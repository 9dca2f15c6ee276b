// The texts of each cipher status.
#include "core/crypto/NSErrorCommonCryptoErrorDomain.h"

#include "security/Cryptor.h"

#include <string_view>

namespace tov {

namespace {

// Builds an error object from a cipher status by looking up its texts in a fixed table. The status
// and domain always go into the error, while the failure reason is added only where the table has
// one.
struct StatusText {
    long status;
    std::string_view description;
    std::string_view reason; // empty when the status has none
};

// Searched from the top by status, so the order of rows doesn't matter while each status appears
// once.
constexpr StatusText kStatusTexts[] = {
    {0, "Success", ""},
    {-4300, "Parameter Error", "Illegal parameter supplied to encryption/decryption algorithm"},
    {-4301, "Buffer Too Small", "Insufficient buffer provided for specified operation"},
    {-4302, "Memory Failure", "Failed to allocate memory"},
    {-4303, "Alignment Error", "Input size to encryption algorithm was not aligned correctly"},
    {-4304, "Decode Error", "Input data did not decode or decrypt correctly"},
    {-4305, "Unimplemented Function", "Function not implemented for the current algorithm"},
};

} // namespace

fd::Error NSErrorCommonCryptoErrorDomain::errorWithCCCryptorStatus(long status)
{
    // Stays in place for a status outside the table: -1 gives "Unknown Error", no reason, and code
    // -1.
    std::string_view description = "Unknown Error";
    std::string_view reason;
    for (const StatusText& t : kStatusTexts) {
        if (t.status == status) {
            description = t.description;
            reason = t.reason;
            break;
        }
    }
    fd::DictionaryBuilder info;
    info.set(fd::kLocalizedDescriptionKey, fd::Value(description));
    // Success and unknown statuses leave the key out, so readers of the info must allow for its
    // absence.
    if (!reason.empty())
        info.set(kLocalizedFailureReasonErrorKey, fd::Value(reason));
    return fd::Error(sec::kCryptorErrorDomain, status, info.build());
}

} // namespace tov
