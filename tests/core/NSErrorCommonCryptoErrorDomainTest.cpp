// The error object of each cipher status.
#include "core/crypto/NSErrorCommonCryptoErrorDomain.h"

#include <gtest/gtest.h>

using namespace tov;

namespace {

// Each status is turned into an error whose domain, code, description and failure reason are
// compared with a table. A status outside the known set still gives an error object with its own
// code kept, but with a general description and no reason.
TEST(NSErrorCommonCryptoErrorDomain, DescribesEveryStatus)
{
    struct Case {
        long status;
        const char* description;
        const char* reason; // nullptr: no reason key
    };
    // Success and the six codes from -4300 down to -4305 have their own texts. -4306, one step
    // past that range, and the positive 12 both fall back to "Unknown Error".
    const Case cases[] = {
        {0, "Success", nullptr},
        {-4300, "Parameter Error", "Illegal parameter supplied to encryption/decryption algorithm"},
        {-4301, "Buffer Too Small", "Insufficient buffer provided for specified operation"},
        {-4302, "Memory Failure", "Failed to allocate memory"},
        {-4303, "Alignment Error", "Input size to encryption algorithm was not aligned correctly"},
        {-4304, "Decode Error", "Input data did not decode or decrypt correctly"},
        {-4305, "Unimplemented Function", "Function not implemented for the current algorithm"},
        {-4306, "Unknown Error", nullptr},
        {12, "Unknown Error", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        fd::Error e = NSErrorCommonCryptoErrorDomain::errorWithCCCryptorStatus(c.status);
        EXPECT_EQ(e.domain(), "CommonCryptoErrorDomain");
        EXPECT_EQ(e.code(), c.status);
        EXPECT_EQ(e.localizedDescription(), c.description);
        // Looking up a key that is absent yields a nil value, which is how a missing reason is
        // recognised below.
        const fd::Value& reason = e.userInfo()[kLocalizedFailureReasonErrorKey];
        if (c.reason)
            EXPECT_EQ(reason.text(), c.reason);
        else
            EXPECT_TRUE(reason.isNil());
    }
}

} // namespace
