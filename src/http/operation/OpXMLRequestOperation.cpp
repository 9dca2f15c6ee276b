// XML responses handed over as event parsers.
#include "http/operation/OpXMLRequestOperation.h"

#include "dispatch/Queue.h"

namespace tov {

namespace opxml_detail {

// Registers the class's content types through a function-local static, so the declaration runs
// once even when several threads arrive together. The constructor and both static queries call it,
// since any of them may be the first use of the class.
void declareOnce()
{
    static const bool declared = [] {
        OpHTTPRequestOperation::declareClass(OpXMLRequestOperation::kClassName, OpHTTPRequestOperation::kClassName,
                                             std::nullopt, OpContentTypeSet{"application/xml", "text/xml"});
        return true;
    }();
    (void)declared;
}

const fd::Ref<dispatch::Queue>& processingQueue()
{
    // One serial queue serves the completions of all XML operations, so their blocks run one at a
    // time, in the order they were added.
    static const fd::Ref<dispatch::Queue> queue =
        dispatch::Queue::serial("com.ferrowind.networking.xml-request.processing");
    return queue;
}

} // namespace opxml_detail

OpXMLRequestOperation::OpXMLRequestOperation(net::URLRequest request) : OpHTTPRequestOperation(std::move(request))
{
    opxml_detail::declareOnce();
}

// Wraps the caller's blocks so that they receive the request, response and parser instead of the
// operation. Empty blocks are checked inside the wrappers, which are therefore set in every case.
fd::Ref<OpXMLRequestOperation>
OpXMLRequestOperation::XMLParserRequestOperationWithRequest(net::URLRequest request, Success success, Failure failure)
{
    auto op = std::make_shared<OpXMLRequestOperation>(std::move(request));
    op->setCompletionBlockWithSuccess(
        [success](OpHTTPRequestOperation& o, const fd::Ref<fd::XMLParser>& parser) {
            if (success)
                success(o.request(), o.response(), parser);
        },
        [failure](OpHTTPRequestOperation& o, const fd::Error& error) {
            // The cast holds because this block is set only on the operation made above. The
            // parser can be present even on failure, as it depends on a finished operation with a
            // body and not on the absence of an error.
            if (failure)
                failure(o.request(), o.response(), error, static_cast<OpXMLRequestOperation&>(o).responseXMLParser());
        });
    return op;
}

bool OpXMLRequestOperation::canProcessRequest(const net::URLRequest& request)
{
    opxml_detail::declareOnce();
    return OpHTTPRequestOperation::canProcessRequest(kClassName, request, {"xml"});
}

OpContentTypeSet OpXMLRequestOperation::acceptableContentTypes()
{
    opxml_detail::declareOnce();
    return OpHTTPRequestOperation::acceptableContentTypes(kClassName).value_or(OpContentTypeSet{});
}

// Makes the parser on the first call after the finish and hands the same one to later callers, so
// a delegate set through one caller applies for all of them. An empty body leaves it null.
fd::Ref<fd::XMLParser> OpXMLRequestOperation::responseXMLParser() const
{
    std::lock_guard lock(lock_);
    if (parser_ || !isFinished())
        return parser_;
    auto data = responseData();
    if (data && !data->empty())
        parser_ = std::make_shared<fd::XMLParser>(std::span<const std::uint8_t>(*data));
    return parser_;
}

void OpXMLRequestOperation::cancel()
{
    OpHTTPRequestOperation::cancel();
    // Detaches the delegate so that a parser already handed out sends it no further events. Before
    // the operation has finished there is no parser and nothing to detach.
    if (auto parser = responseXMLParser())
        parser->setDelegate(nullptr);
}

void OpXMLRequestOperation::setCompletionBlockWithResponseObject(ObjectSuccess success,
                                                                 OpHTTPRequestOperation::Failure failure)
{
    setCompletionBlockWithSuccess(objectSuccessAs<ParserSuccess>(std::move(success)), std::move(failure));
}

void OpXMLRequestOperation::setCompletionBlockWithSuccess(ParserSuccess success,
                                                          OpHTTPRequestOperation::Failure failure)
{
    std::weak_ptr<fd::Object> weak = weak_from_this();
    setCompletionBlock([weak, success = std::move(success), failure = std::move(failure)] {
        auto self = std::static_pointer_cast<OpXMLRequestOperation>(weak.lock());
        if (!self || self->isCancelled())
            return;
        opxml_detail::processingQueue()->async([self, success, failure] {
            // Nothing is parsed here: the success block gets a parser that the caller still has to
            // run. Malformed XML therefore does not reach the failure block, which reports only
            // the operation's own error.
            auto parser = self->responseXMLParser();
            if (auto error = self->error()) {
                self->sendFailure(failure, *error);
                return;
            }
            if (success)
                self->successQueueOrMain()->async([self, success, parser] { success(*self, parser); });
        });
    });
}

} // namespace tov
