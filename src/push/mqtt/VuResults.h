// How every result of the push client reaches its caller: result blocks get
// a VuError that is never null (code 0 on success, the message id in its user
// info when there is one), and notifications are posted on the default centre.
//
// VuRunOnMainQueue without the async flag runs the block at once when the
// caller already is on the main thread (the client relies on that: its
// client thread waits while the main thread posts).
#pragma once

#include "foundation/Object.h"
#include "foundation/Value.h"
#include "push/mqtt/VuError.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tov {

using VuSuccBlock = std::function<void(bool succ, const fd::Ref<VuError>& error)>;
// A string result (Text) or nil.
using VuObjectBlock = std::function<void(const fd::Value& object, const fd::Ref<VuError>& error)>;
// A list result (Array) or nil.
using VuArrayBlock = VuObjectBlock;
using VuListBlock = std::function<void(const fd::Value& array, std::uint32_t count, const fd::Ref<VuError>& error)>;

enum class VuAsync { No, Yes };

void VuRunOnMainQueue(VuAsync async, std::function<void()> block);
void VuPostNotification(std::string_view name, const fd::Value& object);
void VuPostNotificationName(std::string_view name);

// The error every block receives.
fd::Ref<VuError> VuMakeError(long code, std::optional<std::string> desc, std::uint64_t msgId);

void VuCallSuccBlock(const VuSuccBlock& block, long code, std::optional<std::string> desc, std::uint64_t msgId);
void VuCallObjectBlock(const VuObjectBlock& block, const fd::Value& object, long code,
                       std::optional<std::string> desc, std::uint64_t msgId);
void VuCallArrayBlock(const VuArrayBlock& block, const fd::Value& array, long code, std::optional<std::string> desc,
                      std::uint64_t msgId);
void VuCallListBlock(const VuListBlock& block, const fd::Value& array, std::uint32_t count, long code,
                     std::optional<std::string> desc, std::uint64_t msgId);

// The same calls queued on the main queue.
void VuAsyncSuccBlock(const VuSuccBlock& block, long code, std::optional<std::string> desc, std::uint64_t msgId);
void VuAsyncObjectBlock(const VuObjectBlock& block, const fd::Value& object, long code,
                        std::optional<std::string> desc, std::uint64_t msgId);
void VuAsyncArrayBlock(const VuArrayBlock& block, const fd::Value& array, long code,
                       std::optional<std::string> desc, std::uint64_t msgId);
void VuAsyncListBlock(const VuListBlock& block, const fd::Value& array, std::uint32_t count, long code,
                      std::optional<std::string> desc, std::uint64_t msgId);

// Two lower-case hex digits per byte.
std::string VuHexStringFromData(std::span<const std::uint8_t> data);

} // namespace tov
