// A request that downloads an HTML page or a CSS style sheet with the
// resources it names (style sheets, scripts, images, frames, media), each by
// a child request on a network queue, and then rewrites the references: to
// "data:" URIs (mode 1) or to relative paths of the stored files (mode 2).
//
// Only http and https references are fetched, and never one whose URL is the
// request's own or one of its parents' (a style sheet that names itself).
// Mode 2 without a download destination path has no files to point at and
// works as mode 1. The page's delegate and progress delegates hear the
// events of all its resources.
#pragma once

#include "http/stream/StreamHTTPRequest.h"
#include "http/stream/StreamNetworkQueue.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

class StreamWebPageDocument;

// Codes of the web-page request's own failures.
inline constexpr long kStreamWebPageUnreadableStyleSheetError = 100;
inline constexpr long kStreamWebPageParseError = 101;

class StreamWebPageRequest : public StreamHTTPRequest,
                             public StreamNetworkQueueDelegate,
                             public StreamProgressDelegate {
public:
    enum ReplacementMode : int {
        kDontReplaceURLs = 0,
        kReplaceURLsWithDataURLs = 1,
        kReplaceURLsWithLocalURLs = 2,
    };
    enum WebContentType : int { kNotParsed = 0, kHTMLContent = 1, kCSSContent = 2 };

    // What arrived for one resource.
    struct Resource {
        std::string contentType;
        std::optional<std::filesystem::path> dataPath;
        std::optional<Data> data;
    };

    static fd::Ref<StreamWebPageRequest> requestWithURL(std::optional<fd::URL> url);
    static fd::Ref<StreamWebPageRequest> requestWithURL(std::string_view urlText);
    explicit StreamWebPageRequest(std::optional<fd::URL> url);
    ~StreamWebPageRequest() override;

    const fd::Ref<StreamNetworkQueue>& externalResourceQueue() const { return externalResourceQueue_; }
    // One entry per reference as written in the page (trimmed).
    std::map<std::string, Resource> resourceList() const;
    const fd::Ref<StreamWebPageRequest>& parentRequest() const { return parentRequest_; }
    void setParentRequest(fd::Ref<StreamWebPageRequest> parent) { parentRequest_ = std::move(parent); }
    int urlReplacementMode() const { return urlReplacementMode_; }
    void setUrlReplacementMode(int mode) { urlReplacementMode_ = mode; }
    // YES: a failed resource cancels the others and fails the page; NO: it is skipped.
    bool shouldIgnoreExternalResourceErrors() const { return shouldIgnoreExternalResourceErrors_; }
    void setShouldIgnoreExternalResourceErrors(bool v) { shouldIgnoreExternalResourceErrors_ = v; }
    int webContentType() const { return webContentType_; }

    // ---- Pieces (public for the tests and the fuzzer) ---------------------------------------
    // The url(...) references of a style sheet, unquoted and trimmed.
    static std::vector<std::string> CSSURLsFromString(std::string_view css);
    // The URLs one matched node of a page asks to fetch (before trimming and checks).
    static std::vector<std::string> resourceURLsOfReference(std::string_view element, std::string_view name,
                                                            std::string_view text, std::string_view rel);
    // Every occurrence of each URL that has a replacement, replaced.
    static std::string replacingURLs(std::string text, const std::vector<std::string>& urls,
                                     const std::function<std::optional<std::string>(const std::string&)>& replacement);
    // The path from the folder of `from` (a file) to `target`; "" for an empty start.
    static std::string relativePathTo(const std::filesystem::path& target, const std::filesystem::path& from);
    // libxml2's name for the response encoding; null when libxml2 should detect it.
    const char* encodingName() const;
    // The file a child's resource is downloaded to.
    std::filesystem::path cachePathForRequest(StreamHTTPRequest& request) const;
    // The text that replaces a reference, or nothing.
    std::optional<std::string> contentForExternalURL(const std::string& url) const;
    void addURLToFetch(std::string_view url);

    // ---- Queue callbacks (main thread) -----------------------------------------------------------
    void externalResourceFetchSucceeded(StreamHTTPRequest& request);
    void externalResourceFetchFailed(StreamHTTPRequest& request);
    void finishedFetchingExternalResources(StreamNetworkQueue& queue);

    void markAsFinished() override;

    // ---- Events of the resources, passed up to the page's own delegates -----------------------
    void requestStarted(StreamHTTPRequest& request) override;
    void requestDidReceiveResponseHeaders(StreamHTTPRequest& request, const net::HTTPHeaderFields& headers) override;
    void requestWillRedirectToURL(StreamHTTPRequest& request, const fd::URL& url) override;
    void requestFinished(StreamHTTPRequest& request) override;
    void requestFailed(StreamHTTPRequest& request) override;
    void requestDidReceiveData(StreamHTTPRequest& request, const std::vector<std::uint8_t>& data) override;
    void authenticationNeededForRequest(StreamHTTPRequest& request) override;
    void proxyAuthenticationNeededForRequest(StreamHTTPRequest& request) override;
    bool respondsToDataSelector(DataSelector selector) const override;
    bool respondsToRedirectSelector(RedirectSelector selector) const override;
    bool answersAuthenticationChallenges() const override;
    void requestDidReceiveBytes(StreamHTTPRequest& request, std::int64_t bytes) override;
    void requestDidSendBytes(StreamHTTPRequest& request, std::int64_t bytes) override;
    void requestIncrementDownloadSizeBy(StreamHTTPRequest& request, std::int64_t amount) override;
    void requestIncrementUploadSizeBy(StreamHTTPRequest& request, std::int64_t amount) override;

protected:
    void requestFinished() override;

private:
    void parseAsHTML();
    void parseAsCSS();
    std::optional<std::string> updateResourceURLs(const std::optional<fd::URL>& pageURL);
    void fetchResources();
    void fetchResourcesLater();
    // The mode in force: 2 without a download path works as 1.
    int effectiveMode() const;
    std::optional<std::string> readStyleSheet(std::optional<fd::Error>* readError) const;
    bool isInTree(const fd::URL& url) const;
    // Ends now: success is reported unless there is an error.
    void endRequest();
    void endOnRequestThread(std::optional<fd::Error> error);
    void freeDocument();
    fd::Ref<StreamWebPageRequest> selfPage();
    // The delegate to pass a resource's event to: the parent's, up to the page's own.
    fd::Ref<StreamHTTPRequestDelegate> eventDelegate() const;

    class ResourceQueueDelegate;
    fd::Ref<StreamNetworkQueue> externalResourceQueue_;
    fd::Ref<ResourceQueueDelegate> queueDelegate_;
    mutable std::mutex resourcesMutex_;
    std::map<std::string, Resource> resourceList_;
    std::unique_ptr<StreamWebPageDocument> doc_;
    int webContentType_ = kNotParsed;
    fd::Ref<StreamWebPageRequest> parentRequest_;
    // The URLs of the requests above this one, never fetched again below it.
    std::vector<std::string> ancestorURLs_;
    int urlReplacementMode_ = kDontReplaceURLs;
    bool shouldIgnoreExternalResourceErrors_ = true;
};

} // namespace tov
