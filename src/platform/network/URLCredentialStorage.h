// Credentials by protection space (server or proxy: host, port, protocol or
// proxy type, realm, authentication method), each space with an optional
// default. Session credentials live as long as the process; permanent ones
// are also kept in one file of mode 0600 and read back by the next process.
//
// The file holds user names and passwords as they are: like the keychain
// files, it is protected by its mode and its folder only.
#pragma once

#include "foundation/Error.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tov::net {

inline constexpr const char* kAuthenticationMethodDefault = "NSURLAuthenticationMethodDefault";
inline constexpr const char* kProtectionSpaceHTTPProxy = "HTTP";

struct URLProtectionSpace {
    std::string host;
    int port = 0;
    // "http", "https", ...; empty for a proxy.
    std::string protocol;
    std::string realm;
    std::string authenticationMethod = kAuthenticationMethodDefault;
    // A proxy's type (kProtectionSpaceHTTPProxy); empty for a server.
    std::string proxyType;

    bool isProxy() const { return !proxyType.empty(); }
    bool operator==(const URLProtectionSpace&) const = default;
};

enum class URLCredentialPersistence { None, ForSession, Permanent };

struct URLCredential {
    std::string user;
    std::string password;
    URLCredentialPersistence persistence = URLCredentialPersistence::ForSession;

    // Same user in the same space: one replaces the other.
    bool operator==(const URLCredential& other) const { return user == other.user && password == other.password; }
};

class URLCredentialStorage {
public:
    // The process's store, its file "URLCredentials.plist" in the configuration folder.
    static URLCredentialStorage& sharedCredentialStorage();

    explicit URLCredentialStorage(std::filesystem::path file);
    URLCredentialStorage(const URLCredentialStorage&) = delete;
    URLCredentialStorage& operator=(const URLCredentialStorage&) = delete;

    // Stores the credential (replacing the same user's); one with persistence None is not stored.
    void setCredential(const URLCredential& credential, const URLProtectionSpace& space);
    void removeCredential(const URLCredential& credential, const URLProtectionSpace& space);
    std::vector<URLCredential> credentialsForProtectionSpace(const URLProtectionSpace& space);
    // Stores the credential and makes it the space's default.
    void setDefaultCredential(const URLCredential& credential, const URLProtectionSpace& space);
    std::optional<URLCredential> defaultCredentialForProtectionSpace(const URLProtectionSpace& space);
    std::vector<URLProtectionSpace> protectionSpaces();

    // Why the file could not be written last time; nothing after a success.
    std::optional<fd::Error> lastSaveError();

private:
    struct Entry {
        URLProtectionSpace space;
        URLCredential credential;
        bool isDefault = false;
    };

    void loadLocked();
    void saveLocked();

    std::mutex mutex_;
    std::filesystem::path file_;
    bool loaded_ = false;
    std::vector<Entry> entries_;
    std::optional<fd::Error> saveError_;
};

} // namespace tov::net
