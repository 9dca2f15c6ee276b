// The OpenSSL library context of this layer: the default and legacy providers,
// kept apart from the process-wide context that TLS code uses.
#pragma once

#include <openssl/types.h>

namespace tov::sec::detail {

// Loaded once; the legacy provider may be missing, in which case the old
// ciphers fail to fetch and report themselves unimplemented.
OSSL_LIB_CTX* cryptoLibrary();

// A cipher by its OpenSSL name from that context, fetched once and kept; null when unavailable.
const EVP_CIPHER* cipherNamed(const char* name);
// A digest by its OpenSSL name, likewise.
const EVP_MD* digestNamed(const char* name);

} // namespace tov::sec::detail
