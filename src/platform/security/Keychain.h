// Generic-password keychain items, kept as one file per item (mode 0600) in a
// private folder (mode 0700) under the configuration folder.
//
// Items are stored in clear: the folder's permissions are the protection, as
// with any file of the user. The accessibility attribute is recorded and
// answered but not enforced (there is no device lock here). Writers of several
// processes are serialised with a lock on the folder. Items are saved through
// the file saver (foundation/FileSaver.h): changed on the main thread, they are
// written in the background, and this process sees them at once.
#pragma once

#include "foundation/Error.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tov::sec {

enum class KeychainAccessibility {
    WhenUnlocked,
    AfterFirstUnlock,
    Always,
    WhenUnlockedThisDeviceOnly,
    AfterFirstUnlockThisDeviceOnly,
    AlwaysThisDeviceOnly,
};

// The phone's status codes, as error codes of kKeychainErrorDomain.
enum class KeychainStatus : long {
    Success = 0,
    IO = -36,
    DuplicateItem = -25299,
    ItemNotFound = -25300,
    Decode = -26275,
};
inline constexpr const char* kKeychainErrorDomain = "NSOSStatusErrorDomain";

// What picks items: an empty field matches any value.
struct KeychainQuery {
    std::string service;
    std::string account;
    std::string accessGroup;
};

struct KeychainItem {
    std::string service;
    std::string account;
    std::string accessGroup;
    KeychainAccessibility accessibility = KeychainAccessibility::WhenUnlocked;
    std::vector<std::uint8_t> data;
};

class Keychain {
public:
    // The user's keychain: <configuration folder>/keychain.
    Keychain();
    explicit Keychain(std::filesystem::path directory) : directory_(std::move(directory)) {}

    const std::filesystem::path& directory() const { return directory_; }

    // The first matching item (ItemNotFound when none).
    fd::ErrorOr<KeychainItem> find(const KeychainQuery& query) const;
    // DuplicateItem when an item of the same service, account and access group exists.
    fd::ErrorOr<void> add(const KeychainItem& item);
    // Replaces the data of every matching item (ItemNotFound when none).
    fd::ErrorOr<void> update(const KeychainQuery& query, std::span<const std::uint8_t> data);
    // Deletes every matching item (ItemNotFound when none).
    fd::ErrorOr<void> remove(const KeychainQuery& query);

private:
    struct Stored {
        std::filesystem::path path;
        KeychainItem item;
    };
    fd::ErrorOr<std::vector<Stored>> matching(const KeychainQuery& query) const;
    // Runs `action` on each item that matched under the folder's lock; ItemNotFound when none matches.
    template <class Action> fd::ErrorOr<void> withMatching(const KeychainQuery& query, Action action) const;
    // The item's file content.
    static std::string record(const KeychainItem& item);
    std::filesystem::path pathFor(const KeychainItem& item) const;

    std::filesystem::path directory_;
};

fd::Error keychainError(KeychainStatus status);

} // namespace tov::sec
