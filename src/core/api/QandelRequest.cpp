// The calls every request class makes, and the parameter bag.
#include "core/api/QandelRequest.h"

#include "uikit/ActionSender.h"

#include <string>

namespace tov {

// Fills a string parameter bag through chainable setters and passes calls to the default client,
// either with a callback or by waiting for the result. In both forms the client is looked up on
// each call, and a missing one ends the call early.
QandelParamBuilder& QandelParamBuilder::value(std::string_view key, const fd::Value& value)
{
    params_.insert_or_assign(std::string(key), value.description());
    return *this;
}

QandelParamBuilder& QandelParamBuilder::integer(std::string_view key, long long number)
{
    // A repeated key replaces the earlier entry: 1 and then 2 under one key leaves "2".
    params_.insert_or_assign(std::string(key), std::to_string(number));
    return *this;
}

QandelParamBuilder& QandelParamBuilder::text(std::string_view key, std::string_view text)
{
    params_.insert_or_assign(std::string(key), std::string(text));
    return *this;
}

void QandelRequestBase::send(HTTPVerb verb, std::string_view method, const QandelParams& params,
                             QandelCallback callback, const fd::Class& replyClass, const LoadingIndicator& loading)
{
    fd::Ref<QandelClient> client = QandelClient::getDefaultiOSClient();
    // Leaving before the sender is held matters: no reply would come to enable it again.
    if (!client)
        return;
    // Sent by a tap: the control stays disabled until the answer (or the
    // failure) comes, so that a double tap sends once.
    std::function<void()> enableSender = ui::ActionSender::holdDisabled();
    client->api(
        verb, method, params,
        [callback = std::move(callback), enableSender = std::move(enableSender)](const QandelResult& result) mutable {
            enableSender();
            // An empty callback is allowed; invoking an empty std::function would throw.
            if (callback)
                callback(result);
        },
        replyClass, CallbackThread::Main, ErrorAlert::Show, QandelClient::kRequestTimeout, loading.text(),
        loading.seconds());
}

QandelResult QandelRequestBase::sendAndWait(HTTPVerb verb, std::string_view method, const QandelParams& params,
                                            const fd::Class& replyClass)
{
    fd::Ref<QandelClient> client = QandelClient::getDefaultiOSClient();
    if (!client)
        return fd::Error(kQandelFailureDomain, -1);
    // No text and 0 seconds match LoadingIndicator::none(), so a waiting call asks for no HUD.
    return client->api(verb, method, params, replyClass, ErrorAlert::Show, QandelClient::kRequestTimeout, std::nullopt,
                       0);
}

} // namespace tov
