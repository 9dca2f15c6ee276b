// Certificate authorities trusted beyond the system's, for the whole process
// (a test trusts its own authority this way). Checking is never switched off.
#pragma once

#include "foundation/Error.h"

#include <filesystem>

struct ssl_ctx_st;

namespace tov::net {

class TrustStore {
public:
    // Adds every certificate of a PEM file; an error when the file cannot be
    // read or holds no certificate.
    static fd::ErrorOr<void> addCertificates(const std::filesystem::path& pemFile);
    static bool hasAddedCertificates();
    // Puts the added certificates into a TLS context's store (network thread).
    static void applyTo(ssl_ctx_st* context);
};

} // namespace tov::net
