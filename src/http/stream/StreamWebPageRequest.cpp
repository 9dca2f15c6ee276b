// The web-page request: reading the references of a page or style sheet,
// fetching them on a queue of child requests, and rewriting the page.
#include "http/stream/StreamWebPageRequest.h"

#include "dispatch/Main.h"
#include "foundation/FileUtil.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "http/stream/StreamCacheDelegate.h"
#include "http/stream/StreamWebPageDocument.h"
#include "network/HTTPHeaders.h"
#include "security/Digest.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace tov {

namespace {

// All use of libxml2 by web-page requests, one at a time.
std::mutex& documentLock()
{
    // One lock for the whole process, and not recursive: code that holds it must not call
    // freeDocument, which takes it again.
    static std::mutex lock;
    return lock;
}

fd::Error webPageError(long code, std::string_view description, std::optional<fd::Error> underlying = std::nullopt)
{
    return fd::errorWithUnderlying(kStreamHTTPRequestErrorDomain, code, description, underlying);
}

std::string lowered(std::string_view text)
{
    std::string s(text);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string_view trimmed(std::string_view text)
{
    return fd::text::trim(text, fd::text::CharacterSet::WhitespaceAndNewlines);
}

bool isHTTP(const fd::URL& url)
{
    return fd::text::caseInsensitiveEquals(url.scheme(), "http") ||
           fd::text::caseInsensitiveEquals(url.scheme(), "https");
}

// The lower-case extension of a reference's path (before any query or fragment).
std::string pathExtension(std::string_view reference)
{
    // Cutting at the first "?" or "#" and then looking only after the last slash keeps other dots
    // out: "v1.2/Clip.OGG?t=3.5" gives "ogg", and "v1.2/clip" gives an empty string.
    reference = reference.substr(0, reference.find_first_of("?#"));
    const auto slash = reference.rfind('/');
    std::string_view name = slash == std::string_view::npos ? reference : reference.substr(slash + 1);
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : lowered(name.substr(dot + 1));
}

std::string asText(const StreamHTTPRequest::Data& data)
{
    return std::string(data.begin(), data.end());
}

} // namespace

// The resource queue's delegate: hands the queue's reports to the page.
class StreamWebPageRequest::ResourceQueueDelegate : public StreamNetworkQueueDelegate {
public:
    explicit ResourceQueueDelegate(const fd::Ref<StreamWebPageRequest>& page) : page_(page) {}
    void succeeded(StreamHTTPRequest& request)
    {
        if (auto page = page_.lock())
            page->externalResourceFetchSucceeded(request);
    }
    void failed(StreamHTTPRequest& request)
    {
        if (auto page = page_.lock())
            page->externalResourceFetchFailed(request);
    }
    void finished(StreamNetworkQueue& queue)
    {
        if (auto page = page_.lock())
            page->finishedFetchingExternalResources(queue);
    }
    // Questions go to the page, which passes them up to its own delegate.
    bool respondsToRedirectSelector(RedirectSelector) const override { return false; }
    bool answersAuthenticationChallenges() const override
    {
        auto page = page_.lock();
        return page && page->answersAuthenticationChallenges();
    }
    void authenticationNeededForRequest(StreamHTTPRequest& request) override
    {
        if (auto page = page_.lock())
            page->authenticationNeededForRequest(request);
    }

private:
    // Weak, because the page keeps this delegate in queueDelegate_ and a strong reference back
    // would form a cycle. Reports that come after the page is gone are dropped.
    fd::Weak<StreamWebPageRequest> page_;
};

// ---- Creation ---------------------------------------------------------------------------------

fd::Ref<StreamWebPageRequest> StreamWebPageRequest::requestWithURL(std::optional<fd::URL> url)
{
    return fd::make<StreamWebPageRequest>(std::move(url));
}

fd::Ref<StreamWebPageRequest> StreamWebPageRequest::requestWithURL(std::string_view urlText)
{
    // Text that does not parse still gives a request, one without a URL.
    return requestWithURL(fd::URL::parse(urlText));
}

StreamWebPageRequest::StreamWebPageRequest(std::optional<fd::URL> url) : StreamHTTPRequest(std::move(url)) {}

StreamWebPageRequest::~StreamWebPageRequest()
{
    // Stops the children still running for a page that no longer exists. The document is then
    // freed under the shared lock, like every other use of libxml2 here.
    if (externalResourceQueue_)
        externalResourceQueue_->cancelAllOperations();
    std::lock_guard lock(documentLock());
    doc_.reset();
}

fd::Ref<StreamWebPageRequest> StreamWebPageRequest::selfPage()
{
    return std::static_pointer_cast<StreamWebPageRequest>(StreamHTTPRequest::shared_from_this());
}

std::map<std::string, StreamWebPageRequest::Resource> StreamWebPageRequest::resourceList() const
{
    // Returns a copy, so callers can walk the list without holding the lock while children store
    // their results.
    std::lock_guard lock(resourcesMutex_);
    return resourceList_;
}

int StreamWebPageRequest::effectiveMode() const
{
    // Local URLs are written relative to the page's own file. A page kept in memory has no such
    // file, so its resources are embedded as data URLs instead.
    if (urlReplacementMode_ == kReplaceURLsWithLocalURLs && downloadDestinationPath().empty())
        return kReplaceURLsWithDataURLs;
    return urlReplacementMode_;
}

// ---- The body has arrived ---------------------------------------------------------------------

void StreamWebPageRequest::requestFinished()
{
    // Takes back the completion for now: the body is here, but its resources may not be.
    // endRequest sets it again.
    setComplete(false);
    // A cached response needs no second pass, since finishedFetchingExternalResources stores the
    // page only after its references were rewritten.
    if (mainRequest() || didUseCachedResponse()) {
        endRequest();
        return;
    }
    webContentType_ = kNotParsed;
    std::string type = lowered(net::headerValue(responseHeaders(), "Content-Type").value_or(""));
    // Drops the parameters: "Text/HTML; charset=utf-8" becomes "text/html". Without a semicolon,
    // find returns npos and substr keeps the whole value.
    type = std::string(trimmed(type.substr(0, type.find(';'))));
    if (type == "text/html" || type == "text/xhtml" || type == "text/xhtml+xml" || type == "application/xhtml+xml") {
        parseAsHTML();
        return;
    }
    if (type == "text/css") {
        parseAsCSS();
        return;
    }
    // Any other type, such as an image fetched as a child, has no references to follow and ends at
    // once.
    endRequest();
}

void StreamWebPageRequest::markAsFinished()
{
    // Without an error the request ends itself once its resources are handled.
    if (error())
        StreamHTTPRequest::markAsFinished();
}

void StreamWebPageRequest::endRequest()
{
    // The base class versions are named explicitly. This class's requestFinished would start
    // parsing again, and its markAsFinished does nothing while there is no error.
    setComplete(true);
    StreamHTTPRequest::requestFinished();
    StreamHTTPRequest::markAsFinished();
}

void StreamWebPageRequest::endOnRequestThread(std::optional<fd::Error> error)
{
    // The strong reference keeps the page alive until the block has run on the request's thread. A
    // set error fails the request; no error completes it.
    auto self = selfPage();
    performOnRequestThread([self, error] {
        // Held for the whole ending, so that a cancel taking the same lock cannot run in the
        // middle of it.
        std::lock_guard lock(self->cancelledLock());
        if (error) {
            self->failWithError(error);
            // A request that had failed before ends here all the same.
            if (self->isExecuting())
                self->StreamHTTPRequest::markAsFinished();
            return;
        }
        self->endRequest();
    });
}

void StreamWebPageRequest::freeDocument()
{
    // Takes the document lock itself, so the caller must not be holding it.
    std::lock_guard lock(documentLock());
    doc_.reset();
}

const char* StreamWebPageRequest::encodingName() const
{
    // These names go to libxml2 for both parsing and saving. The null for other encodings leaves
    // the parser to detect the encoding itself.
    switch (responseEncoding()) {
    case fd::kASCIIStringEncoding: return "ASCII";
    case fd::kJapaneseEUCStringEncoding: return "EUC-JP";
    case fd::kUTF8StringEncoding: return "UTF-8";
    case fd::kISOLatin1StringEncoding: return "ISO-8859-1";
    case fd::kShiftJISStringEncoding: return "Shift JIS";
    case fd::kISOLatin2StringEncoding: return "ISO-8859-2";
    case fd::kISO2022JPStringEncoding: return "ISO-2022-JP";
    case fd::kUTF16BigEndianStringEncoding: return "UTF-16BE";
    case fd::kUTF16LittleEndianStringEncoding: return "UTF-16LE";
    case fd::kUTF32BigEndianStringEncoding: return "UCS-4BE";
    case fd::kUTF32LittleEndianStringEncoding: return "UCS-4LE";
    default: return nullptr;
    }
}

// ---- HTML ---------------------------------------------------------------------------------------

void StreamWebPageRequest::parseAsHTML()
{
    // Finds the page's references in three steps: parse and collect under the document lock,
    // release it, then filter the URLs and start the fetch. Without resources the request ends
    // here; otherwise finishedFetchingExternalResources carries on with the document kept in doc_.
    std::unique_lock lock(documentLock());
    webContentType_ = kHTMLContent;
    if (!downloadDestinationPath().empty()) {
        doc_ = StreamWebPageDocument::fromFile(downloadDestinationPath(), encodingName());
    } else {
        const Data& body = rawResponseData();
        // The parser needs plain HTML, so a compressed body is inflated first. If that gives
        // nothing, the raw bytes are parsed as they are. The local variable must outlive `bytes`,
        // which may refer to it.
        auto inflated = isResponseCompressed() ? responseData() : std::nullopt;
        const Data& bytes = inflated ? *inflated : body;
        doc_ = StreamWebPageDocument::fromMemory(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), encodingName());
    }
    if (!doc_) {
        // Released first, because failing the request takes the request's own lock, and that is
        // not done under the document lock.
        lock.unlock();
        failWithError(webPageError(kStreamWebPageParseError, "Error: unable to parse reponse XML"));
        return;
    }
    {
        // Starts from an empty list, so entries of an earlier load are not fetched or substituted
        // again.
        std::lock_guard resources(resourcesMutex_);
        resourceList_.clear();
    }
    std::vector<std::string> found;
    const auto failure = doc_->forEachReference([&](const StreamWebPageDocument::Reference& reference) {
        for (auto& url : resourceURLsOfReference(reference.element, reference.name, reference.text, reference.rel))
            found.push_back(std::move(url));
    });
    // Freed while the lock is still held; the failure itself is reported further down, after the
    // unlock.
    if (failure)
        doc_.reset();
    lock.unlock();
    // Checked outside the document lock: reading the URL takes the request's own lock.
    for (const auto& url : found)
        addURLToFetch(url);
    const bool none = resourceList().empty();
    // With nothing to fetch there will be no rewriting pass, so the tree can go now. Otherwise it
    // stays until the queue has finished.
    if (none && !failure)
        freeDocument();
    if (failure) {
        failWithError(webPageError(kStreamWebPageParseError, *failure));
        return;
    }
    if (none) {
        endRequest();
        return;
    }
    fetchResourcesLater();
}

// Decides which URLs a matched node contributes to the fetch list. The order of the tests matters:
// "style" is tested before "a", so a link with the style "background:url(dot.png)" still yields
// dot.png although its href is not fetched.
std::vector<std::string> StreamWebPageRequest::resourceURLsOfReference(std::string_view element, std::string_view name,
                                                                       std::string_view text, std::string_view rel)
{
    // Only links whose rel is exactly "stylesheet", in any case, are fetched; icons, feeds and
    // "alternate stylesheet" are passed over.
    if (element == "link")
        return lowered(rel) == "stylesheet" ? std::vector<std::string>{std::string(text)} : std::vector<std::string>{};
    if (name == "style")
        return CSSURLsFromString(text);
    if (element == "source" || element == "audio") {
        // Sources in these formats are skipped, so their references stay as written:
        // "clip.webm?x=1" is not fetched, "clip.mp4" is.
        const std::string extension = pathExtension(trimmed(text));
        if (extension == "ogg" || extension == "ogv" || extension == "webm")
            return {};
        return {std::string(text)};
    }
    // Linked pages are not resources of this page. updateResourceURLs may still rewrite the
    // address of such a link.
    if (element == "a")
        return {};
    return {std::string(text)};
}

std::optional<std::string> StreamWebPageRequest::updateResourceURLs(const std::optional<fd::URL>& pageURL)
{
    // The caller must hold the document lock and have checked doc_. The result is the XPath
    // failure, or nothing when the pass ran.
    const int mode = effectiveMode();
    return doc_->forEachReference([&](const StreamWebPageDocument::Reference& reference) {
        if (reference.name == "style") {
            // Covers style elements and style attributes alike, since both have the node name
            // "style". Only the URLs inside the CSS change; the rest of the text is put back.
            auto rewritten = replacingURLs(reference.text, CSSURLsFromString(reference.text),
                                           [this](const std::string& u) { return contentForExternalURL(u); });
            doc_->setText(reference, rewritten);
            return;
        }
        std::optional<std::string> replacement;
        // A page saved to disk is opened from a new place, where a relative link would point into
        // the local folder. Links are therefore made absolute against the page's URL; without that
        // URL, or when the text does not parse, they stay as they are.
        if (mode == kReplaceURLsWithLocalURLs && reference.element == "a") {
            if (pageURL)
                if (auto absolute = fd::URL::parse(trimmed(reference.text), *pageURL))
                    replacement = absolute->absoluteString();
        } else {
            // Trimmed just as addURLToFetch trims its keys, or the lookup would miss. References
            // without fetched content give nothing and keep their text.
            replacement = contentForExternalURL(std::string(trimmed(reference.text)));
        }
        if (replacement)
            doc_->setText(reference, *replacement);
    });
}

// ---- CSS ------------------------------------------------------------------------------------------

std::vector<std::string> StreamWebPageRequest::CSSURLsFromString(std::string_view css)
{
    std::vector<std::string> urls;
    // The search runs on a lower-case copy so that "URL(" is found too. Lower-casing works byte by
    // byte and keeps the length, so positions found in the copy are valid in the original, whose
    // case must be kept for the URLs.
    const std::string lower = lowered(css);
    std::size_t at = 0;
    for (;;) {
        const auto start = lower.find("url(", at);
        if (start == std::string::npos)
            break;
        const auto from = start + 4;
        if (from >= css.size())
            break;
        // A missing ")" takes the rest of the text as the URL, and the next search then finds
        // nothing and ends the loop.
        const auto end = std::min(css.find(')', from), css.size());
        std::string_view piece = trimmed(css.substr(from, end - from));
        // Trimmed before and after the quotes go: from `url( "a.png" )` the piece is `"a.png"`
        // with its quotes, and the result is a.png. Empty and repeated URLs are kept in the list;
        // the callers deal with them.
        urls.emplace_back(trimmed(fd::text::trimCharacters(piece, "\"'")));
        at = end;
    }
    return urls;
}

std::string
StreamWebPageRequest::replacingURLs(std::string text, const std::vector<std::string>& urls,
                                    const std::function<std::optional<std::string>(const std::string&)>& replacement)
{
    for (const auto& url : urls) {
        // An empty string is found in any text, so it has to be skipped explicitly. Testing for
        // the URL first also saves building a replacement, perhaps from a file, that the text does
        // not use.
        if (url.empty() || text.find(url) == std::string::npos)
            continue;
        // Replaces every occurrence at once. No replacement leaves the URL as it stands.
        if (auto with = replacement(url))
            text = fd::text::replaceOccurrences(text, url, *with);
    }
    return text;
}

std::optional<std::string> StreamWebPageRequest::readStyleSheet(std::optional<fd::Error>* readError) const
{
    // Nothing is returned both when the file cannot be read and when there is no body. Only the
    // first case sets readError, so callers can pass it on as the underlying error.
    std::optional<std::string> bytes;
    if (!downloadDestinationPath().empty()) {
        auto read = fd::readFile(downloadDestinationPath());
        if (!read) {
            *readError = read.error();
            return std::nullopt;
        }
        bytes = std::move(*read);
    } else if (auto data = responseData()) {
        bytes = asText(*data);
    }
    if (!bytes)
        return std::nullopt;
    return fd::stringFromBytes(*bytes, responseEncoding());
}

void StreamWebPageRequest::parseAsCSS()
{
    // Needs no document lock, as libxml2 is not involved. The text is not kept either:
    // finishedFetchingExternalResources reads the style sheet again when it rewrites it.
    webContentType_ = kCSSContent;
    std::optional<fd::Error> readError;
    const auto css = readStyleSheet(&readError);
    if (!css) {
        failWithError(webPageError(kStreamWebPageUnreadableStyleSheetError, "Unable to read HTML string from response",
                                   readError));
        return;
    }
    {
        std::lock_guard resources(resourcesMutex_);
        resourceList_.clear();
    }
    for (const auto& url : CSSURLsFromString(*css))
        addURLToFetch(url);
    if (resourceList().empty()) {
        endRequest();
        return;
    }
    fetchResourcesLater();
}

// ---- Fetching ------------------------------------------------------------------------------------

bool StreamWebPageRequest::isInTree(const fd::URL& target) const
{
    // Compares whole absolute URLs with this request and the pages above it. This ends loops such
    // as a style sheet that imports itself, or two that import each other.
    const auto own = url();
    if (own && own->absoluteString() == target.absoluteString())
        return true;
    return std::find(ancestorURLs_.begin(), ancestorURLs_.end(), target.absoluteString()) != ancestorURLs_.end();
}

void StreamWebPageRequest::addURLToFetch(std::string_view text)
{
    const std::string_view reference = trimmed(text);
    // A data URL already carries its content, so there is nothing to fetch.
    if (reference.size() < 5 || lowered(reference.substr(0, 5)) == "data:")
        return;
    const auto base = url();
    if (!base)
        return;
    const auto resolved = fd::URL::parse(reference, *base);
    // Only web resources, and none that would fetch this page or one above it again.
    if (!resolved || !isHTTP(*resolved) || isInTree(*resolved))
        return;
    std::lock_guard lock(resourcesMutex_);
    // The key is the reference as the page writes it, not the resolved URL, because the rewriting
    // pass looks it up by that text. A reference used many times gets one entry, left empty until
    // its child succeeds.
    resourceList_.try_emplace(std::string(reference));
}

std::filesystem::path StreamWebPageRequest::cachePathForRequest(StreamHTTPRequest& request) const
{
    // The cache's own path comes first, if there is a cache and it offers one. Otherwise the name
    // is the MD5 digest of the URL in capitals, so the same URL maps to the same file each time.
    if (auto cache = downloadCache())
        if (auto path = cache->pathToStoreCachedResponseDataForRequest(request))
            return *path;
    const auto target = request.url();
    const std::string name = fd::text::uppercase(
        sec::hexDigest(sec::DigestAlgorithm::MD5, target ? target->absoluteString() : std::string()));
    return fd::cachesDirectory() / (name + ".html");
}

void StreamWebPageRequest::fetchResourcesLater()
{
    // Once the stream event that brought the body has let go of this request's
    // lock: the children's locks are never taken under it.
    auto self = selfPage();
    // The error is tested when the block runs, not when it is queued, because the request may have
    // failed or been cancelled in between.
    performOnRequestThread([self] {
        if (!self->error())
            self->fetchResources();
    });
}

void StreamWebPageRequest::fetchResources()
{
    // A queue left from an earlier load is stopped before the member is replaced, since its
    // reports would otherwise land in the new list.
    if (externalResourceQueue_)
        externalResourceQueue_->cancelAllOperations();
    auto self = selfPage();
    auto queue = StreamNetworkQueue::queue();
    queueDelegate_ = fd::make<ResourceQueueDelegate>(self);
    queue->setDelegate(queueDelegate_);
    queue->setShouldCancelAllRequestsOnFailure(shouldIgnoreExternalResourceErrors_);
    queue->setShowAccurateProgress(showAccurateProgress());
    using Forward = ResourceQueueDelegate;
    // The casts turn pointers to this delegate's methods into the queue's selector types, which
    // belong to a base class. That is valid only while the queue's delegate really is a
    // ResourceQueueDelegate, so the two must be changed together.
    queue->setQueueDidFinishSelector(static_cast<StreamNetworkQueue::QueueSelector>(&Forward::finished));
    queue->setRequestDidFinishSelector(static_cast<StreamNetworkQueue::Selector>(&Forward::succeeded));
    queue->setRequestDidFailSelector(static_cast<StreamNetworkQueue::Selector>(&Forward::failed));
    externalResourceQueue_ = queue;

    // Dereferenced below without a test: addURLToFetch adds nothing when the page has no URL, and
    // this method is reached only with a non-empty list.
    const auto base = url();
    for (const auto& [key, resource] : resourceList()) {
        // Each child is itself a web-page request, so a style sheet fetches and embeds its own
        // images before it reports success to this page.
        auto child = requestWithURL(fd::URL::parse(key, *base));
        child->setRequestHeaders(requestHeaders());
        child->setDownloadCache(downloadCache());
        child->setCachePolicy(cachePolicy());
        child->setCacheStoragePolicy(cacheStoragePolicy());
        // Carries the list key to externalResourceFetchSucceeded, which could not recover the
        // original text from the child's URL.
        child->setUserInfo(fd::Value::dictionary({{"Path", fd::Value(key)}}));
        child->setParentRequest(self);
        // The child gets this page's ancestors plus the page itself, which is what its own
        // isInTree tests against.
        child->ancestorURLs_ = ancestorURLs_;
        child->ancestorURLs_.push_back(base->absoluteString());
        // Passes on the mode as set, not the effective one. The child gets a file exactly when
        // this page has one, so it arrives at the same effective mode by itself.
        child->setUrlReplacementMode(urlReplacementMode_);
        child->setShouldResetDownloadProgress(false);
        // The child reports to this page, whose event methods below pass everything up to the
        // outermost page's delegates.
        child->setDelegate(self);
        child->setDownloadProgressDelegate(self);
        child->setUploadProgressDelegate(self);
        if (!downloadDestinationPath().empty())
            child->setDownloadDestinationPath(cachePathForRequest(*child));
        queue->addOperation(child);
    }
    // Started only after all children are added, so the queue cannot run empty and report its end
    // too early.
    queue->go();
}

void StreamWebPageRequest::externalResourceFetchSucceeded(StreamHTTPRequest& request)
{
    const std::string key(request.userInfo()["Path"].text());
    Resource resource;
    // The type becomes part of a data URL, so a response without one gets the generic binary type.
    resource.contentType =
        net::headerValue(request.responseHeaders(), "Content-Type").value_or("application/octet-stream");
    // Keeps either the path or the bytes, depending on where this page itself is stored. An empty
    // body in memory leaves both unset, and the reference then stays unchanged.
    if (!downloadDestinationPath().empty())
        resource.dataPath = request.downloadDestinationPath();
    else if (auto data = request.responseData(); data && !data->empty())
        resource.data = std::move(*data);
    std::lock_guard lock(resourcesMutex_);
    resourceList_[key] = std::move(resource);
}

void StreamWebPageRequest::externalResourceFetchFailed(StreamHTTPRequest& request)
{
    // Ends the page with the child's error only if the queue cancels on failure. Otherwise the
    // entry stays empty, contentForExternalURL finds no content, and the page keeps the original
    // reference.
    if (externalResourceQueue_ && externalResourceQueue_->shouldCancelAllRequestsOnFailure())
        endOnRequestThread(request.error());
}

std::optional<std::string> StreamWebPageRequest::contentForExternalURL(const std::string& reference) const
{
    Resource resource;
    {
        // Copies the entry and lets the lock go, so that reading a file and encoding it below do
        // not hold up children storing their results.
        std::lock_guard lock(resourcesMutex_);
        auto found = resourceList_.find(reference);
        if (found == resourceList_.end())
            return std::nullopt;
        resource = found->second;
    }
    if (effectiveMode() == kReplaceURLsWithLocalURLs) {
        if (!resource.dataPath)
            return std::nullopt;
        return relativePathTo(*resource.dataPath, downloadDestinationPath());
    }
    std::optional<Data> bytes = resource.data;
    // A page on disk can still ask for data URLs; the bytes are then loaded from the child's file.
    // A failed read gives no replacement instead of an empty one.
    if (resource.dataPath) {
        auto read = fd::readFile(*resource.dataPath);
        bytes = read ? std::optional<Data>(Data(read->begin(), read->end())) : std::nullopt;
    }
    if (!bytes || resource.contentType.empty())
        return std::nullopt;
    // For the type "text/plain" and the bytes "abc" the result is "data:text/plain;base64,YWJj".
    return "data:" + resource.contentType + ";base64," + base64forData(*bytes);
}

std::string StreamWebPageRequest::relativePathTo(const std::filesystem::path& target, const std::filesystem::path& from)
{
    std::vector<std::string> to, start;
    for (const auto& part : target)
        to.push_back(part.string());
    for (const auto& part : from)
        start.push_back(part.string());
    if (start.empty())
        return {};
    // Finds the first part where the two paths differ, climbs out of the remaining folders of
    // `from`, then goes down into the target. From /a/d/page.html to /a/b/x.png they differ at
    // "d": one folder remains, which gives "../b/x.png". In the same folder the result is just the
    // file name. Equal paths give an empty string.
    for (std::size_t i = 0; i < start.size(); ++i) {
        if (i < to.size() && start[i] == to[i])
            continue;
        if (i >= to.size())
            continue;
        std::string path;
        // The last part of `from` is the file name and needs no "../", hence the j + 1.
        for (std::size_t j = i; j + 1 < start.size(); ++j)
            path += "../";
        for (std::size_t j = i; j < to.size(); ++j)
            path += to[j] + (j + 1 < to.size() ? "/" : "");
        return path;
    }
    return {};
}

// ---- All resources are in --------------------------------------------------------------------

void StreamWebPageRequest::finishedFetchingExternalResources(StreamNetworkQueue&)
{
    // Runs when the queue is done: rewrites the body with the fetched resources, writes it back to
    // the file or memory it came from, then ends the request. A failure is collected on the way
    // and reported once, after the document lock has been released.
    const int mode = effectiveMode();
    std::optional<fd::Error> failure;
    // The references stay as they are, so the body needs no change and only the parsed tree has to
    // go.
    if (mode == kDontReplaceURLs) {
        freeDocument();
    } else if (webContentType_ == kCSSContent) {
        std::optional<fd::Error> readError;
        auto css = readStyleSheet(&readError);
        if (!css) {
            failure = webPageError(kStreamWebPageParseError, "Error: unable to read response CSS from disk", readError);
        } else if (!error()) {
            std::vector<std::string> urls;
            // The list keys are the very texts found in the style sheet, so they serve as the
            // strings to replace.
            for (const auto& [key, resource] : resourceList())
                urls.push_back(key);
            const std::string text =
                replacingURLs(std::move(*css), urls, [this](const std::string& u) { return contentForExternalURL(u); });
            // The file or body must keep the encoding the response declared. Characters it cannot
            // hold are converted with loss, and if the conversion fails altogether the text is
            // stored as it is.
            const auto bytes = fd::bytesFromString(text, responseEncoding(), fd::LossyConversion::Allow).value_or(text);
            if (!downloadDestinationPath().empty()) {
                std::ofstream out(downloadDestinationPath(), std::ios::binary | std::ios::trunc);
                out << bytes;
                if (!out)
                    failure = webPageError(kStreamWebPageParseError, "Error: unable to write response CSS to disk");
            } else {
                setRawResponseData(Data(bytes.begin(), bytes.end()));
            }
        }
    } else if (webContentType_ == kHTMLContent) {
        // Read before the document lock, which is never held while taking the request's own.
        const bool failed = error().has_value();
        const auto pageURL = url();
        std::unique_lock lock(documentLock());
        // The tree may already be gone, and after an error the page is not worth rewriting.
        if (doc_ && !failed) {
            if (auto xpathFailure = updateResourceURLs(pageURL)) {
                failure = webPageError(kStreamWebPageParseError, *xpathFailure);
            } else if (auto saved = doc_->save(encodingName())) {
                if (!downloadDestinationPath().empty()) {
                    std::ofstream out(downloadDestinationPath(), std::ios::binary | std::ios::trunc);
                    out << *saved;
                } else {
                    setRawResponseData(Data(saved->begin(), saved->end()));
                }
            }
        }
        // Reset directly, since freeDocument would wait for the lock already held here.
        doc_.reset();
    }
    // The error is asked for again, as the request may have failed or been cancelled while the
    // page was rewritten. A failure from the rewriting takes precedence.
    if (failure || error()) {
        endOnRequestThread(failure ? failure : error());
        return;
    }
    // Only the outermost page sets the final progress; a finished child is just one part of it.
    if (!parentRequest_) {
        if (auto progress = downloadProgressDelegate())
            progress->setProgress(contentLength() > 0 ? 1.0f : 0.0f);
    }
    // The stored body is no longer compressed.
    auto headers = responseHeaders();
    std::erase_if(headers, [](const net::HTTPHeaderField& field) {
        return fd::text::caseInsensitiveEquals(field.first, "Content-Encoding");
    });
    setResponseHeaders(std::move(headers));
    // Has to follow the new body and headers, so that the cache receives the rewritten page.
    // requestFinished relies on this when it ends cached responses without parsing them.
    if (mode != kDontReplaceURLs)
        if (auto cache = downloadCache())
            cache->storeResponseForRequest(*this, secondsToCache());
    endOnRequestThread(std::nullopt);
}

// ---- Events of the resources ----------------------------------------------------------------------

fd::Ref<StreamHTTPRequestDelegate> StreamWebPageRequest::eventDelegate() const
{
    // A nested child hands its events to the page above, which does the same, until the page
    // without a parent calls its own delegate.
    if (parentRequest_)
        return parentRequest_;
    return delegate();
}

void StreamWebPageRequest::requestStarted(StreamHTTPRequest& request)
{
    // The request passed on is the one that caused the event, not this page, so the delegate can
    // tell a resource from the page. The other event methods do the same.
    if (auto d = eventDelegate())
        d->requestStarted(request);
}

void StreamWebPageRequest::requestDidReceiveResponseHeaders(StreamHTTPRequest& request,
                                                            const net::HTTPHeaderFields& headers)
{
    if (auto d = eventDelegate())
        d->requestDidReceiveResponseHeaders(request, headers);
}

void StreamWebPageRequest::requestWillRedirectToURL(StreamHTTPRequest& request, const fd::URL& target)
{
    if (auto d = eventDelegate())
        d->requestWillRedirectToURL(request, target);
}

// Hears that a child has finished. It is separate from the overload without arguments, which
// handles the arrival of this page's own body.
void StreamWebPageRequest::requestFinished(StreamHTTPRequest& request)
{
    if (auto d = eventDelegate())
        d->requestFinished(request);
}

void StreamWebPageRequest::requestFailed(StreamHTTPRequest& request)
{
    if (auto d = eventDelegate())
        d->requestFailed(request);
}

void StreamWebPageRequest::requestDidReceiveData(StreamHTTPRequest& request, const std::vector<std::uint8_t>& data)
{
    if (auto d = eventDelegate())
        d->requestDidReceiveData(request, data);
}

void StreamWebPageRequest::authenticationNeededForRequest(StreamHTTPRequest& request)
{
    if (auto d = eventDelegate())
        d->authenticationNeededForRequest(request);
}

void StreamWebPageRequest::proxyAuthenticationNeededForRequest(StreamHTTPRequest& request)
{
    if (auto d = eventDelegate())
        d->proxyAuthenticationNeededForRequest(request);
}

bool StreamWebPageRequest::respondsToDataSelector(DataSelector selector) const
{
    // Questions take the same way up as events, so a child behaves as the outermost delegate
    // wants. Without a delegate the answer is no.
    auto d = eventDelegate();
    return d && d->respondsToDataSelector(selector);
}

bool StreamWebPageRequest::respondsToRedirectSelector(RedirectSelector selector) const
{
    auto d = eventDelegate();
    return d && d->respondsToRedirectSelector(selector);
}

bool StreamWebPageRequest::answersAuthenticationChallenges() const
{
    // Asked both by the children and by the resource queue's delegate, so a challenge is offered
    // only if someone at the top can answer it.
    auto d = eventDelegate();
    return d && d->answersAuthenticationChallenges();
}

void StreamWebPageRequest::requestDidReceiveBytes(StreamHTTPRequest& request, std::int64_t bytes)
{
    // Progress climbs the parents like the events do, but ends at the download progress delegate,
    // a separate object from the event delegate. The outermost page thus adds up the bytes of the
    // whole tree.
    if (parentRequest_)
        parentRequest_->requestDidReceiveBytes(request, bytes);
    else if (auto d = downloadProgressDelegate())
        d->requestDidReceiveBytes(request, bytes);
}

void StreamWebPageRequest::requestDidSendBytes(StreamHTTPRequest& request, std::int64_t bytes)
{
    // The same climb, ending at the upload progress delegate.
    if (parentRequest_)
        parentRequest_->requestDidSendBytes(request, bytes);
    else if (auto d = uploadProgressDelegate())
        d->requestDidSendBytes(request, bytes);
}

void StreamWebPageRequest::requestIncrementDownloadSizeBy(StreamHTTPRequest& request, std::int64_t amount)
{
    // Expected sizes must take the same route as the received bytes, or the two would be counted
    // in different places.
    if (parentRequest_)
        parentRequest_->requestIncrementDownloadSizeBy(request, amount);
    else if (auto d = downloadProgressDelegate())
        d->requestIncrementDownloadSizeBy(request, amount);
}

void StreamWebPageRequest::requestIncrementUploadSizeBy(StreamHTTPRequest& request, std::int64_t amount)
{
    if (parentRequest_)
        parentRequest_->requestIncrementUploadSizeBy(request, amount);
    else if (auto d = uploadProgressDelegate())
        d->requestIncrementUploadSizeBy(request, amount);
}

} // namespace tov
