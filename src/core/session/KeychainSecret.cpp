// Keychain items of the program's secrets.
#include "core/session/KeychainSecret.h"

#include "security/Keychain.h"

namespace tov {

fd::ErrorOr<void> KeychainSecret::store(std::span<const std::uint8_t> bytes) const
{
    sec::Keychain keychain;
    // Any failed update, not just a missing item, goes on to the add, whose result the caller
    // gets.
    if (keychain.update({service_, account_, {}}, bytes))
        return {};
    sec::KeychainItem item;
    item.service = service_;
    item.account = account_;
    item.accessibility = sec::KeychainAccessibility::AfterFirstUnlockThisDeviceOnly;
    item.data.assign(bytes.begin(), bytes.end());
    return keychain.add(item);
}

std::optional<std::vector<std::uint8_t>> KeychainSecret::load() const
{
    auto bytes = lookUp();
    if (!bytes)
        return std::nullopt;
    // May still be empty: an item not stored passes the check above, which stops only errors.
    return std::move(*bytes);
}

namespace {

bool notFound(const fd::Error& error)
{
    // The domain is compared too, since a code has meaning only within its domain.
    return error.domain() == sec::kKeychainErrorDomain &&
           error.code() == static_cast<long>(sec::KeychainStatus::ItemNotFound);
}

} // namespace

fd::ErrorOr<std::optional<std::vector<std::uint8_t>>> KeychainSecret::lookUp() const
{
    auto item = sec::Keychain().find({service_, account_, {}});
    if (item)
        return std::optional(std::move(item->data));
    // A success holding nothing; itemHolds takes it as No, but an error as Unknown, which keeps
    // the session.
    if (notFound(item.error()))
        return std::optional<std::vector<std::uint8_t>>();
    return item.error();
}

fd::ErrorOr<void> KeychainSecret::remove() const
{
    auto removed = sec::Keychain().remove({service_, account_, {}});
    // A missing item counts as removed, so repeating a sign-out does not fail here.
    if (!removed && !notFound(removed.error()))
        return removed.error();
    return {};
}

} // namespace tov
