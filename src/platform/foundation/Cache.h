// A thread-safe memory cache of values under text keys. It empties itself on
// the application's memory warning and, when limits are set, drops the
// oldest entries first to keep within them.
//
// Not done here: discardable content and a delegate told of evictions.
#pragma once

#include "foundation/Object.h"
#include "foundation/Value.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tov::fd {

inline constexpr const char* kCacheMemoryWarningNotification = "UIApplicationDidReceiveMemoryWarningNotification";

class Cache : public Object {
public:
    Cache();
    ~Cache() override;

    std::string name() const;
    void setName(std::string name);

    // nil when the key holds nothing.
    Value objectForKey(std::string_view key) const;
    // A nil value removes the key. The cost counts against totalCostLimit.
    void setObject(const Value& value, std::string_view key, std::size_t cost = 0);
    void removeObjectForKey(std::string_view key);
    void removeAllObjects();
    std::size_t count() const;

    // 0 means no limit (the default).
    std::size_t totalCostLimit() const;
    void setTotalCostLimit(std::size_t limit);
    std::size_t countLimit() const;
    void setCountLimit(std::size_t limit);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::uint64_t observer_ = 0;
};

} // namespace tov::fd
