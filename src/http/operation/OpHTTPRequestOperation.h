// The HTTP operation: acceptable status codes and content types per class
// (kept in an explicit registry, so a subclass's additions never reach its
// parent or siblings), the HTTP error, resumable downloads with "Range" and
// "If-Range", a response file, and success and failure blocks with their
// callback queues.
#pragma once

#include "foundation/Value.h"
#include "http/operation/OpURLConnectionOperation.h"

#include <atomic>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

namespace tov::dispatch {
class Queue;
}

namespace tov {

using OpStatusCodeSet = std::set<long>;
using OpContentTypeSet = std::set<std::string, std::less<>>;

// The media types an "Accept" (or similar) value names, parameters dropped;
// nullopt for no value.
std::optional<OpContentTypeSet> contentTypeSetFromHeaderValue(const std::optional<std::string>& value);

// A 206's "Content-Range" ("bytes FIRST-LAST/COMPLETE"): the first byte
// (negative counts as 0) and the complete length (-1 for "*" or 0); nullopt
// unless the value starts with "bytes" and splits at blanks, hyphens and
// slashes into exactly four fields.
struct OpContentRange {
    std::int64_t first = 0;
    std::int64_t total = -1;
};
std::optional<OpContentRange> contentRangeFromHeaderValue(std::string_view value);

class OpHTTPRequestOperation : public OpURLConnectionOperation {
public:
    static constexpr std::string_view kClassName = "OpHTTPRequestOperation";

    using Success = std::function<void(OpHTTPRequestOperation&, std::shared_ptr<const std::vector<std::uint8_t>>)>;
    using Failure = std::function<void(OpHTTPRequestOperation&, const fd::Error&)>;
    // The response as the class presents it: the body as data here, a parsed
    // value, an image or a parser (as object values) in the typed classes.
    using ObjectSuccess = std::function<void(OpHTTPRequestOperation&, const fd::Value&)>;

    explicit OpHTTPRequestOperation(net::URLRequest request);

    // ---- Class settings, by class name --------------------------------------
    // A class declares its parent and its own settings once; nullopt means
    // the parent's (for the root: 200-299 and any type).
    static void declareClass(std::string_view name, std::string_view parent,
                             std::optional<OpStatusCodeSet> statusCodes = std::nullopt,
                             std::optional<OpContentTypeSet> contentTypes = std::nullopt);
    // nullopt means no restriction.
    static std::optional<OpStatusCodeSet> acceptableStatusCodes(std::string_view className = kClassName);
    static std::optional<OpContentTypeSet> acceptableContentTypes(std::string_view className = kClassName);
    // Stores on that class the union of its current setting and the values.
    static void addAcceptableStatusCodes(std::string_view className, const OpStatusCodeSet& codes);
    static void addAcceptableContentTypes(std::string_view className, const OpContentTypeSet& types);
    // The root class takes every request; a subclass one whose "Accept" names
    // one of its types.
    static bool canProcessRequest(std::string_view className, const net::URLRequest& request);
    // A typed class: its path extensions (exact case) first, then its types.
    static bool canProcessRequest(std::string_view className, const net::URLRequest& request,
                                  std::initializer_list<std::string_view> pathExtensions);

    // The registry name of this object's class.
    virtual std::string_view settingsClassName() const { return kClassName; }

    bool hasAcceptableStatusCode() const;
    bool hasAcceptableContentType() const;
    // The HTTP error when there is one (made once), else the connection's.
    std::optional<fd::Error> error() const override;
    void pause() override;

    // Either block may be empty; neither runs for a cancelled operation.
    void setCompletionBlockWithSuccess(Success success, Failure failure);
    // The same with the class's response object, for callers that take any class.
    virtual void setCompletionBlockWithResponseObject(ObjectSuccess success, Failure failure);
    // A typed success block (operation, object reference) that hands its object on as a value.
    template <class TypedSuccess> static TypedSuccess objectSuccessAs(ObjectSuccess success)
    {
        if (!success)
            return {};
        return [success = std::move(success)](OpHTTPRequestOperation& op, const auto& object) {
            success(op, object ? fd::Value(object) : fd::Value());
        };
    }
    fd::Ref<dispatch::Queue> successCallbackQueue() const;
    void setSuccessCallbackQueue(fd::Ref<dispatch::Queue> queue);
    fd::Ref<dispatch::Queue> failureCallbackQueue() const;
    void setFailureCallbackQueue(fd::Ref<dispatch::Queue> queue);

    std::string responseFilePath() const;
    // Only before the operation starts: the response goes to the file
    // (replaced), or back to memory for an empty path.
    void setResponseFilePath(std::string path);

    std::int64_t totalContentLength() const { return totalContentLength_; }
    std::int64_t offsetContentLength() const { return offsetContentLength_; }

    void didReceiveResponse(net::URLConnection&, const fd::Ref<net::HTTPURLResponse>&) override;

    // The callback queues, the main queue standing in for none.
    fd::Ref<dispatch::Queue> successQueueOrMain() const;
    // Sends the failure block (when given) to the failure queue.
    void sendFailure(const Failure& failure, const fd::Error& error);

private:
    std::int64_t bytesKept() const;

    mutable std::optional<fd::Error> httpError_;
    std::string responseFilePath_;
    fd::Ref<dispatch::Queue> successCallbackQueue_;
    fd::Ref<dispatch::Queue> failureCallbackQueue_;
    std::atomic<std::int64_t> totalContentLength_{0};
    std::atomic<std::int64_t> offsetContentLength_{0};
};

} // namespace tov
