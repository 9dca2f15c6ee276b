// The version document fetch.
#include "core/api/VersionRequest.h"

#include "core/api/ApiHost.h"
#include "core/api/QandelClient.h"
#include "core/hud/HUDPresenter.h"
#include "dispatch/OperationQueue.h"
#include "dispatch/Thread.h"
#include "foundation/Log.h"
#include "network/URLConnection.h"
#include "support/xml/XMLReader.h"
#include "uikit/UIApplication.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>

namespace tov {

namespace {

// One element of the version document: its text, empty when missing; an
// element of another kind fails the reading.
std::optional<std::string> versionElementText(const fd::Value& parent, std::string_view name)
{
    const fd::Value& element = parent[name];
    if (element.isNil())
        return std::string();
    if (!element.isDictionary())
        return std::nullopt;
    const fd::Value& text = element["text"];
    // An element that is present but has no text of its own, for example one with only child
    // elements, reads as empty like a missing one.
    return text.isText() ? std::string(text.text()) : std::string();
}

} // namespace

fd::Ref<VersionRequest> VersionRequest::Instance()
{
    static std::mutex classLock;
    static fd::Ref<VersionRequest> shared;
    // The lock covers both the test and the creation, so two threads cannot each make an instance.
    std::lock_guard lock(classLock);
    if (!shared)
        shared = fd::make<VersionRequest>();
    return shared;
}

std::string VersionRequest::versionUrl()
{
    return "http://" + apiHost() + "/version.xml";
}

void VersionRequest::Version(Callback callback)
{
    net::URLRequest request(versionUrl(), net::URLRequestCachePolicy::UseProtocolCachePolicy, kTimeout);
    auto queue = dispatch::OperationQueue::make("VersionRequest");
    net::URLConnection::sendAsynchronousRequest(
        request, queue, [callback = std::move(callback)](const fd::ErrorOr<net::URLReply>& reply) {
            // Starts as an error; both branches below replace it with the connection's error or
            // the parser's result.
            fd::ErrorOr<fd::Value> document = fd::Error();
            if (!reply) {
                document = reply.error();
            } else {
                document = XMLReader::dictionaryForXMLData(reply->data);
                if (!document) {
                    fd::logWarning("Error happened = %s", "序列化实体失败，请检查返回JSON是否正确！");
                    // The parser's own error is swapped for code -1 in the shared failure domain,
                    // so callers meet one kind of error for any unreadable document.
                    document = fd::Error(kQandelFailureDomain, -1);
                }
            }
            // The status HUD of the more tab's check goes as the document arrives.
            if (document)
                HUDPresenter::current()->dismissStatusHUD();
            // A detached thread keeps a slow callback from holding up the request's queue. The
            // callback must switch to the main thread itself before it touches the user interface.
            dispatch::Thread::detach([callback, document = std::move(document)] { callback(document); });
        });
}

std::optional<VersionRequest::VersionInfo> VersionRequest::readVersionDocument(const fd::Value& document)
{
    const fd::Value& root = document["quobraflex"];
    // Nil passes here and for "iphone" below, so a document without these elements gives a
    // VersionInfo with empty texts, while an element of the wrong kind gives nothing.
    if (!root.isNil() && !root.isDictionary())
        return std::nullopt;
    const fd::Value& iphone = root["iphone"];
    if (!iphone.isNil() && !iphone.isDictionary())
        return std::nullopt;
    const std::optional<std::string> versionCode = versionElementText(iphone, "versionCode");
    const std::optional<std::string> url = versionElementText(iphone, "downloadUrl");
    const std::optional<std::string> updateLog = versionElementText(iphone, "updateLog");
    const std::optional<std::string> update = versionElementText(iphone, "update");
    // One badly shaped field rejects the whole document, so a caller never sees a partly read
    // release.
    if (!versionCode || !url || !updateLog || !update)
        return std::nullopt;
    return VersionInfo{*versionCode, *url, *updateLog, textBoolValue(*update)};
}

// The first differing part from the left decides. "1.10" against "1.9" finds 1 equal to 1, then 10
// above 9, and gives true. "2.0" against "2" fills the missing part with 0, finds no difference
// and gives false. A text with no leading number has no parts and so compares like "0".
bool VersionRequest::isNewerVersion(std::string_view candidate, std::string_view running)
{
    // The leading dotted number of each text; missing parts count 0.
    auto parts = [](std::string_view text) {
        std::vector<long> numbers;
        std::size_t i = 0;
        while (i < text.size() && text[i] == ' ')
            ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            long n = 0;
            // A number too large for long reports an error; reading stops there and the parts
            // before it still count.
            auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), n);
            if (ec != std::errc())
                break;
            numbers.push_back(n);
            i = static_cast<std::size_t>(end - text.data());
            // A dot is skipped only when a digit follows, so "1.2beta" and "1.2." both read as 1
            // and 2.
            if (i + 1 < text.size() && text[i] == '.' && text[i + 1] >= '0' && text[i + 1] <= '9')
                ++i;
            else
                break;
        }
        return numbers;
    };
    const std::vector<long> a = parts(candidate), b = parts(running);
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const long x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

bool VersionRequest::textBoolValue(std::string_view text)
{
    return fd::Value(text).boolValue();
}

std::optional<std::string> VersionRequest::downloadAddress(std::string_view url)
{
    std::string_view trimmed = url;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t'))
        trimmed.remove_prefix(1);
    // A scheme: letters, digits, "+", "-" and "." before a colon that is
    // not the start of a port number.
    const std::size_t colon = trimmed.find(':');
    // Without a colon the head is the whole text; the npos test below then rules out a scheme.
    const std::string_view head = trimmed.substr(0, colon);
    const bool schemeShaped = colon != std::string_view::npos && !head.empty() && std::isalpha(static_cast<unsigned char>(head[0])) &&
                              std::all_of(head.begin(), head.end(), [](char c) {
                                  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                              });
    // "host:8080/app" has the shape of a scheme named "host", but the digit after the colon marks
    // a port, so it is treated as a bare address and gets the prefix. "ftp:x" has no such digit
    // and is refused below.
    const bool port = schemeShaped && colon + 1 < trimmed.size() && std::isdigit(static_cast<unsigned char>(trimmed[colon + 1]));
    std::string address;
    if (schemeShaped && !port) {
        // Only this copy is lowercased for the comparison; the returned address keeps its
        // spelling.
        std::string scheme(head);
        for (char& c : scheme)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Requiring "://" also refuses "http:host", and it guarantees the separator that the
        // search for the rest relies on.
        if ((scheme != "http" && scheme != "https") || !trimmed.substr(colon).starts_with("://"))
            return std::nullopt;
        address = std::string(trimmed);
    } else {
        address = "http://" + std::string(trimmed);
    }
    // Both branches leave "://" in the address, so the search cannot fail and the 3 added lands on
    // the first character after it.
    const std::string_view rest = std::string_view(address).substr(address.find("://") + 3);
    // An address without a host is refused. That includes an empty input, which has become the
    // bare prefix by now.
    if (rest.empty() || rest.front() == '/' || rest.front() == ':')
        return std::nullopt;
    return address;
}

void VersionRequest::openDownload(const std::optional<std::string>& url)
{
    const std::optional<std::string> address = url ? downloadAddress(*url) : std::nullopt;
    // The missing address is tested first, since the host check dereferences it.
    if (!address || hostOfUrl(*address) != apiHost()) {
        fd::logWarning("download address refused: %s", url ? url->c_str() : "");
        // The first message is for a well-formed address on another host, the second for a missing
        // or malformed one.
        QandeliOSUtil::showMessageBox(address ? "下载地址不在学校的服务器上，无法打开，请联系学校获取新版本"
                                              : "下载地址无效，无法打开，请联系学校获取新版本");
        return;
    }
    ui::UIApplication::sharedApplication().openURL(*address);
}

} // namespace tov
