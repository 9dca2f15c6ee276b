// JSON responses, decoded by the support JSON library.
#include "http/operation/OpJSONRequestOperation.h"

#include "dispatch/Queue.h"
#include "support/json/JXDeserializing.h"
#include "support/json/JXSerializing.h"

namespace tov {

namespace opjson_detail {

// Turns an HTTP response body into a JSON value and gives it to typed callbacks. The base class
// reaches the decoder and the work queue through the parse and processingQueue overrides, while
// the factory adapts the caller's blocks to the base's form. The accepted types are registered on
// first use, by the constructor or either static query, because settings are looked up by class
// name.
void declareOnce()
{
    static const bool declared = [] {
        OpHTTPRequestOperation::declareClass(OpJSONRequestOperation::kClassName, OpHTTPRequestOperation::kClassName,
                                             std::nullopt,
                                             OpContentTypeSet{"application/json", "text/json", "text/javascript"});
        return true;
    }();
    (void)declared;
}

} // namespace opjson_detail

fd::ErrorOr<fd::Value> jsonObjectFromData(std::span<const std::uint8_t> data)
{
    return objectFromJSONData(data);
}

fd::ErrorOr<std::vector<std::uint8_t>> jsonDataFromObject(const fd::Value& object)
{
    return JSONData(object);
}

OpJSONRequestOperation::OpJSONRequestOperation(net::URLRequest request) : OpValueRequestOperation(std::move(request))
{
    opjson_detail::declareOnce();
}

fd::Ref<OpJSONRequestOperation> OpJSONRequestOperation::JSONRequestOperationWithRequest(net::URLRequest request,
                                                                                       Success success, Failure failure)
{
    auto op = std::make_shared<OpJSONRequestOperation>(std::move(request));
    op->setCompletionBlockWithSuccess(
        [success](OpHTTPRequestOperation& o, const fd::Value& json) {
            if (success)
                success(o.request(), o.response(), json);
        },
        [failure](OpHTTPRequestOperation& o, const fd::Error& error) {
            // The failure block also receives the parsed value, so a caller can look at a JSON
            // body that came with an error. The cast holds because this block is installed only on
            // the OpJSONRequestOperation created above.
            if (failure)
                failure(o.request(), o.response(), error, static_cast<OpJSONRequestOperation&>(o).responseJSON());
        });
    return op;
}

bool OpJSONRequestOperation::canProcessRequest(const net::URLRequest& request)
{
    opjson_detail::declareOnce();
    return OpHTTPRequestOperation::canProcessRequest(kClassName, request, {"json"});
}

OpContentTypeSet OpJSONRequestOperation::acceptableContentTypes()
{
    opjson_detail::declareOnce();
    // No restriction would be returned as an empty set.
    return OpHTTPRequestOperation::acceptableContentTypes(kClassName).value_or(OpContentTypeSet{});
}

fd::ErrorOr<fd::Value> OpJSONRequestOperation::parse(std::span<const std::uint8_t> body) const
{
    return jsonObjectFromData(body);
}

const fd::Ref<dispatch::Queue>& OpJSONRequestOperation::processingQueue() const
{
    // All JSON operations share this serial queue, and being static it outlives the returned
    // reference's use by any one operation.
    static const fd::Ref<dispatch::Queue> queue =
        dispatch::Queue::serial("com.ferrowind.networking.json-request.processing");
    return queue;
}

} // namespace tov
