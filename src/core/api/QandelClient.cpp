// The registry, the building of a signed call, and the road of its reply to the callback.
#include "core/api/QandelClient.h"

#include "core/session/DeviceUDID.h"
#include "device/Device.h"
#include "dispatch/Main.h"
#include "dispatch/Thread.h"
#include "foundation/JsonSerialization.h"
#include "foundation/Log.h"
#include "foundation/Settings.h"
#include "foundation/Text.h"
#include "network/URLConnection.h"

#include <cmath>
#include <mutex>

namespace tov {

namespace {

constexpr double kDefaultLoadingSeconds = 10;
constexpr const char* kBuildFailure = "序列化实体失败，请检查返回JSON是否正确！";
// A common server's cap on the request line ("GET <target> HTTP/1.1").
constexpr std::size_t kMostRequestLineBytes = 8 * 1024;
constexpr const char* kTooLongDomain = "QandelClientTooLong";

struct Registry {
    std::mutex mutex;
    std::map<std::string, fd::Ref<QandelClient>, std::less<>> clients;
    std::optional<std::string> defaultKey;
};

Registry& registry()
{
    static Registry shared;
    return shared;
}

// The vendor identifier from system version 6 on, the shared device id before.
std::string deviceIdentifier()
{
    if (fd::Value(device::Device::systemVersion()).doubleValue() < 6.0)
        return DeviceUDID::value();
    auto vendor = device::Device::identifierForVendor();
    return vendor.ok() ? vendor.value() : std::string();
}

// The client's one error over its cause, said unless silent.
fd::Error clientFailure(const fd::Error& failure, ErrorAlert errorAlert)
{
    fd::logWarning("Error happened = %s", failure.description().c_str());
    if (errorAlert == ErrorAlert::Show) {
        const char* said = failure.domain() == kTooLongDomain ? kSendTooLongMessage : kQandelFailureDomain;
        dispatch::performOnMain([said] { QandeliOSUtil::showTextHUD(said); });
    }
    // The one error, with the cause kept for whoever reports it.
    return fd::Error(kQandelFailureDomain, -1,
                     fd::Value::dictionary({{fd::kUnderlyingErrorKey, fd::Value(fd::make<fd::ErrorBox>(failure))}}));
}

// Whether a GET of the URL leaves its request line within what a server
// takes (counting the scheme and host as well: a little to spare).
bool fitsInRequestLine(std::string_view url)
{
    return std::string_view("GET ").size() + url.size() + std::string_view(" HTTP/1.1").size() <= kMostRequestLineBytes;
}

fd::Error tooLongToSend()
{
    return fd::Error::withDescription(kTooLongDomain, 414, "the request line would be too long");
}

// The server refused the request for its length, whatever its body says.
bool refusedAsTooLong(const net::URLReply& reply)
{
    const long status = reply.response ? reply.response->statusCode() : 0;
    return status == 413 || status == 414;
}

// Turns what the network delivered into the record, or the client's one error.
QandelResult outcome(const fd::ErrorOr<net::URLReply>& reply, const fd::Class& replyClass, ErrorAlert errorAlert)
{
    fd::Error failure;
    if (!reply.ok()) {
        failure = reply.error();
    } else if (refusedAsTooLong(*reply)) {
        failure = fd::Error(kTooLongDomain, reply->response->statusCode());
    } else {
        std::string_view body(reinterpret_cast<const char*>(reply->data.data()), reply->data.size());
        if (fd::logs(fd::LogLevel::Debug))
            fd::logText(fd::text::isValidUtf8(body) ? std::string(body) : fd::text::repairUtf8(body),
                        fd::LogLevel::Debug);
        auto json = body.empty() ? fd::ErrorOr<fd::Value>(recordError("the reply is empty"))
                                 : fd::JsonSerialization::parse(body);
        auto record = json.ok() ? QandelEntityProtocol::build(replyClass, json.value())
                                : QandelResult(json.error());
        if (record.ok())
            return record;
        fd::logWarning("Error happened = %s", kBuildFailure);
        failure = record.error();
    }
    return clientFailure(failure, errorAlert);
}

void deliver(const QandelCallback& callback, const QandelResult& result, CallbackThread thread)
{
    if (!callback)
        return;
    if (thread == CallbackThread::Main) {
        // Queued without waiting: a main thread that waits on the client's
        // queue would otherwise never get to run it.
        dispatch::performOnMain([callback, result] { callback(result); });
        return;
    }
    dispatch::Thread::detach([callback, result] { callback(result); }, "QandelClient.callback");
}

} // namespace

struct QandelClient::Outgoing {
    net::URLRequest request;
    // Too long to go: refused before sending.
    bool tooLong = false;
};

bool failedAsTooLong(const fd::Error& error)
{
    const std::optional<fd::Error> cause = fd::underlyingError(error);
    return error.domain() == kQandelFailureDomain && cause && cause->domain() == kTooLongDomain;
}

fd::Ref<QandelClient> QandelClient::registeriOSClient(std::string appKey, std::string appSecret, std::string apiUrl)
{
    auto client = std::make_shared<QandelClient>(appKey, std::move(appSecret), std::move(apiUrl));
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.clients.insert_or_assign(appKey, client);
    if (!r.defaultKey)
        r.defaultKey = std::move(appKey);
    return client;
}

fd::Ref<QandelClient> QandelClient::registerFromSettings(const fd::Settings& settings)
{
    return registeriOSClient(settings.string(kAppKeySetting, kDefaultAppKey),
                             settings.string(kAppSecretSetting, kDefaultAppSecret),
                             settings.string(kApiUrlSetting, kDefaultApiUrl));
}

fd::Ref<QandelClient> QandelClient::getiOSClientByAppKey(std::string_view appKey)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.clients.find(appKey);
    return it == r.clients.end() ? nullptr : it->second;
}

fd::Ref<QandelClient> QandelClient::getDefaultiOSClient()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.defaultKey)
        return nullptr;
    auto it = r.clients.find(*r.defaultKey);
    return it == r.clients.end() ? nullptr : it->second;
}

QandelClient::QandelClient(std::string appKey, std::string appSecret, std::string apiUrl)
    : appKey_(std::move(appKey)), appSecret_(std::move(appSecret)), apiUrl_(std::move(apiUrl)),
      queue_(dispatch::OperationQueue::make("QandelClient")), deviceUUID_(deviceIdentifier())
{
    fd::logDebug("current device UUID: %s", deviceUUID_.c_str());
}

void QandelClient::api(HTTPVerb verb, std::string_view requestMethod, const QandelParams& params,
                       QandelCallback callback, const fd::Class& replyClass, CallbackThread callbackThread,
                       ErrorAlert errorAlert, double timeoutInterval, std::optional<std::string> loadingText,
                       double loadingTime)
{
    call(apiUrl_, verb, requestMethod, params, std::move(callback), replyClass, callbackThread, errorAlert,
         timeoutInterval, std::move(loadingText), loadingTime);
}

QandelResult QandelClient::api(HTTPVerb verb, std::string_view requestMethod, const QandelParams& params,
                               const fd::Class& replyClass, ErrorAlert errorAlert, double timeoutInterval,
                               std::optional<std::string> loadingText, double loadingTime)
{
    return call(apiUrl_, verb, requestMethod, params, replyClass, errorAlert, timeoutInterval,
                std::move(loadingText), loadingTime);
}

void QandelClient::call(std::string_view url, HTTPVerb verb, std::string_view requestMethod,
                        const QandelParams& params, QandelCallback callback, const fd::Class& replyClass,
                        CallbackThread callbackThread, ErrorAlert errorAlert, double timeoutInterval,
                        std::optional<std::string> loadingText, double loadingTime)
{
    Outgoing outgoing = build(url, verb, requestMethod, params, timeoutInterval, loadingText, loadingTime);
    if (outgoing.tooLong) {
        deliver(callback, clientFailure(tooLongToSend(), errorAlert), callbackThread);
        return;
    }
    net::URLConnection::sendAsynchronousRequest(
        outgoing.request, queue_,
        [callback = std::move(callback), replyClass = &replyClass, callbackThread,
         errorAlert](const fd::ErrorOr<net::URLReply>& reply) {
            QandelResult result = outcome(reply, *replyClass, errorAlert);
            deliver(callback, result, callbackThread);
            if (result.ok())
                QandeliOSUtil::dismissStatusHUD();
        });
}

QandelResult QandelClient::call(std::string_view url, HTTPVerb verb, std::string_view requestMethod,
                                const QandelParams& params, const fd::Class& replyClass, ErrorAlert errorAlert,
                                double timeoutInterval, std::optional<std::string> loadingText, double loadingTime)
{
    Outgoing outgoing = build(url, verb, requestMethod, params, timeoutInterval, loadingText, loadingTime);
    if (outgoing.tooLong)
        return clientFailure(tooLongToSend(), errorAlert);
    return outcome(net::URLConnection::sendSynchronousRequest(outgoing.request), replyClass, errorAlert);
}

bool QandelClient::prepareRequest(const QandelParams& params, QandelTextParams& reqParams,
                                  QandelFileParams& files) const
{
    for (const auto& [name, value] : params) {
        if (const auto* file = std::get_if<fd::Ref<QandelAttachment>>(&value))
            files.insert_or_assign(name, *file);
        else
            reqParams.insert_or_assign(name, std::get<std::string>(value));
    }
    if (!appKey_.empty())
        reqParams["appkey"] = appKey_;
    reqParams["signmethod"] = "md5";
    reqParams["timestamp"] = std::to_string(static_cast<long>(std::trunc(fd::Date::now().secondsSince1970)));
    reqParams["deviceid"] = deviceUUID_;
    QandeliOSUtil::sign(reqParams, appSecret_);
    return !files.empty();
}

QandelClient::Outgoing QandelClient::build(std::string_view url, HTTPVerb verb, std::string_view requestMethod,
                                           const QandelParams& params, double timeoutInterval,
                                           const std::optional<std::string>& loadingText, double loadingTime) const
{
    QandelTextParams reqParams{{"method", std::string(requestMethod)}};
    QandelFileParams files;
    const bool hasFiles = prepareRequest(params, reqParams, files);
    const std::string query = QandeliOSUtil::queryText(reqParams);
    const std::string verbName = QandeliOSUtil::GetHTTPMethodFromEnum(verb);

    Outgoing outgoing{net::URLRequest(std::string(url),
                                      net::URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData,
                                      timeoutInterval)};
    net::URLRequest& request = outgoing.request;
    const bool get = fd::text::caseInsensitiveEquals(verbName, "Get");
    if (get)
        request.setURL(std::string(url) + "?" + query);
    outgoing.tooLong = get && !fitsInRequestLine(request.url());
    // Nothing to wait for when nothing goes.
    if (loadingText && !outgoing.tooLong) {
        std::string label = loadingText->empty() ? "Loading..." : *loadingText;
        int seconds = static_cast<int>(loadingTime == 0 ? kDefaultLoadingSeconds : std::trunc(loadingTime));
        dispatch::performOnMain([label, seconds] { QandeliOSUtil::showLoadingHUD(label, seconds); });
    }
    if (get) {
        fd::logDebug("_url:%s", request.url().c_str());
        return outgoing;
    }
    if (!verbName.empty())
        request.setHTTPMethod(verbName);
    if (hasFiles)
        QandeliOSUtil::setMultipartPostBody(request, reqParams, files);
    else
        request.setHTTPBody(query);
    return outgoing;
}

} // namespace tov
