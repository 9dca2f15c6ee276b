// Lazy parsing and the processing-queue completion of the value operations.
#include "http/operation/OpValueRequestOperation.h"

#include "dispatch/Queue.h"

namespace tov {

// Parses the body at most once, on the first call made after the operation has finished with a
// non-empty body. A call before that returns the empty value without setting parsed_, so a later
// call can still parse.
fd::Value OpValueRequestOperation::parsedValue() const
{
    std::lock_guard lock(lock_);
    if (parsed_ || !isFinished())
        return value_;
    auto data = responseData();
    if (!data || data->empty())
        return value_;
    // Set ahead of the parse so that a malformed body is not parsed again: later calls return the
    // empty value and parseError_ keeps the reason.
    parsed_ = true;
    auto result = parse(*data);
    if (result)
        value_ = std::move(result.value());
    else
        parseError_ = result.error();
    return value_;
}

std::optional<fd::Error> OpValueRequestOperation::error() const
{
    {
        std::lock_guard lock(lock_);
        if (parseError_)
            return parseError_;
    }
    return OpHTTPRequestOperation::error();
}

void OpValueRequestOperation::setCompletionBlockWithSuccess(ValueSuccess success, Failure failure)
{
    // Held weakly because the operation keeps this block; a strong reference would make the
    // operation own itself.
    std::weak_ptr<fd::Object> weak = weak_from_this();
    setCompletionBlock([weak, success = std::move(success), failure = std::move(failure)] {
        auto self = std::static_pointer_cast<OpValueRequestOperation>(weak.lock());
        if (!self || self->isCancelled())
            return;
        auto fail = [self, failure](const fd::Error& error) { self->sendFailure(failure, error); };
        // A failed request is never parsed.
        if (auto error = self->error()) {
            fail(*error);
            return;
        }
        self->processingQueue()->async([self, success, fail] {
            fd::Value value = self->parsedValue();
            // Asked a second time because parsedValue() may just have recorded a parse error: a
            // successful request with a malformed body passes the first check and fails here.
            if (auto error = self->error()) {
                fail(*error);
                return;
            }
            if (success)
                self->successQueueOrMain()->async([self, success, value] { success(*self, value); });
        });
    });
}

} // namespace tov
