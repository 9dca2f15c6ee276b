// The client of the school's API server: every server call goes through it.
// A call adds the common parameters and the signature, goes out as a GET
// query or a multipart POST, and its JSON reply is built into the reply class
// the request names; the record, or the error "请求超时！" (-1), reaches the
// callback. Clients live in a registry by app key; the first one registered
// is the default every request class uses.
#pragma once

#include "core/api/QandeliOSUtil.h"
#include "dispatch/OperationQueue.h"
#include "foundation/Object.h"
#include "foundation/Runtime.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tov {

namespace fd {
class Settings;
}

// The domain (and text shown) of every failed call; its code is -1.
inline constexpr const char* kQandelFailureDomain = "请求超时！";
// A call too long to go: a GET whose request line would pass what a server
// takes (8 KB) is not sent, and one the server refuses for its length (HTTP
// 414, or 413 for a body) fails the same way. It fails as every call does,
// with this cause under the error, and says this text instead of the other.
inline constexpr const char* kSendTooLongMessage = "内容过长，请删减后再发送";
bool failedAsTooLong(const fd::Error& error);

// The caller's parameters: text values, or files sent as multipart parts.
using QandelParamValue = std::variant<std::string, fd::Ref<QandelAttachment>>;
using QandelParams = std::map<std::string, QandelParamValue>;

using QandelCallback = std::function<void(const QandelResult&)>;

// A callback bound to a target held weakly: it does nothing once the target is gone.
template <class T> QandelCallback targetCallback(const fd::Ref<T>& target, void (T::*callback)(const QandelResult&))
{
    return [weak = fd::Weak<T>(target), callback](const QandelResult& result) {
        if (auto strong = weak.lock())
            ((*strong).*callback)(result);
    };
}

// Where an asynchronous call's callback runs: queued on the main run loop
// (the client's queue does not wait for it, so a main thread that waits on
// the queue cannot deadlock with it), or on a thread of its own.
enum class CallbackThread { Main, Own };
// Whether a failed call shows "请求超时！" as a 2 s text HUD.
enum class ErrorAlert { Show, Silent };

class QandelClient : public fd::Object {
public:
    // The time-out every request class passes.
    static constexpr double kRequestTimeout = 20.0;

    // Settings of the registered client, with their defaults.
    static constexpr const char* kAppKeySetting = "app.key";
    static constexpr const char* kAppSecretSetting = "app.secret";
    static constexpr const char* kApiUrlSetting = "api.url";
    static constexpr const char* kDefaultAppKey = "BxmlbGehYpqqjxPxrJ";
    static constexpr const char* kDefaultAppSecret = "EgfmzEmmHroslvUpjI";
    static constexpr const char* kDefaultApiUrl = "http://127.0.0.1:8080/api.ashx";

    // ---- Registry -----------------------------------------------------------
    static fd::Ref<QandelClient> registeriOSClient(std::string appKey, std::string appSecret, std::string apiUrl);
    // Registers the client that the settings name (key, secret and endpoint).
    static fd::Ref<QandelClient> registerFromSettings(const fd::Settings& settings);
    static fd::Ref<QandelClient> getiOSClientByAppKey(std::string_view appKey);
    static fd::Ref<QandelClient> getDefaultiOSClient();

    // Fixes the device identifier and makes the client's operation queue.
    QandelClient(std::string appKey, std::string appSecret, std::string apiUrl);

    const std::string& appKey() const { return appKey_; }
    const std::string& appSecret() const { return appSecret_; }
    const std::string& apiUrl() const { return apiUrl_; }
    const fd::Ref<dispatch::OperationQueue>& queue() const { return queue_; }
    const std::string& deviceUUID() const { return deviceUUID_; }

    // ---- Calls ---------------------------------------------------------------
    // A loading text shows the loading HUD ("Loading..." for the empty text)
    // for the loading time cut to whole seconds (10 s for 0); none shows nothing.
    void api(HTTPVerb verb, std::string_view requestMethod, const QandelParams& params, QandelCallback callback,
             const fd::Class& replyClass, CallbackThread callbackThread, ErrorAlert errorAlert,
             double timeoutInterval, std::optional<std::string> loadingText, double loadingTime);
    // Waits for the reply on the caller's thread.
    QandelResult api(HTTPVerb verb, std::string_view requestMethod, const QandelParams& params,
                     const fd::Class& replyClass, ErrorAlert errorAlert, double timeoutInterval,
                     std::optional<std::string> loadingText, double loadingTime);
    void call(std::string_view url, HTTPVerb verb, std::string_view requestMethod, const QandelParams& params,
              QandelCallback callback, const fd::Class& replyClass, CallbackThread callbackThread,
              ErrorAlert errorAlert, double timeoutInterval, std::optional<std::string> loadingText,
              double loadingTime);
    QandelResult call(std::string_view url, HTTPVerb verb, std::string_view requestMethod, const QandelParams& params,
                      const fd::Class& replyClass, ErrorAlert errorAlert, double timeoutInterval,
                      std::optional<std::string> loadingText, double loadingTime);

    // Splits the caller's bag into text parameters and files, then adds the
    // common parameters and the signature; true when there are files.
    bool prepareRequest(const QandelParams& params, QandelTextParams& reqParams, QandelFileParams& files) const;

private:
    struct Outgoing;

    Outgoing build(std::string_view url, HTTPVerb verb, std::string_view requestMethod, const QandelParams& params,
                   double timeoutInterval, const std::optional<std::string>& loadingText, double loadingTime) const;

    std::string appKey_;
    std::string appSecret_;
    std::string apiUrl_;
    fd::Ref<dispatch::OperationQueue> queue_;
    std::string deviceUUID_;
};

} // namespace tov
