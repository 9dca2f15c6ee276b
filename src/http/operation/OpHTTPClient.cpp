// The operation client: requests from a base URL, parameter encodings,
// operation classes by registration, and batches ordered by a group.
#include "http/operation/OpHTTPClient.h"

#include "device/BundleInfo.h"
#include "device/Device.h"
#include "dispatch/BlockOperation.h"
#include "dispatch/Group.h"
#include "dispatch/OperationQueue.h"
#include "dispatch/Queue.h"
#include "foundation/Base64.h"
#include "foundation/PreferredLanguages.h"
#include "foundation/PropertyList.h"
#include "foundation/Text.h"
#include "http/operation/OpImageRequestOperation.h"
#include "http/operation/OpJSONRequestOperation.h"
#include "http/operation/OpMultipartFormData.h"
#include "http/operation/OpPropertyListRequestOperation.h"
#include "http/operation/OpQueryStringComponent.h"
#include "http/operation/OpXMLRequestOperation.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

namespace tov {

namespace opclient_detail {

// Turns calls by HTTP verb into operations on a queue owned by the client. A call such as getPath
// goes through enqueue, which builds a request, picks an operation class for it and queues the
// result; the batch methods add a dependent block and a group around the same steps. Class names
// lead to functions through one table shared by the whole process and guarded by its mutex, while
// a client keeps just the names it has registered, in order. A class of the caller's own must
// therefore be declared before a client can register it.
template <class T> OpHTTPOperationClass libraryClass()
{
    // The lambdas give each type T the same two signatures, so the table can hold unrelated static
    // functions and constructors side by side.
    return {[](const net::URLRequest& request) { return T::canProcessRequest(request); },
            [](net::URLRequest request) -> fd::Ref<OpHTTPRequestOperation> { return fd::make<T>(std::move(request)); }};
}

// The classes by name, kept in one object with the lock that guards them. std::less<> lets lookups
// take a string_view without building a string.
struct ClassTable {
    std::mutex mutex;
    std::map<std::string, OpHTTPOperationClass, std::less<>> classes{
        {std::string(OpHTTPRequestOperation::kClassName),
         {[](const net::URLRequest& request) {
              // Asked under its own name, the base operation answers true whatever the request, so
              // once registered it accepts every request that reaches it.
              return OpHTTPRequestOperation::canProcessRequest(OpHTTPRequestOperation::kClassName, request);
          },
          [](net::URLRequest request) -> fd::Ref<OpHTTPRequestOperation> {
              return fd::make<OpHTTPRequestOperation>(std::move(request));
          }}},
        {std::string(OpJSONRequestOperation::kClassName), libraryClass<OpJSONRequestOperation>()},
        {std::string(OpPropertyListRequestOperation::kClassName), libraryClass<OpPropertyListRequestOperation>()},
        {std::string(OpImageRequestOperation::kClassName), libraryClass<OpImageRequestOperation>()},
        {std::string(OpXMLRequestOperation::kClassName), libraryClass<OpXMLRequestOperation>()},
    };
};

// The local static is built once, on the first call, even when several threads arrive together.
ClassTable& classTable()
{
    static ClassTable table;
    return table;
}

// Returns a copy taken under the lock. Callers thus run the two functions with the table unlocked,
// and a declaration that replaces the entry meanwhile does not affect them.
std::optional<OpHTTPOperationClass> operationClassNamed(std::string_view name)
{
    auto& table = classTable();
    std::lock_guard lock(table.mutex);
    auto found = table.classes.find(name);
    if (found == table.classes.end())
        return std::nullopt;
    return found->second;
}

// "%f" writes six decimals, so a scale of 2 ends the text with "Scale/2.000000)".
std::string userAgent()
{
    const auto& bundle = device::bundleInfo();
    char scale[64];
    std::snprintf(scale, sizeof scale, "%f", device::Device::settings().screenScale);
    return bundle.identifier + "/" + bundle.version + " (unknown, " + device::Device::systemName() + " " +
           device::Device::systemVersion() + ", " + device::Device::model() + ", Scale/" + scale + ")";
}

// The preferred languages come first, in their order and without weights, and en-us closes the
// list at 0.8: "fr" and "de" give "fr, de, en-us;q=0.8".
std::string acceptLanguage()
{
    std::string languages;
    for (const std::string& language : fd::preferredLanguages())
        languages += (languages.empty() ? "" : ", ") + language;
    return languages + ", en-us;q=0.8";
}

std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

// The serialised parameters (UTF-8 text) in the client's encoding; empty when
// they did not serialise or do not fit the encoding.
std::vector<std::uint8_t> bodyInEncoding(const fd::ErrorOr<std::string>& utf8, fd::StringEncoding encoding)
{
    // Both failures end as an empty vector, not as an error: requestWithMethod still returns a
    // request, with its Content-Type set and an empty body.
    if (!utf8)
        return {};
    auto bytes = fd::bytesFromString(*utf8, encoding);
    return bytes ? bytesOf(*bytes) : std::vector<std::uint8_t>();
}

// The JSON bytes become text so that bodyInEncoding can convert them like the other two body
// forms; a failure to serialise is handed on as the error.
fd::ErrorOr<std::string> jsonText(const fd::Value& parameters)
{
    auto data = jsonDataFromObject(parameters);
    if (!data)
        return data.error();
    return std::string(data->begin(), data->end());
}

} // namespace opclient_detail

// Declaring a known name again replaces its functions, even for the library's own classes. Clients
// store names and look them up for each request, so the replacement also reaches names registered
// earlier.
void OpHTTPClient::declareHTTPOperationClass(std::string name, OpHTTPOperationClass operationClass)
{
    auto& table = opclient_detail::classTable();
    std::lock_guard lock(table.mutex);
    table.classes.insert_or_assign(std::move(name), std::move(operationClass));
}

fd::Ref<OpHTTPClient> OpHTTPClient::clientWithBaseURL(const fd::URL& url)
{
    return fd::make<OpHTTPClient>(url);
}

// The header values are computed here, once. A later change of the preferred languages does not
// reach an existing client unless setDefaultHeader is called.
OpHTTPClient::OpHTTPClient(fd::URL baseURL)
    : baseURL_(std::move(baseURL)), operationQueue_(dispatch::OperationQueue::make("OpHTTPClient"))
{
    // At most four operations of this client run at the same time; further ones wait in its queue.
    operationQueue_->setMaxConcurrentOperationCount(4);
    defaultHeaders_ = {{"Accept-Encoding", "gzip"},
                       {"Accept-Language", opclient_detail::acceptLanguage()},
                       {"User-Agent", opclient_detail::userAgent()}};
}

std::string OpHTTPClient::description() const
{
    fd::DictionaryBuilder headers;
    for (const auto& [name, value] : defaultHeaders_)
        headers.set(name, fd::Value(value));
    std::vector<fd::Value> names;
    for (const std::string& name : registeredClassNames_)
        names.emplace_back(name);
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    char queue[32];
    std::snprintf(queue, sizeof queue, "%p", static_cast<const void*>(operationQueue_.get()));
    return "<" + className() + ": " + address + ", baseURL: " + baseURL_.absoluteString() +
           ", defaultHeaders: " + headers.build().description() +
           ", registeredOperationClasses: " + fd::Value::array(std::move(names)).description() +
           ", operationQueue: <OperationQueue: " + queue + ">{name = '" + operationQueue_->name() + "'}>";
}

// New names go to the front while HTTPRequestOperationWithRequest reads from the back, so the
// class registered earliest is asked first. Registering A, then B, gives [B, A] and A is asked
// first; registering A again gives [A, B] and B is.
bool OpHTTPClient::registerHTTPOperationClass(std::string_view className)
{
    // Checked before the list is touched, so an unknown name leaves the order as it was.
    if (!opclient_detail::operationClassNamed(className))
        return false;
    // Removing the name first keeps it unique in the list and turns a second registration into a
    // move.
    unregisterHTTPOperationClass(className);
    registeredClassNames_.insert(registeredClassNames_.begin(), std::string(className));
    return true;
}

// The class stays in the shared table and can be registered again. A name that is not in the list
// changes nothing.
void OpHTTPClient::unregisterHTTPOperationClass(std::string_view className)
{
    std::erase(registeredClassNames_, className);
}

std::optional<std::string> OpHTTPClient::defaultValueForHeader(std::string_view header) const
{
    return net::headerValue(defaultHeaders_, header);
}

// Names match without regard to case, which keeps one field per header. Setting "accept-language"
// changes the value of the existing "Accept-Language" field, whose spelling and place stay.
void OpHTTPClient::setDefaultHeader(std::string_view header, std::optional<std::string> value)
{
    auto same = [header](const auto& field) { return fd::text::caseInsensitiveEquals(field.first, header); };
    auto found = std::find_if(defaultHeaders_.begin(), defaultHeaders_.end(), same);
    if (!value) {
        // Removing a header that is not set does nothing.
        if (found != defaultHeaders_.end())
            defaultHeaders_.erase(found);
        return;
    }
    if (found != defaultHeaders_.end()) {
        found->second = std::move(*value);
        return;
    }
    defaultHeaders_.emplace_back(std::string(header), std::move(*value));
}

// Encodes the bytes of "username:password" as they are, whatever stringEncoding_ says: "a" and "b"
// give "Basic YTpi". The username must hold no colon, since the receiver splits the pair at the
// first one.
void OpHTTPClient::setAuthorizationHeaderWithUsername(std::string_view username, std::string_view password)
{
    std::string pair = std::string(username) + ":" + std::string(password);
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size());
    setDefaultHeader("Authorization", "Basic " + fd::base64::encode(bytes));
}

// Shares the Authorization field with the username form, so whichever is set last replaces the
// other. The token is placed between the quotes as it is.
void OpHTTPClient::setAuthorizationHeaderWithToken(std::string_view token)
{
    setDefaultHeader("Authorization", "Token token=\"" + std::string(token) + "\"");
}

void OpHTTPClient::clearAuthorizationHeader()
{
    setDefaultHeader("Authorization", std::nullopt);
}

net::URLRequest OpHTTPClient::requestWithMethod(std::string_view method, std::string_view path,
                                                const fd::Value& parameters)
{
    // A path that does not parse against the base URL is used as the request's URL unchanged.
    auto url = fd::URL::parse(path, baseURL_);
    net::URLRequest request(url ? url->absoluteString() : std::string(path));
    request.setHTTPMethod(std::string(method));
    for (const auto& [name, value] : defaultHeaders_)
        request.setValue(value, name);
    // Methods are compared by exact text here and below: "get" would get no pipelining, and its
    // parameters would go to the body.
    request.setHTTPShouldUsePipelining(method == "GET" || method == "HEAD");
    // Without parameters the request gets no body and no Content-Type from here;
    // multipartFormRequestWithMethod relies on this for its bare request.
    if (parameters.isNil())
        return request;

    std::string query = OpQueryStringFromParametersWithEncoding(parameters, stringEncoding_);
    if (method == "GET" || method == "HEAD" || method == "DELETE") {
        // A path that already has a query is extended, not given a second "?": "a?b=1" with the
        // parameter c=2 ends as "a?b=1&c=2".
        request.setURL(request.url() + (path.find('?') == std::string_view::npos ? "?" : "&") + query);
        return request;
    }
    std::string charset = fd::ianaCharSetNameForEncoding(stringEncoding_).value_or("");
    // Each form is first made as text, then converted to stringEncoding_, so that the bytes agree
    // with the charset named in Content-Type.
    switch (parameterEncoding_) {
    case ClientParameterEncoding::FormURL:
        request.setValue("application/x-www-form-urlencoded; charset=" + charset, "Content-Type");
        request.setHTTPBody(opclient_detail::bodyInEncoding(query, stringEncoding_));
        break;
    case ClientParameterEncoding::JSON:
        request.setValue("application/json; charset=" + charset, "Content-Type");
        request.setHTTPBody(opclient_detail::bodyInEncoding(opclient_detail::jsonText(parameters), stringEncoding_));
        break;
    case ClientParameterEncoding::PropertyList:
        request.setValue("application/x-plist; charset=" + charset, "Content-Type");
        request.setHTTPBody(opclient_detail::bodyInEncoding(fd::PropertyList::serialize(parameters), stringEncoding_));
        break;
    }
    return request;
}

net::URLRequest OpHTTPClient::multipartFormRequestWithMethod(std::string_view method, std::string_view path,
                                                             const fd::Value& parameters,
                                                             const std::function<void(OpMultipartFormData&)>& block)
{
    // The parameters are held back from requestWithMethod; passed there, they would end up in the
    // query or in a body of another type instead of in parts.
    OpMultipartFormData form(requestWithMethod(method, path), stringEncoding_);
    for (const auto& component : OpQueryStringComponentsFromKeyAndValue({}, parameters)) {
        const fd::Value& value = component.value();
        // Binary values go in byte for byte; other values are sent as their text in the client's
        // encoding.
        if (value.isData()) {
            form.appendPartWithFormData(value.bytes(), component.key());
            continue;
        }
        // A value that the encoding cannot express leaves its part out, and the remaining ones
        // still go in.
        auto bytes = fd::bytesFromString(OpQueryStringDescription(value), stringEncoding_);
        if (bytes)
            form.appendPartWithFormData(opclient_detail::bytesOf(*bytes), component.key());
    }
    // The caller's block runs after the parameters, so its parts follow theirs.
    if (block)
        block(form);
    return form.requestByFinalizingMultipartFormData();
}

// Asks the registered classes in turn and takes the first that accepts the request, with the plain
// HTTP operation as the fallback.
fd::Ref<OpHTTPRequestOperation> OpHTTPClient::HTTPRequestOperationWithRequest(net::URLRequest request, Success success,
                                                                              Failure failure)
{
    fd::Ref<OpHTTPRequestOperation> operation;
    // A name without a class, a class that declines and a make that returns null all lead on to
    // the next name. The request is therefore passed to make as a copy and moved only in the
    // fallback below.
    for (auto name = registeredClassNames_.rbegin(); name != registeredClassNames_.rend() && !operation; ++name) {
        auto operationClass = opclient_detail::operationClassNamed(*name);
        if (operationClass && operationClass->canProcessRequest(request))
            operation = operationClass->make(request);
    }
    if (!operation)
        operation = fd::make<OpHTTPRequestOperation>(std::move(request));
    operation->setCompletionBlockWithResponseObject(std::move(success), std::move(failure));
    return operation;
}

void OpHTTPClient::enqueueHTTPRequestOperation(const fd::Ref<OpHTTPRequestOperation>& operation)
{
    operationQueue_->addOperation(operation);
}

// The path must be that of the full URL, not the one relative to the base URL that was given when
// the request was made.
void OpHTTPClient::cancelAllHTTPOperationsWithMethod(const std::optional<std::string>& method, std::string_view path)
{
    for (const auto& queued : operationQueue_->operations()) {
        // The queue also holds the blocks that end batches; the cast skips them.
        auto operation = std::dynamic_pointer_cast<OpHTTPRequestOperation>(queued);
        if (!operation)
            continue;
        net::URLRequest request = operation->request();
        auto url = fd::URL::parse(request.url());
        if ((!method || request.httpMethod() == *method) && url && url->path() == path)
            operation->cancel();
    }
}

// The operations are made without callbacks; the batch's progress and completion blocks report on
// them instead.
void OpHTTPClient::enqueueBatchOfHTTPRequestOperationsWithRequests(const std::vector<net::URLRequest>& requests,
                                                                   BatchProgress progress, BatchCompletion completion)
{
    std::vector<fd::Ref<OpHTTPRequestOperation>> operations;
    for (const net::URLRequest& request : requests)
        operations.push_back(HTTPRequestOperationWithRequest(request, nullptr, nullptr));
    enqueueBatchOfHTTPRequestOperations(operations, std::move(progress), std::move(completion));
}

// Wraps the completion block of each operation, then queues them all along with a block that
// depends on them. For an empty list that block has nothing to wait for, and the completion gets
// an empty vector.
void OpHTTPClient::enqueueBatchOfHTTPRequestOperations(const std::vector<fd::Ref<OpHTTPRequestOperation>>& operations,
                                                       BatchProgress progress, BatchCompletion completion)
{
    auto group = dispatch::Group::make();
    // The dependencies say that the operations have finished, not that their completion blocks
    // have run. The block therefore leaves the last step to the group, which empties once the
    // wrapped blocks are done.
    auto batch = dispatch::BlockOperation::make([group, operations, completion] {
        group->notify(dispatch::Queue::main(), [operations, completion] {
            if (completion)
                completion(operations);
        });
    });
    // Weak, so that no operation's completion block keeps the batch alive.
    auto members =
        std::make_shared<std::vector<fd::Weak<OpHTTPRequestOperation>>>(operations.begin(), operations.end());
    for (const auto& operation : operations) {
        // The earlier completion block is saved before it is replaced, and called from the new
        // one.
        dispatch::Block kept = operation->completionBlock();
        fd::Weak<OpHTTPRequestOperation> weak = operation;
        operation->setCompletionBlock([group, kept, progress, members, weak] {
            // The queue is chosen when the operation completes, so a success queue set after the
            // batch was queued still counts. If the operation is gone, the main queue serves.
            auto self = weak.lock();
            auto queue = self ? self->successQueueOrMain() : dispatch::Queue::main();
            group->async(queue, [group, kept, progress, members] {
                if (kept)
                    kept();
                if (progress) {
                    // Counts the finished members at this moment, not the calls so far: when two
                    // of three operations end close together, both calls may report 2 of 3. A
                    // member that no longer exists is not counted.
                    auto finished = std::count_if(members->begin(), members->end(), [](const auto& member) {
                        auto op = member.lock();
                        return op && op->isFinished();
                    });
                    progress(static_cast<std::size_t>(finished), members->size());
                }
                // Comes last, so that the batch's completion cannot run before this operation's
                // progress call has returned.
                group->leave();
            });
        });
        // Entered before the operation is queued, because it may finish at once and its leave must
        // find a matching enter.
        group->enter();
        batch->addDependency(operation);
        enqueueHTTPRequestOperation(operation);
    }
    // Queued after its dependencies have been added; queued earlier, it could run before the
    // operations.
    operationQueue_->addOperation(batch);
}

// The common path of the five verb methods below, which differ in the method name alone. That name
// decides in requestWithMethod where the parameters go.
void OpHTTPClient::enqueue(std::string_view method, std::string_view path, const fd::Value& parameters, Success success,
                           Failure failure)
{
    enqueueHTTPRequestOperation(HTTPRequestOperationWithRequest(requestWithMethod(method, path, parameters),
                                                                std::move(success), std::move(failure)));
}

// The parameters go to the query.
void OpHTTPClient::getPath(std::string_view path, const fd::Value& parameters, Success success, Failure failure)
{
    enqueue("GET", path, parameters, std::move(success), std::move(failure));
}

// The parameters go to the body, in the form set by parameterEncoding_; PUT and PATCH do the same.
void OpHTTPClient::postPath(std::string_view path, const fd::Value& parameters, Success success, Failure failure)
{
    enqueue("POST", path, parameters, std::move(success), std::move(failure));
}

void OpHTTPClient::putPath(std::string_view path, const fd::Value& parameters, Success success, Failure failure)
{
    enqueue("PUT", path, parameters, std::move(success), std::move(failure));
}

// Like GET, DELETE carries its parameters in the query and sends no body.
void OpHTTPClient::deletePath(std::string_view path, const fd::Value& parameters, Success success, Failure failure)
{
    enqueue("DELETE", path, parameters, std::move(success), std::move(failure));
}

void OpHTTPClient::patchPath(std::string_view path, const fd::Value& parameters, Success success, Failure failure)
{
    enqueue("PATCH", path, parameters, std::move(success), std::move(failure));
}

} // namespace tov
