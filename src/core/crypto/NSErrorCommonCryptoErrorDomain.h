// Error objects for cipher statuses: domain "CommonCryptoErrorDomain", the
// status as code, and an English description and failure reason.
#pragma once

#include "foundation/Error.h"

namespace tov {

// User-info key of the failure reason (the description has kLocalizedDescriptionKey).
inline constexpr const char* kLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";

class NSErrorCommonCryptoErrorDomain {
public:
    NSErrorCommonCryptoErrorDomain() = delete;

    static fd::Error errorWithCCCryptorStatus(long status);
};

} // namespace tov
