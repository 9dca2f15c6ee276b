// Extra trusted authorities, kept as parsed certificates and added to each TLS context.
#include "network/TrustStore.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace tov::net {

namespace {

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The mutex guards the list; the flag is atomic so that hasAddedCertificates() can read it without
// locking.
struct Authorities {
    std::mutex mutex;
    std::vector<std::unique_ptr<X509, X509Free>> certificates;
    std::atomic<bool> any{false};
};

Authorities& authorities()
{
    static Authorities shared;
    return shared;
}

} // namespace

fd::ErrorOr<void> TrustStore::addCertificates(const std::filesystem::path& pemFile)
{
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(pemFile.c_str(), "rb"));
    if (!file)
        return fd::Error::withDescription("tov.network.trust", 1, "cannot read " + pemFile.string());
    // Collected locally first, so the file is read outside the lock and one that yields nothing
    // leaves the shared list untouched.
    std::vector<std::unique_ptr<X509, X509Free>> read;
    // Each call reads on from where the last stopped; null, at the end of the file or on a failed
    // parse, ends the loop.
    while (X509* cert = PEM_read_X509(file.get(), nullptr, nullptr, nullptr))
        read.emplace_back(cert);
    if (read.empty())
        return fd::Error::withDescription("tov.network.trust", 2, "no certificate in " + pemFile.string());
    Authorities& a = authorities();
    std::lock_guard lock(a.mutex);
    for (auto& cert : read)
        a.certificates.push_back(std::move(cert));
    // Set after the certificates are in the list, so whoever sees true finds them there.
    a.any = true;
    return {};
}

bool TrustStore::hasAddedCertificates()
{
    return authorities().any;
}

void TrustStore::applyTo(ssl_ctx_st* context)
{
    // Borrowed from the context, so it is not freed here.
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    if (!store)
        return;
    Authorities& a = authorities();
    std::lock_guard lock(a.mutex);
    // The store takes its own reference, so one parsed certificate can serve many contexts.
    for (const auto& cert : a.certificates)
        X509_STORE_add_cert(store, cert.get()); // "already in store" is fine
}

} // namespace tov::net
