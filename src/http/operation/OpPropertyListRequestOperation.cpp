// Property-list responses in the XML form.
#include "http/operation/OpPropertyListRequestOperation.h"

#include "dispatch/Queue.h"
#include "foundation/PropertyList.h"

namespace tov {

namespace opplist_detail {

// Specialises the value operation for property lists by registering the class's content type,
// supplying the parser and naming the queue it works on. Registration must come before the class
// settings are read, so the constructor and both static queries run declareOnce() first. A parse
// picks the XML or binary reader from the body itself and records which one succeeded.
void declareOnce()
{
    // A function-local static is initialised exactly once even when several threads arrive
    // together, so the class is declared a single time.
    static const bool declared = [] {
        OpHTTPRequestOperation::declareClass(OpPropertyListRequestOperation::kClassName,
                                             OpHTTPRequestOperation::kClassName, std::nullopt,
                                             OpContentTypeSet{"application/x-plist"});
        return true;
    }();
    (void)declared;
}

} // namespace opplist_detail

OpPropertyListRequestOperation::OpPropertyListRequestOperation(net::URLRequest request)
    : OpValueRequestOperation(std::move(request))
{
    opplist_detail::declareOnce();
}

fd::Ref<OpPropertyListRequestOperation> OpPropertyListRequestOperation::propertyListRequestOperationWithRequest(
    net::URLRequest request, Success success, Failure failure)
{
    auto op = std::make_shared<OpPropertyListRequestOperation>(std::move(request));
    // The blocks receive the operation as an argument instead of capturing op. A captured op would
    // be stored inside itself and never be freed.
    op->setCompletionBlockWithSuccess(
        [success](OpHTTPRequestOperation& o, const fd::Value& list) {
            if (success)
                success(o.request(), o.response(), list);
        },
        [failure](OpHTTPRequestOperation& o, const fd::Error& error) {
            // The cast is valid because these blocks are set on an object created just above with
            // this exact type. The failure block also gets whatever value was parsed, since an
            // error does not rule one out.
            if (failure)
                failure(o.request(), o.response(), error,
                        static_cast<OpPropertyListRequestOperation&>(o).responsePropertyList());
        });
    return op;
}

bool OpPropertyListRequestOperation::canProcessRequest(const net::URLRequest& request)
{
    // This may be called before any instance exists, so the constructor cannot be relied on for
    // the declaration.
    opplist_detail::declareOnce();
    return OpHTTPRequestOperation::canProcessRequest(kClassName, request, {"plist"});
}

OpContentTypeSet OpPropertyListRequestOperation::acceptableContentTypes()
{
    opplist_detail::declareOnce();
    return OpHTTPRequestOperation::acceptableContentTypes(kClassName).value_or(OpContentTypeSet{});
}

fd::ErrorOr<fd::Value> OpPropertyListRequestOperation::parse(std::span<const std::uint8_t> body) const
{
    std::string_view bytes(reinterpret_cast<const char*>(body.data()), body.size());
    // The choice rests on the bytes, not on the response's content type.
    const bool binary = fd::PropertyList::isBinary(bytes);
    auto result = binary ? fd::PropertyList::parseBinary(bytes) : fd::PropertyList::parse(bytes);
    // Only a successful parse sets the format, so after a failed first parse it is still 0. The
    // field is mutable because parse() is const.
    if (result)
        format_ = binary ? kPropertyListBinaryFormat : kPropertyListXMLFormat;
    return result;
}

const fd::Ref<dispatch::Queue>& OpPropertyListRequestOperation::processingQueue() const
{
    // One serial queue serves all operations of this class, so work placed on it runs one at a
    // time. Being static, it keeps the returned reference valid.
    static const fd::Ref<dispatch::Queue> queue =
        dispatch::Queue::serial("com.ferrowind.networking.property-list-request.processing");
    return queue;
}

} // namespace tov
