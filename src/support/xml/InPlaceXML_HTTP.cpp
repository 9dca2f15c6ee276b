// Requests of the in-place XML reader and its URL constructor.
#include "support/xml/InPlaceXML_HTTP.h"

#include "dispatch/Queue.h"
#include "foundation/StringEncoding.h"
#include "foundation/Text.h"
#include "http/stream/StreamHTTPRequest.h"
#include "support/xml/InPlaceXML.h"

namespace tov {

// Builds GET and form POST requests, runs them on a background queue, and feeds a downloaded body
// to the in-place XML reader. The URL constructor joins these parts: it makes a parser, fetches
// the URL and decodes the bytes before the caller hears anything. Each run ends in at most one of
// the two caller blocks, called on the queue and not on the thread that asked.
fd::Ref<StreamHTTPRequest> InPlaceXML_HTTP::getRequestWithURL(std::string_view url)
{
    auto request = StreamHTTPRequest::requestWithURL(url);
    request->setRequestMethod("GET");
    return request;
}

fd::Ref<StreamHTTPRequest> InPlaceXML_HTTP::postRequestWithURL(std::string_view url, const Parameters& parameters)
{
    std::string body;
    for (const auto& [name, value] : parameters) {
        // Each pair adds at least its "=", so an empty body means the first pair. For example (a,
        // 1) and (b, empty) give "a=1&b=".
        if (!body.empty())
            body += '&';
        body += fd::text::percentEscape(name, fd::text::kUrlFormAllowed) + "=" +
                fd::text::percentEscape(value, fd::text::kUrlFormAllowed);
    }
    std::string ascii = fd::bytesFromString(body, fd::kASCIIStringEncoding, fd::LossyConversion::Allow).value_or(body);
    auto request = StreamHTTPRequest::requestWithURL(url);
    request->setRequestMethod("POST");
    request->addRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    // The length is taken from the converted bytes that are sent, not from body, so header and
    // body agree.
    request->addRequestHeader("Content-Length", std::to_string(ascii.size()));
    request->setPostBody(StreamHTTPRequest::Data(ascii.begin(), ascii.end()));
    return request;
}

void InPlaceXML_HTTP::asyncRequest(const fd::Ref<StreamHTTPRequest>& request, Success success, Failure failure)
{
    dispatch::Queue::global()->async([request, success = std::move(success), failure = std::move(failure)] {
        request->startSynchronous();
        auto data = request->responseData();
        Bytes bytes = data ? std::move(*data) : Bytes();
        // The error is tested first, so a failed request still hands over the bytes that arrived.
        // Moving out of data leaves the optional engaged, so the test for a missing body below
        // still holds.
        if (auto error = request->error()) {
            if (failure)
                failure(bytes, *error);
            return;
        }
        if (!data) {
            if (failure)
                failure(bytes, fd::Error::withDescription(kStreamHTTPRequestErrorDomain, kStreamCompressionError,
                                                          "The response body could not be inflated"));
            return;
        }
        if (success)
            success(bytes, request);
    });
}

fd::Ref<InPlaceXML> InPlaceXML::inPlaceXMLWithURL(std::string_view url, SuccessBlock success, FailureBlock failure)
{
    auto parser = fd::make<InPlaceXML>();
    parser->initWithURL(url, std::move(success), std::move(failure));
    return parser;
}

void InPlaceXML::initWithURL(std::string_view url, SuccessBlock success, FailureBlock failure)
{
    // The parser must already be owned by a shared pointer, hence a call after make and not in a
    // constructor. Both blocks capture self, which keeps the parser alive until the request ends.
    auto self = std::static_pointer_cast<InPlaceXML>(shared_from_this());
    InPlaceXML_HTTP::asyncRequest(
        InPlaceXML_HTTP::getRequestWithURL(url),
        [self, success, failure](const InPlaceXML_HTTP::Bytes& data, const fd::Ref<StreamHTTPRequest>&) {
            fd::Error error;
            self->decodeData(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), &error);
            // An error with an empty domain means that decoding went well.
            if (!error.domain().empty()) {
                if (failure)
                    failure(self, error);
                return;
            }
            if (success)
                success(self);
        },
        [self, failure](const InPlaceXML_HTTP::Bytes&, const fd::Error& error) {
            if (failure)
                failure(self, error);
        });
}

} // namespace tov
