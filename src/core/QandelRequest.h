// What every request class shares: one instance per class, made on first
// use, and the call through the default client with the flags every request
// passes (callback on the main run loop, failures shown, 20 s time-out).
// A request class derives as `class XRequest : public QandelRequest<XRequest>`
// and adds one operation named after the server method.
#pragma once

#include "core/QandelClient.h"

#include <optional>
#include <string>
#include <string_view>

namespace tov {

template <class Self> class QandelRequest : public fd::Object {
public:
    // Safe from any thread: concurrent first calls make one instance.
    static fd::Ref<Self> Instance()
    {
        static const fd::Ref<Self> instance = std::make_shared<Self>();
        return instance;
    }

protected:
    // Before any client is registered nothing is sent and the callback never runs.
    static void send(HTTPVerb verb, std::string_view method, const QandelParams& params, QandelCallback callback,
                     const fd::Class& replyClass, std::optional<std::string> loadingText = std::nullopt,
                     double loadingTime = 0)
    {
        fd::Ref<QandelClient> client = QandelClient::getDefaultiOSClient();
        if (!client)
            return;
        client->api(verb, method, params, std::move(callback), replyClass, CallbackThread::Main, ErrorAlert::Show,
                    QandelClient::kRequestTimeout, std::move(loadingText), loadingTime);
    }

    // The synchronous form; an error when no client is registered.
    static QandelResult sendAndWait(HTTPVerb verb, std::string_view method, const QandelParams& params,
                                    const fd::Class& replyClass)
    {
        fd::Ref<QandelClient> client = QandelClient::getDefaultiOSClient();
        if (!client)
            return fd::Error(kQandelFailureDomain, -1);
        return client->api(verb, method, params, replyClass, ErrorAlert::Show, QandelClient::kRequestTimeout,
                           std::nullopt, 0);
    }
};

} // namespace tov
