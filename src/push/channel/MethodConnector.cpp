// The REST call: address from the settings store and configuration, one
// asynchronous load, the result handed back on the starting thread's run loop.
#include "push/channel/MethodConnector.h"

#include "dispatch/OperationQueue.h"
#include "dispatch/RunLoop.h"
#include "foundation/Text.h"
#include "network/URLConnection.h"
#include "push/channel/PushChannelUtility.h"

#include <algorithm>
#include <utility>

namespace tov {

namespace {

// Sends one form-encoded POST and reports its outcome through report(), the single way to the
// delegate. startTask builds the address and either reports a bad one at once or starts an
// asynchronous load. That load completes on a shared queue, then hops to the run loop captured at
// the start, where the data is stored and the delegate called.
constexpr std::string_view kRestPath = "/rest/channel/";
constexpr std::string_view kNoChannelSegment = "channel";
constexpr std::string_view kCredentialFields[] = {"apikey", "access_token", "login_ticket"};
// The channel id comes from the service: it stays one path segment.
constexpr fd::text::ByteSet kSegmentAllowed = fd::text::ByteSet::alphanumericAnd("-._~");

// Where loads complete before their result moves to the starting thread.
const fd::Ref<dispatch::OperationQueue>& completionQueue()
{
    static const fd::Ref<dispatch::OperationQueue> queue = dispatch::OperationQueue::make("PushChannel.connector");
    return queue;
}

} // namespace

fd::Ref<MethodConnector> MethodConnector::request(std::string method, std::string body,
                                                  fd::Ref<MethodConnectorDelegate> delegate)
{
    // The object must be owned by a shared pointer, because startTask calls shared_from_this.
    return std::make_shared<MethodConnector>(Token{}, std::move(method), std::move(body), std::move(delegate));
}

MethodConnector::MethodConnector(Token, std::string method, std::string body, fd::Ref<MethodConnectorDelegate> delegate)
    : requestMethod_(std::move(method)), responseDelegate_(std::move(delegate)), postBody_(std::move(body))
{
}

void MethodConnector::startTask()
{
    fd::Value channelId = PushChannelUtility::getPlist(kPushChannelSettingsName, "channel_id");
    fd::Value host = PushChannelUtility::getBundlePlist(kPushChannelConfigName, "PUSH_HOST");
    // A host in the configuration wins over the base address setting.
    std::string base = PushChannelUtility::isEmptyString(host) ? PushChannelUtility::restBaseUrl() : host.stringValue();
    std::string prefix = base + std::string(kRestPath);
    std::string segment = PushChannelUtility::isEmptyString(channelId)
                              ? std::string(kNoChannelSegment)
                              : fd::text::percentEscape(channelId.stringValue(), kSegmentAllowed);
    std::string url = prefix + segment;
    if (!PushChannelUtility::isLoadableURL(url)) {
        PushChannelUtility::debugLog("Create connection Fail");
        // This runs before startTask returns, so a caller must have its own bookkeeping in place
        // before starting.
        report(kMethodConnectorNoConnection);
        return;
    }

    net::URLRequest request(url);
    request.setHTTPMethod("POST");
    request.setValue("application/x-www-form-urlencoded", "content-type");
    request.setHTTPBody(postBody_);
    // The loop is captured here because the completion block runs on another queue, where
    // current() would not name the starting thread's loop.
    fd::Ref<dispatch::RunLoop> loop = dispatch::RunLoop::current();
    // The blocks hold this reference, which keeps the connector and its delegate alive until the
    // result is delivered, even if the caller drops its own.
    auto self = std::static_pointer_cast<MethodConnector>(shared_from_this());
    net::URLConnection::sendAsynchronousRequest(
        request, completionQueue(), [self, loop](const fd::ErrorOr<net::URLReply>& reply) {
            loop->perform([self, reply] {
                if (!reply) {
                    PushChannelUtility::debugLog("Connection Failed: %s", reply.error().description().c_str());
                    // receivedData_ is not touched on failure, so a new connector reports an empty
                    // body.
                    self->report(kMethodConnectorFailed);
                    return;
                }
                self->receivedData_ = reply->data;
                self->report(kMethodConnectorFinished);
            });
        });
    // Only the prefix is logged, which keeps the channel id out of the log, and credentials in the
    // body are masked.
    PushChannelUtility::debugLog("Start request, url: %s \n post body: %s", prefix.c_str(),
                                 redactedBody(postBody_).c_str());
}

void MethodConnector::report(int code)
{
    if (responseDelegate_)
        responseDelegate_->onResponse(*this, receivedData_, code);
}

std::string MethodConnector::redactedBody(std::string_view body)
{
    std::string out;
    bool first = true;
    for (std::string_view field : fd::text::split(body, "&")) {
        if (!std::exchange(first, false))
            out += '&';
        // Without an '=' find returns npos and the name is the whole field. The size test below
        // then leaves the field as it is, since it carries no value to hide. For example,
        // "apikey=abc&v=2" becomes "apikey=***&v=2".
        std::string_view name = field.substr(0, field.find('='));
        bool secret = std::find(std::begin(kCredentialFields), std::end(kCredentialFields), name) !=
                      std::end(kCredentialFields);
        out += secret && name.size() < field.size() ? std::string(name) + "=***" : std::string(field);
    }
    return out;
}

} // namespace tov
