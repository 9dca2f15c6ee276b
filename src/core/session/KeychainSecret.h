// One secret of the program kept as an item of the user's keychain (a file
// of mode 0600), so that it stays out of the defaults file.
#pragma once

#include "foundation/Error.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tov {

class KeychainSecret {
public:
    KeychainSecret(std::string service, std::string account)
        : service_(std::move(service)), account_(std::move(account))
    {
    }

    // Replaces the stored bytes, or adds the item.
    fd::ErrorOr<void> store(std::span<const std::uint8_t> bytes) const;
    // Nothing when no item is stored or it cannot be read.
    std::optional<std::vector<std::uint8_t>> load() const;
    // The same, but an error when the item cannot be read: only "nothing" says it is not stored.
    fd::ErrorOr<std::optional<std::vector<std::uint8_t>>> lookUp() const;
    // Nothing stored is fine: an error only when an item may be left.
    fd::ErrorOr<void> remove() const;

private:
    std::string service_;
    std::string account_;
};

} // namespace tov
