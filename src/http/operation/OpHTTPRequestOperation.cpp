// HTTP rules over the connection operation, and the registry of per-class
// acceptable status codes and content types.
#include "http/operation/OpHTTPRequestOperation.h"

#include "dispatch/Queue.h"
#include "foundation/OutputStream.h"
#include "foundation/Text.h"
#include "foundation/URL.h"
#include "network/URLConnection.h"

#include <charconv>
#include <map>
#include <mutex>

namespace tov {

namespace ophttp_detail {

// Decides whether an HTTP reply is acceptable and lets a paused download continue where it
// stopped. Status codes and content types are kept per class name in one registry with its own
// mutex, and a class without a setting answers its nearest ancestor's. error() checks the reply
// against them, and the completion block uses its result to choose between success and failure.
// pause() turns the bytes kept so far into a Range header, and didReceiveResponse later fits the
// output stream to the range that the server really sent. An operation's own fields are guarded by
// lock_.
struct ClassSettings {
    std::string parent;
    std::optional<OpStatusCodeSet> statusCodes;
    std::optional<OpContentTypeSet> contentTypes;
    // Tells a class's own empty setting, which admits everything, from one not set, which sends
    // the lookup to the parent. The optional alone cannot tell the two apart.
    bool ownStatusCodes = false;
    bool ownContentTypes = false;
};

// The settings by class name; code that reads or changes the map holds the mutex.
struct Registry {
    std::mutex mutex;
    std::map<std::string, ClassSettings, std::less<>> classes;

    // The root class accepts 200 to 299 and, with an own but empty set, every content type. Its
    // empty parent name is what ends a lookup.
    Registry()
    {
        OpStatusCodeSet success;
        for (long code = 200; code <= 299; ++code)
            success.insert(code);
        classes.emplace(std::string(OpHTTPRequestOperation::kClassName),
                        ClassSettings{{}, std::move(success), std::nullopt, true, true});
    }

    // The setting a class answers: its own, else its nearest ancestor's.
    template <class Pick> auto lookupLocked(std::string_view name, Pick pick)
    {
        // Parent names are taken as given and could form a loop; the limit of 64 steps ends such a
        // lookup.
        for (int depth = 0; depth < 64; ++depth) {
            // An undeclared name, or a parent that was not declared, answers as the root class
            // does.
            auto it = classes.find(name);
            if (it == classes.end())
                it = classes.find(OpHTTPRequestOperation::kClassName);
            auto [own, value] = pick(it->second);
            if (own || it->second.parent.empty())
                return value;
            // The view points into the map's entry, which stays in place while the caller holds
            // the lock.
            name = it->second.parent;
        }
        // Reached after 64 steps without an answer. For settingLocked this is a null pointer,
        // which settingCopy and settingAdmits treat as no set.
        return decltype(pick(classes.begin()->second).second){};
    }

    static Registry& shared()
    {
        static Registry registry;
        return registry;
    }
};

// The set a class answers for a setting (its own, else its nearest
// ancestor's), read in place: the caller holds the registry's lock.
template <class Set> const std::optional<Set>* settingLocked(Registry& registry, std::string_view className,
                                                             std::optional<Set> ClassSettings::*field,
                                                             bool ClassSettings::*own)
{
    // Returns an address inside the registry, to be used only while the lock is held.
    return registry.lookupLocked(className, [&](const ClassSettings& s) { return std::pair{s.*own, &(s.*field)}; });
}

// The copy is made before the lock is released, so the caller may keep it and change it.
template <class Set> std::optional<Set> settingCopy(std::string_view className,
                                                    std::optional<Set> ClassSettings::*field, bool ClassSettings::*own)
{
    auto& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    const auto* set = settingLocked(registry, className, field, own);
    return set ? *set : std::nullopt;
}

// Whether a class's set lets through what `contains` asks of it; a class with
// no set lets everything through. Asked on every finished request, so the set
// is read in place, not copied (the default set alone holds a hundred codes).
template <class Set, class Contains> bool settingAdmits(std::string_view className,
                                                        std::optional<Set> ClassSettings::*field,
                                                        bool ClassSettings::*own, Contains contains)
{
    auto& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    const auto* set = settingLocked(registry, className, field, own);
    // `contains` runs with the registry's mutex held, so it must not call anything that takes that
    // mutex again, such as acceptableStatusCodes.
    return !set || !*set || contains(**set);
}

// Stores a setting on the class itself (declaring the class when new).
template <class Set>
void storeOwn(std::string_view className, Set value, std::optional<Set> ClassSettings::*field, bool ClassSettings::*own)
{
    auto& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    auto it = registry.classes.find(className);
    if (it == registry.classes.end()) {
        ClassSettings settings;
        // A class first seen here becomes a child of the root class; one already declared keeps
        // its parent.
        settings.parent = std::string(OpHTTPRequestOperation::kClassName);
        it = registry.classes.emplace(std::string(className), std::move(settings)).first;
    }
    it->second.*field = std::move(value);
    // From now on the class answers for itself, and later changes to its ancestors' setting no
    // longer reach it.
    it->second.*own = true;
}

// Writes runs of neighbouring codes as ranges: 200, 201, 202 and 404 give "200-202,404". The codes
// must come in ascending order.
std::string codeRuns(const OpStatusCodeSet& codes)
{
    std::string text;
    for (auto it = codes.begin(); it != codes.end();) {
        long first = *it;
        long last = first;
        // Moves the outer loop's iterator past the run, which is why that loop has no step of its
        // own.
        for (++it; it != codes.end() && *it == last + 1; ++it)
            last = *it;
        if (!text.empty())
            text += ',';
        text += first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
    }
    return text;
}

// Writes one type per line, indented by four spaces, between "{(" and ")}"; this text ends up in
// the message of a content type error.
std::string typeList(const OpContentTypeSet& types)
{
    std::string text = "{(";
    bool first = true;
    for (const auto& type : types) {
        text += first ? "\n    " : ",\n    ";
        text += type;
        first = false;
    }
    return text + "\n)}";
}

fd::Error httpError(long code, std::string description, const std::string& url)
{
    return fd::Error(kOpNetworkingErrorDomain, code,
                     fd::Value::dictionary({{fd::kLocalizedDescriptionKey, fd::Value(description)},
                                            {"NSErrorFailingURLKey", fd::Value(url)}}));
}

// Reads the leading digits and ignores what follows: "12x" gives 12. Text that does not start with
// a number, or a number too large for 64 bits, gives 0.
std::int64_t number(std::string_view text)
{
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace ophttp_detail

std::optional<OpContentRange> contentRangeFromHeaderValue(std::string_view value)
{
    if (!value.starts_with("bytes"))
        return std::nullopt;
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    // Runs one step past the last character, so that the end of the text closes the final field.
    // Empty fields, as between two spaces, are dropped.
    for (std::size_t i = 0; i <= value.size(); ++i) {
        if (i == value.size() || value[i] == ' ' || value[i] == '-' || value[i] == '/') {
            if (i > start)
                fields.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    if (fields.size() != 4)
        return std::nullopt;
    OpContentRange range;
    range.first = std::max<std::int64_t>(0, ophttp_detail::number(fields[1]));
    const std::int64_t total = ophttp_detail::number(fields[3]);
    // -1 stands for an unknown total, be it written as "*", unreadable or 0.
    range.total = (fields[3] == "*" || total == 0) ? -1 : total;
    return range;
}

// Keeps the bare types and drops their parameters: "text/html;q=0.9, application/json" gives
// text/html and application/json. A missing header gives nullopt, an empty one an empty set.
std::optional<OpContentTypeSet> contentTypeSetFromHeaderValue(const std::optional<std::string>& value)
{
    if (!value)
        return std::nullopt;
    OpContentTypeSet types;
    std::string_view rest = *value;
    while (!rest.empty()) {
        // Also steps over the comma that the previous round left at the front of `rest`.
        std::size_t skip = rest.find_first_not_of(" ,");
        if (skip == std::string_view::npos)
            break;
        rest = rest.substr(skip);
        std::size_t end = rest.find(',');
        // For the last entry `end` is npos, and substr then takes the whole rest; the same holds
        // below for an entry without ";".
        std::string_view entry = rest.substr(0, end);
        std::string_view type = entry.substr(0, entry.find(';'));
        type = fd::text::trim(type, fd::text::CharacterSet::Whitespace);
        if (!type.empty())
            types.emplace(type);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    return types;
}

OpHTTPRequestOperation::OpHTTPRequestOperation(net::URLRequest request) : OpURLConnectionOperation(std::move(request))
{}

// nullopt for a set means that the class inherits it from `parent`.
void OpHTTPRequestOperation::declareClass(std::string_view name, std::string_view parent,
                                          std::optional<OpStatusCodeSet> statusCodes,
                                          std::optional<OpContentTypeSet> contentTypes)
{
    auto& registry = ophttp_detail::Registry::shared();
    std::lock_guard lock(registry.mutex);
    // The first entry for a name wins, also one made by addAcceptableStatusCodes or
    // addAcceptableContentTypes. A class must be declared before anything is added to it, or its
    // parent and sets given here are ignored.
    if (registry.classes.contains(name))
        return;
    ophttp_detail::ClassSettings settings;
    settings.parent = std::string(parent);
    settings.ownStatusCodes = statusCodes.has_value();
    settings.ownContentTypes = contentTypes.has_value();
    settings.statusCodes = std::move(statusCodes);
    settings.contentTypes = std::move(contentTypes);
    registry.classes.emplace(std::string(name), std::move(settings));
}

// nullopt means that every status code is acceptable, not that none is.
std::optional<OpStatusCodeSet> OpHTTPRequestOperation::acceptableStatusCodes(std::string_view className)
{
    return ophttp_detail::settingCopy(className, &ophttp_detail::ClassSettings::statusCodes,
                                      &ophttp_detail::ClassSettings::ownStatusCodes);
}

std::optional<OpContentTypeSet> OpHTTPRequestOperation::acceptableContentTypes(std::string_view className)
{
    return ophttp_detail::settingCopy(className, &ophttp_detail::ClassSettings::contentTypes,
                                      &ophttp_detail::ClassSettings::ownContentTypes);
}

// Starts from what the class answers now, inherited or not, and stores the result on the class
// itself. Adding 404 to a class that inherits 200 to 299 gives it 101 codes and leaves its parent
// unchanged.
void OpHTTPRequestOperation::addAcceptableStatusCodes(std::string_view className, const OpStatusCodeSet& codes)
{
    OpStatusCodeSet merged = acceptableStatusCodes(className).value_or(OpStatusCodeSet{});
    merged.insert(codes.begin(), codes.end());
    ophttp_detail::storeOwn(className, std::move(merged), &ophttp_detail::ClassSettings::statusCodes,
                            &ophttp_detail::ClassSettings::ownStatusCodes);
}

// A class that accepted every type, having no set, accepts only the given ones afterwards, because
// the merge then starts from an empty set.
void OpHTTPRequestOperation::addAcceptableContentTypes(std::string_view className, const OpContentTypeSet& types)
{
    OpContentTypeSet merged = acceptableContentTypes(className).value_or(OpContentTypeSet{});
    merged.insert(types.begin(), types.end());
    ophttp_detail::storeOwn(className, std::move(merged), &ophttp_detail::ClassSettings::contentTypes,
                            &ophttp_detail::ClassSettings::ownContentTypes);
}

// A class other than the root takes a request when the Accept header names one of its types.
// Without that header, or without a set of types, it declines.
bool OpHTTPRequestOperation::canProcessRequest(std::string_view className, const net::URLRequest& request)
{
    if (className == kClassName)
        return true;
    auto accepted = contentTypeSetFromHeaderValue(request.valueForHTTPHeaderField("Accept"));
    auto types = acceptableContentTypes(className);
    if (!accepted || !types)
        return false;
    // Entries are looked up as they stand; a wildcard is not expanded.
    for (const auto& type : *accepted)
        if (types->contains(type))
            return true;
    return false;
}

// A matching path extension is enough, whatever the Accept header says. A URL that does not parse,
// or another extension, leaves the decision to that header.
bool OpHTTPRequestOperation::canProcessRequest(std::string_view className, const net::URLRequest& request,
                                               std::initializer_list<std::string_view> pathExtensions)
{
    if (auto url = fd::URL::parse(request.url())) {
        const std::string extension = url->pathExtension();
        for (std::string_view accepted : pathExtensions)
            if (extension == accepted)
                return true;
    }
    return canProcessRequest(className, request);
}

// Without a response the answer is false, unless the class has no set of codes, which admits even
// that.
bool OpHTTPRequestOperation::hasAcceptableStatusCode() const
{
    // Fetched before settingAdmits takes the registry's mutex, so that the check under it is a
    // mere look into the set.
    auto r = response();
    return ophttp_detail::settingAdmits(
        settingsClassName(), &ophttp_detail::ClassSettings::statusCodes, &ophttp_detail::ClassSettings::ownStatusCodes,
        [&](const OpStatusCodeSet& codes) { return r && codes.contains(r->statusCode()); });
}

// Follows the same rules as the status code check, with the response's MIME type.
bool OpHTTPRequestOperation::hasAcceptableContentType() const
{
    auto r = response();
    return ophttp_detail::settingAdmits(
        settingsClassName(), &ophttp_detail::ClassSettings::contentTypes,
        &ophttp_detail::ClassSettings::ownContentTypes,
        [&](const OpContentTypeSet& types) { return r && types.contains(r->mimeType()); });
}

// An HTTP error comes before one of the connection, which is asked for only when the reply raises
// no objection or there is none yet.
std::optional<fd::Error> OpHTTPRequestOperation::error() const
{
    {
        std::lock_guard lock(lock_);
        auto r = response();
        // Once made, the HTTP error is kept and returned again, even if the class's settings
        // change later. An acceptable reply is not remembered and is checked anew on each call.
        if (r && !httpError_) {
            auto data = responseData();
            // The status is checked first, so a 404 with an unexpected type is reported as -1011,
            // for its status.
            if (!hasAcceptableStatusCode()) {
                auto codes = acceptableStatusCodes(settingsClassName()).value_or(OpStatusCodeSet{});
                httpError_ = ophttp_detail::httpError(-1011,
                                                      "Expected status code in (" + ophttp_detail::codeRuns(codes) +
                                                          "), got " + std::to_string(r->statusCode()),
                                                      request().url());
            } else if (data && !data->empty() && !hasAcceptableContentType()) {
                // An empty body has no type worth checking, so this branch needs data: a 204
                // without a body passes whatever its type.
                auto types = acceptableContentTypes(settingsClassName()).value_or(OpContentTypeSet{});
                httpError_ = ophttp_detail::httpError(
                    -1016, "Expected content type " + ophttp_detail::typeList(types) + ", got " + r->mimeType(),
                    request().url());
            }
        }
        if (httpError_)
            return httpError_;
    }
    return OpURLConnectionOperation::error();
}

// How many bytes of the download the output stream holds. A file stream answers with its offset; a
// memory stream has none, so the length of its data is taken.
std::int64_t OpHTTPRequestOperation::bytesKept() const
{
    auto stream = outputStream();
    fd::Value offset = stream->propertyForKey(fd::kStreamFileCurrentOffsetKey);
    if (!offset.isNil())
        return offset.longLongValue();
    return static_cast<std::int64_t>(stream->propertyForKey(fd::kStreamDataWrittenToMemoryStreamKey).bytes().size());
}

// Prepares the request for a later resume, then pauses. With 500 bytes kept, the next request asks
// for "bytes=500-".
void OpHTTPRequestOperation::pause()
{
    {
        std::lock_guard lock(lock_);
        const std::int64_t kept = bytesKept();
        net::URLRequest next = request();
        // If-Range asks the server for the rest only if the content still has this ETag. Otherwise
        // it sends everything, and didReceiveResponse starts over.
        if (auto r = response(); r && r->valueForHTTPHeaderField("ETag"))
            next.setValue(*r->valueForHTTPHeaderField("ETag"), "If-Range");
        next.setValue("bytes=" + std::to_string(kept) + "-", "Range");
        setRequest(std::move(next));
    }
    // Called after lock_ has been released by the end of the block above.
    OpURLConnectionOperation::pause();
}

// Replaces the completion block of the operation; to keep an earlier one, a caller must save it
// and call it, as a batch does.
void OpHTTPRequestOperation::setCompletionBlockWithSuccess(Success success, Failure failure)
{
    // The operation stores this block, so a strong reference in it would keep the operation alive
    // through itself.
    std::weak_ptr<fd::Object> weak = weak_from_this();
    setCompletionBlock([weak, success = std::move(success), failure = std::move(failure)] {
        auto self = std::static_pointer_cast<OpHTTPRequestOperation>(weak.lock());
        // A cancelled operation calls neither success nor failure.
        if (!self || self->isCancelled())
            return;
        if (auto error = self->error()) {
            self->sendFailure(failure, *error);
            return;
        }
        // The strong `self` keeps the operation alive until the callback has run on its queue.
        if (success)
            self->successQueueOrMain()->async([self, success] { success(*self, self->responseData()); });
    });
}

void OpHTTPRequestOperation::setCompletionBlockWithResponseObject(ObjectSuccess success, Failure failure)
{
    // An empty success must be passed on as empty. Wrapped in the lambda below it would look
    // callable, and calling it would throw.
    if (!success) {
        setCompletionBlockWithSuccess(Success(), std::move(failure));
        return;
    }
    setCompletionBlockWithSuccess(
        [success = std::move(success)](OpHTTPRequestOperation& op,
                                       std::shared_ptr<const std::vector<std::uint8_t>> data) {
            // Missing data reaches the callback as a nil value, unlike an empty body, which
            // arrives as data of length 0.
            success(op, data ? fd::Value::data(*data) : fd::Value());
        },
        std::move(failure));
}

// A null queue, the state until one is set, stands for the main queue.
fd::Ref<dispatch::Queue> OpHTTPRequestOperation::successQueueOrMain() const
{
    auto queue = successCallbackQueue();
    return queue ? queue : dispatch::Queue::main();
}

void OpHTTPRequestOperation::sendFailure(const Failure& failure, const fd::Error& error)
{
    if (!failure)
        return;
    auto queue = failureCallbackQueue();
    // Holds the operation until the failure callback has run, since the callback gets it by
    // reference. It must be owned by a shared pointer for this to work.
    auto self = std::static_pointer_cast<OpHTTPRequestOperation>(shared_from_this());
    (queue ? queue : dispatch::Queue::main())->async([self, failure, error] { failure(*self, error); });
}

fd::Ref<dispatch::Queue> OpHTTPRequestOperation::successCallbackQueue() const
{
    std::lock_guard lock(lock_);
    return successCallbackQueue_;
}

// The queue is read when the operation completes, so it can be changed until then; null returns to
// the main queue.
void OpHTTPRequestOperation::setSuccessCallbackQueue(fd::Ref<dispatch::Queue> queue)
{
    std::lock_guard lock(lock_);
    successCallbackQueue_ = std::move(queue);
}

fd::Ref<dispatch::Queue> OpHTTPRequestOperation::failureCallbackQueue() const
{
    std::lock_guard lock(lock_);
    return failureCallbackQueue_;
}

void OpHTTPRequestOperation::setFailureCallbackQueue(fd::Ref<dispatch::Queue> queue)
{
    std::lock_guard lock(lock_);
    failureCallbackQueue_ = std::move(queue);
}

std::string OpHTTPRequestOperation::responseFilePath() const
{
    std::lock_guard lock(lock_);
    return responseFilePath_;
}

// Switches the download between a file and memory; an empty path means memory.
void OpHTTPRequestOperation::setResponseFilePath(std::string path)
{
    std::lock_guard lock(lock_);
    // Ignored when the operation is not ready, so that the stream is not exchanged during a
    // download. Setting the same path again keeps the present stream.
    if (!isReady() || path == responseFilePath_)
        return;
    responseFilePath_ = path;
    // The stream is only made here; didReceiveResponse opens it when a reply arrives.
    setOutputStream(path.empty() ? memoryOutputStream()
                                 : fd::OutputStream::outputStreamToFileAtPath(path, fd::FileWriteMode::Truncate));
}

// Fits the stream to the reply before data is written. With 500 bytes kept, a range from 500
// continues, one from 400 goes back to 400, one from 600 fails, and a full reply starts again at
// 0.
void OpHTTPRequestOperation::didReceiveResponse(net::URLConnection& connection,
                                                const fd::Ref<net::HTTPURLResponse>& response)
{
    setResponse(response);
    // Taken as a full reply at first; a readable range below replaces both values.
    offsetContentLength_ = 0;
    totalContentLength_ = response->expectedContentLength();
    auto stream = outputStream();
    // Content-Range counts only with status 206; in other replies it is ignored.
    auto range = response->statusCode() == 206 ? response->valueForHTTPHeaderField("Content-Range") : std::nullopt;
    auto parsed = range ? contentRangeFromHeaderValue(*range) : std::nullopt;
    if (parsed) {
        const std::int64_t first = parsed->first;
        const std::int64_t kept = bytesKept();
        offsetContentLength_ = first;
        // The size of the whole content, not of this part, or -1 when the server does not tell it.
        totalContentLength_ = parsed->total;
        // Bytes beyond what was kept would leave a hole: the reply cannot continue this download.
        if (first > kept) {
            connection.cancel();
            didFailWithError(connection,
                             ophttp_detail::httpError(-1011,
                                                      "Expected a range starting within the " + std::to_string(kept) +
                                                          " bytes kept, got " + std::string(*range),
                                                      request().url()));
            // Leaves before the stream is touched, so the bytes kept stay as they are.
            return;
        }
        if (first < kept) {
            // The reply repeats bytes already kept: continue from its first byte.
            if (!stream->propertyForKey(fd::kStreamFileCurrentOffsetKey).isNil()) {
                // Moving the offset back makes the coming data overwrite the repeated bytes in the
                // file.
                stream->setProperty(fd::Value(first), fd::kStreamFileCurrentOffsetKey);
            } else {
                fd::Value keptData = stream->propertyForKey(fd::kStreamDataWrittenToMemoryStreamKey);
                auto keptBytes = keptData.bytes();
                // A memory stream is replaced by a new one that holds the first `first` bytes.
                // That count is at least 0 and less than `kept`, so the write stays within the old
                // data.
                auto fresh = memoryOutputStream();
                fresh->open();
                fresh->write(keptBytes.data(), static_cast<std::size_t>(first));
                setOutputStream(fresh);
                stream = fresh;
            }
        }
    } else if (!stream->propertyForKey(fd::kStreamFileCurrentOffsetKey).isNil()) {
        // The body comes from its beginning, so the file is written from offset 0 again.
        stream->setProperty(fd::Value(0), fd::kStreamFileCurrentOffsetKey);
    } else if (!stream->propertyForKey(fd::kStreamDataWrittenToMemoryStreamKey).bytes().empty()) {
        // Data from an earlier reply would otherwise stand before the new body; an empty memory
        // stream can stay.
        stream = memoryOutputStream();
        setOutputStream(stream);
    }
    // A stream carried over from before a pause may be open already, as is the one filled above; a
    // new one is opened here.
    if (stream->streamStatus() == fd::StreamStatus::NotOpen)
        stream->open();
}

} // namespace tov
