// The shared half of the operations whose body parses into a value (JSON,
// property lists): the body parsed once, lazily, after the operation has
// finished; the parse error ahead of the HTTP error; and a completion that
// parses on the class's serial processing queue before it calls back.
#pragma once

#include "foundation/Value.h"
#include "http/operation/OpHTTPRequestOperation.h"

namespace tov {

class OpValueRequestOperation : public OpHTTPRequestOperation {
public:
    using ValueSuccess = std::function<void(OpHTTPRequestOperation&, const fd::Value&)>;

    using OpHTTPRequestOperation::OpHTTPRequestOperation;

    // The parse error once recorded, else the HTTP or connection error.
    std::optional<fd::Error> error() const override;
    // Either block may be empty; neither runs for a cancelled operation.
    void setCompletionBlockWithSuccess(ValueSuccess success, Failure failure);
    void setCompletionBlockWithResponseObject(ObjectSuccess success, Failure failure) override
    {
        setCompletionBlockWithSuccess(ValueSuccess(std::move(success)), std::move(failure));
    }

protected:
    // nil before the operation finishes, for an empty body, or after an error.
    fd::Value parsedValue() const;
    virtual fd::ErrorOr<fd::Value> parse(std::span<const std::uint8_t> body) const = 0;
    virtual const fd::Ref<dispatch::Queue>& processingQueue() const = 0;

private:
    mutable bool parsed_ = false;
    mutable fd::Value value_;
    mutable std::optional<fd::Error> parseError_;
};

} // namespace tov
