// Generic-password keychain items, kept as one file per item (mode 0600) in a
// private folder (mode 0700) under the configuration folder.
//
// Items are stored in clear: the folder's permissions are the protection, as
// with any file of the user. The accessibility attribute is recorded and
// answered but not enforced (there is no device lock here). Writers of several
// processes are serialised with a lock on the folder. Items are saved through
// the file saver (foundation/FileSaver.h): changed on the main thread, they are
// written in the background, and this process sees them at once.
//
// An item's file is named by its service, account and access group, so a
// query of exactly those knows the file of "its own" item even when the file
// cannot be read or parsed. Such a file damages only its own item: other
// queries pass it by, while its own answers IO or Decode rather than "not
// found" (which is a definite answer: callers act on it), add overwrites a
// damaged one and remove deletes it; so too a place that holds no item
// anyone could read (a folder there, a file of no read permission), unlike
// a read that fails for the moment (out of descriptors or memory), which
// they answer IO. What holds the place of the folder's lock file and is no
// file (a folder) is replaced by one where the folder is writable, as an
// item's place is. A folder that is there but whose lock cannot be opened or
// whose listing fails, and a file in the folder's place, answer IO.
#pragma once

#include "foundation/Error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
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

    // The first matching item (ItemNotFound when none, Decode when only the
    // query's own item matches and it is damaged).
    fd::ErrorOr<KeychainItem> find(const KeychainQuery& query) const;
    // DuplicateItem when an item of the same service, account and access
    // group exists; a damaged file in its place, or one that holds no item
    // anyone could read, is replaced.
    fd::ErrorOr<void> add(const KeychainItem& item);
    // Replaces the data of every matching item (ItemNotFound when none,
    // Decode when only the query's own item matches and it is damaged, IO
    // when the query's own item cannot be read: add replaces those).
    fd::ErrorOr<void> update(const KeychainQuery& query, std::span<const std::uint8_t> data);
    // Deletes every matching item, the query's own one also when damaged or
    // unreadable for good (ItemNotFound when none).
    fd::ErrorOr<void> remove(const KeychainQuery& query);

private:
    struct Stored {
        std::filesystem::path path;
        KeychainItem item;
    };
    // What a query finds under the folder's lock: the items that match, and
    // the query's own item's file when it is there but no item, or holds no
    // item anyone could read.
    struct Found {
        std::vector<Stored> items;
        std::optional<std::filesystem::path> damaged;
        std::optional<std::filesystem::path> unreadable;
    };
    fd::ErrorOr<Found> lookUp(const KeychainQuery& query) const;
    fd::ErrorOr<Found> matching(const KeychainQuery& query) const;
    // Deletes what holds an item's place: a file, or a folder and what is in it.
    fd::ErrorOr<void> clearPlace(const std::filesystem::path& path);
    // The item's file content.
    static std::string record(const KeychainItem& item);
    // The file of the item of exactly the query's service, account and access group.
    std::filesystem::path pathFor(const KeychainQuery& identity) const;

    std::filesystem::path directory_;
};

fd::Error keychainError(KeychainStatus status);
// The same, carrying the failure that caused it (a read-only disk, say).
fd::Error keychainError(KeychainStatus status, const fd::Error& cause);

} // namespace tov::sec
