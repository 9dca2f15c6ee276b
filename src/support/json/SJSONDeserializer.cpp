// JSON data to a Value through the scanner.
#include "support/json/SJSONDeserializer.h"

#include "dispatch/Main.h"
#include "dispatch/OperationQueue.h"
#include "dispatch/Queue.h"

namespace tov {

// Feeds JSON bytes to a scanner kept between calls and returns the value it reads. The direct
// calls go through run(), which loads the data and picks the scan by the expected kind; the block
// forms go through runLater(), which queues the same run() and delivers its result on the main
// dispatch queue. A run replaces the scanner's data, while settings made on the scanner, such as
// the null object, stay.
fd::Ref<SJSONDeserializer> SJSONDeserializer::deserializer()
{
    return fd::make<SJSONDeserializer>();
}

const fd::Ref<SJSONScanner>& SJSONDeserializer::scanner()
{
    if (!scanner_)
        scanner_ = fd::make<SJSONScanner>();
    return scanner_;
}

fd::ErrorOr<fd::Value> SJSONDeserializer::deserialize(std::span<const std::uint8_t> data)
{
    return run(data, Expect::AnyValue);
}

fd::ErrorOr<fd::Value> SJSONDeserializer::deserializeAsDictionary(std::span<const std::uint8_t> data)
{
    return run(data, Expect::Dictionary);
}

fd::ErrorOr<fd::Value> SJSONDeserializer::deserializeAsArray(std::span<const std::uint8_t> data)
{
    return run(data, Expect::Array);
}

void SJSONDeserializer::deserializeAsDictionary(std::vector<std::uint8_t> data, CompletionBlock block)
{
    runLater(std::move(data), Expect::Dictionary, std::move(block));
}

void SJSONDeserializer::deserializeAsArray(std::vector<std::uint8_t> data, CompletionBlock block)
{
    runLater(std::move(data), Expect::Array, std::move(block));
}

void SJSONDeserializer::runLater(std::vector<std::uint8_t> data, Expect expect, CompletionBlock block)
{
    // Here the block runs before this method returns, unlike on the queued path, so callers must
    // cope with both orders.
    if (data.empty()) {
        if (block)
            block(fd::Value(), fd::Error(kSJSONDeserializerErrorDomain, kSJSONDeserializerErrorCodeNothingToScan));
        return;
    }
    // The operation holds a strong reference, so the object outlives a caller that drops it before
    // the scan. shared_from_this() needs the object to be owned by a Ref already.
    auto self = std::static_pointer_cast<SJSONDeserializer>(shared_from_this());
    dispatch::OperationQueue::mainQueue()->addOperation(
        [self, data = std::move(data), expect, block = std::move(block)] {
            fd::ErrorOr<fd::Value> result = self->run(data, expect);
            // The block is copied rather than moved, since captures are const inside a lambda that
            // is not marked mutable.
            dispatch::performOnMain([block, result = std::move(result)] {
                if (!block)
                    return;
                if (result)
                    block(*result, std::nullopt);
                else
                    block(fd::Value(), result.error());
            });
        });
}

fd::ErrorOr<fd::Value> SJSONDeserializer::run(std::span<const std::uint8_t> data, Expect expect)
{
    // Checked here as well because the direct calls do not pass through runLater().
    if (data.empty())
        return fd::Error(kSJSONDeserializerErrorDomain, kSJSONDeserializerErrorCodeNothingToScan);
    SJSONScanner& s = *scanner();
    // A failed load leaves the scanner without data, so its error is returned before a scan is
    // tried.
    if (auto set = s.setDataError(fd::Value::data(data)); !set)
        return set.error();
    fd::ErrorOr<fd::Value> value = expect == Expect::Dictionary ? s.scanJSONDictionary()
                                   : expect == Expect::Array    ? s.scanJSONArray()
                                                                : s.scanJSONObject();
    // Bytes after the value are left unread: a reply padded after its value still reads.
    return value;
}

} // namespace tov
