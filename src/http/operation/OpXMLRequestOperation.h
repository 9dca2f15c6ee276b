// The HTTP operation for XML responses: the body offered as an event XML
// parser, made once the operation has finished.
#pragma once

#include "foundation/XMLParser.h"
#include "http/operation/OpHTTPRequestOperation.h"

namespace tov {

class OpXMLRequestOperation : public OpHTTPRequestOperation {
public:
    static constexpr std::string_view kClassName = "OpXMLRequestOperation";
    using ParserSuccess = std::function<void(OpHTTPRequestOperation&, const fd::Ref<fd::XMLParser>&)>;
    using Success = std::function<void(const net::URLRequest&, const fd::Ref<net::HTTPURLResponse>&,
                                       const fd::Ref<fd::XMLParser>&)>;
    using Failure = std::function<void(const net::URLRequest&, const fd::Ref<net::HTTPURLResponse>&, const fd::Error&,
                                       const fd::Ref<fd::XMLParser>&)>;

    explicit OpXMLRequestOperation(net::URLRequest request);
    static fd::Ref<OpXMLRequestOperation> XMLParserRequestOperationWithRequest(net::URLRequest request, Success success,
                                                                               Failure failure);

    // A path ending in ".xml", else an "Accept" naming one of the types.
    static bool canProcessRequest(const net::URLRequest& request);
    static OpContentTypeSet acceptableContentTypes();
    std::string_view settingsClassName() const override { return kClassName; }

    // None before the operation finishes or for an empty body.
    fd::Ref<fd::XMLParser> responseXMLParser() const;
    void cancel() override;
    // Either block may be empty; neither runs for a cancelled operation.
    void setCompletionBlockWithSuccess(ParserSuccess success, OpHTTPRequestOperation::Failure failure);
    // The parser as an object value.
    void setCompletionBlockWithResponseObject(ObjectSuccess success, OpHTTPRequestOperation::Failure failure) override;

private:
    mutable fd::Ref<fd::XMLParser> parser_;
};

} // namespace tov
