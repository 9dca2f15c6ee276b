// One library context for the whole process, with fetched algorithms cached by name.
#include "security/CryptoLibrary.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <map>
#include <mutex>
#include <string>

namespace tov::sec::detail {

namespace {

struct Library {
    OSSL_LIB_CTX* context = nullptr;
    std::mutex mutex;
    std::map<std::string, EVP_CIPHER*, std::less<>> ciphers;
    std::map<std::string, EVP_MD*, std::less<>> digests;

    Library()
    {
        context = OSSL_LIB_CTX_new();
        if (!context)
            return;
        OSSL_PROVIDER_load(context, "default");
        OSSL_PROVIDER_load(context, "legacy");
    }
};

// Never freed: fetched algorithms may be in use by threads still running at exit,
// and OpenSSL tears its own state down at exit.
Library& library()
{
    static Library lib;
    return lib;
}

template <class T, class Fetch>
T* fetchCached(std::map<std::string, T*, std::less<>>& cache, const char* name, Fetch fetch)
{
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    if (auto it = cache.find(name); it != cache.end())
        return it->second;
    T* algorithm = lib.context ? fetch(lib.context, name, nullptr) : nullptr;
    cache.emplace(name, algorithm);
    return algorithm;
}

} // namespace

OSSL_LIB_CTX* cryptoLibrary()
{
    return library().context;
}

const EVP_CIPHER* cipherNamed(const char* name)
{
    return fetchCached(library().ciphers, name, EVP_CIPHER_fetch);
}

const EVP_MD* digestNamed(const char* name)
{
    return fetchCached(library().digests, name, EVP_MD_fetch);
}

} // namespace tov::sec::detail
