// A client bound to one base URL: requests for paths relative to it with
// default headers, parameters in the query or the body (form, JSON or XML
// property list), multipart bodies, the operation class chosen among the
// ones registered, and operations run on the client's own queue, alone or as
// batches with progress.
//
// Request building is used on one thread at a time.
#pragma once

#include "foundation/StringEncoding.h"
#include "foundation/URL.h"
#include "foundation/Value.h"
#include "http/operation/OpHTTPRequestOperation.h"
#include "network/HTTPHeaders.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov::dispatch {
class OperationQueue;
}

namespace tov {

class OpMultipartFormData;

enum class ClientParameterEncoding : int { FormURL = 0, JSON = 1, PropertyList = 2 };

// What the client needs of an operation class it may be given by name.
struct OpHTTPOperationClass {
    std::function<bool(const net::URLRequest&)> canProcessRequest;
    std::function<fd::Ref<OpHTTPRequestOperation>(net::URLRequest)> make;
};

class OpHTTPClient : public fd::Object {
public:
    using Success = OpHTTPRequestOperation::ObjectSuccess;
    using Failure = OpHTTPRequestOperation::Failure;
    using BatchProgress = std::function<void(std::size_t finished, std::size_t total)>;
    using BatchCompletion = std::function<void(const std::vector<fd::Ref<OpHTTPRequestOperation>>&)>;

    // The operation classes known by name: the library's own (the HTTP,
    // JSON, property-list, image and XML operations) and any declared here.
    static void declareHTTPOperationClass(std::string name, OpHTTPOperationClass operationClass);

    static fd::Ref<OpHTTPClient> clientWithBaseURL(const fd::URL& url);
    explicit OpHTTPClient(fd::URL baseURL);

    std::string description() const override;

    const fd::URL& baseURL() const { return baseURL_; }
    fd::StringEncoding stringEncoding() const { return stringEncoding_; }
    void setStringEncoding(fd::StringEncoding encoding) { stringEncoding_ = encoding; }
    ClientParameterEncoding parameterEncoding() const { return parameterEncoding_; }
    void setParameterEncoding(ClientParameterEncoding encoding) { parameterEncoding_ = encoding; }
    const fd::Ref<dispatch::OperationQueue>& operationQueue() const { return operationQueue_; }
    const std::vector<std::string>& registeredHTTPOperationClassNames() const { return registeredClassNames_; }
    const net::HTTPHeaderFields& defaultHeaders() const { return defaultHeaders_; }

    // False unless the name is a known operation class; else the name moves
    // to the front of the list (the last one asked).
    bool registerHTTPOperationClass(std::string_view className);
    void unregisterHTTPOperationClass(std::string_view className);

    std::optional<std::string> defaultValueForHeader(std::string_view header) const;
    // nullopt removes the header.
    void setDefaultHeader(std::string_view header, std::optional<std::string> value);
    void setAuthorizationHeaderWithUsername(std::string_view username, std::string_view password);
    void setAuthorizationHeaderWithToken(std::string_view token);
    void clearAuthorizationHeader();

    // `parameters` is a dictionary, or nil for none.
    net::URLRequest requestWithMethod(std::string_view method, std::string_view path,
                                      const fd::Value& parameters = fd::Value());
    net::URLRequest multipartFormRequestWithMethod(std::string_view method, std::string_view path,
                                                   const fd::Value& parameters,
                                                   const std::function<void(OpMultipartFormData&)>& block);

    fd::Ref<OpHTTPRequestOperation> HTTPRequestOperationWithRequest(net::URLRequest request, Success success,
                                                                    Failure failure);
    void enqueueHTTPRequestOperation(const fd::Ref<OpHTTPRequestOperation>& operation);
    // Every queued HTTP operation for the path (the URL's path, exactly),
    // of the method or of any method for nullopt.
    void cancelAllHTTPOperationsWithMethod(const std::optional<std::string>& method, std::string_view path);

    void enqueueBatchOfHTTPRequestOperationsWithRequests(const std::vector<net::URLRequest>& requests,
                                                         BatchProgress progress, BatchCompletion completion);
    // Each operation's own completion work runs first, then the progress
    // block, on its success callback queue; the completion block runs on
    // the main queue after all of them.
    void enqueueBatchOfHTTPRequestOperations(const std::vector<fd::Ref<OpHTTPRequestOperation>>& operations,
                                             BatchProgress progress, BatchCompletion completion);

    void getPath(std::string_view path, const fd::Value& parameters, Success success, Failure failure);
    void postPath(std::string_view path, const fd::Value& parameters, Success success, Failure failure);
    void putPath(std::string_view path, const fd::Value& parameters, Success success, Failure failure);
    void deletePath(std::string_view path, const fd::Value& parameters, Success success, Failure failure);
    void patchPath(std::string_view path, const fd::Value& parameters, Success success, Failure failure);

private:
    void enqueue(std::string_view method, std::string_view path, const fd::Value& parameters, Success success,
                 Failure failure);

    fd::URL baseURL_;
    fd::StringEncoding stringEncoding_ = fd::kUTF8StringEncoding;
    ClientParameterEncoding parameterEncoding_ = ClientParameterEncoding::FormURL;
    fd::Ref<dispatch::OperationQueue> operationQueue_;
    std::vector<std::string> registeredClassNames_;
    net::HTTPHeaderFields defaultHeaders_;
};

} // namespace tov
