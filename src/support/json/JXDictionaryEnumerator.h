// Enumerates the keys of a decoded dictionary in iteration order.
#pragma once

#include "foundation/Value.h"

#include <cstddef>

namespace tov {

class JXDictionaryEnumerator {
public:
    // Keeps the dictionary alive; a Value that is no dictionary enumerates nothing.
    explicit JXDictionaryEnumerator(fd::Value dictionary) : collection_(std::move(dictionary)) {}

    // The next key, or nil after the last one.
    fd::Value nextObject();
    // The keys not yet given out, as an array.
    fd::Value allObjects();

private:
    fd::Value collection_;
    std::size_t nextObject_ = 0;
};

} // namespace tov
