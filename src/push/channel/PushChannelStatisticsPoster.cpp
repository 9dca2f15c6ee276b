// The statistics upload over the synchronous URL loader.
#include "push/channel/PushChannelStatisticsPoster.h"

#include "foundation/Text.h"
#include "network/URLConnection.h"
#include "push/channel/PushChannelUtility.h"

namespace tov {

namespace {

// Posts one form body to the statistics address and turns the outcome into a response. The call
// blocks its thread until the loader returns, so it belongs on a background queue, where the
// manager runs it. An unusable address and a failed load give the same no-answer code; otherwise
// the code comes from the reply's data.
constexpr double kUploadTimeout = 500;
// Characters an address may hold as they are; "%" stays, so an address
// written escaped is not escaped twice.
constexpr fd::text::ByteSet kAddressAllowed = fd::text::ByteSet::alphanumericAnd("-._~:/?#[]@!$&'()*+,;=%");

} // namespace

PushChannelStatisticsResponse PushChannelStatisticsPoster::sendLogData(std::string_view body)
{
    std::optional<net::URLRequest> request = createUrlRequest(PushChannelUtility::statisticsUrl());
    if (!request)
        return PushChannelStatisticsResponse{kStatisticsNoAnswer, std::nullopt};
    request->setValue("application/x-www-form-urlencoded", "Content-Type");
    request->setHTTPMethod("POST");
    request->setHTTPBody(body);
    fd::ErrorOr<net::URLReply> reply = net::URLConnection::sendSynchronousRequest(*request);
    if (!reply) {
        PushChannelUtility::debugLog("statistics upload failed: %s", reply.error().description().c_str());
        return PushChannelStatisticsResponse{kStatisticsNoAnswer, std::nullopt};
    }
    // No HTTP status is looked at here; the data alone decides.
    return PushChannelStatisticsResponse::fromReplyData(reply->data);
}

std::optional<net::URLRequest> PushChannelStatisticsPoster::createUrlRequest(std::string_view url)
{
    // Escaped before the check, so that an address with a space is tested as "%20", the form in
    // which it is requested.
    std::string escaped = fd::text::percentEscape(url, kAddressAllowed);
    if (!PushChannelUtility::isLoadableURL(escaped))
        return std::nullopt;
    return net::URLRequest(escaped, net::URLRequestCachePolicy::ReloadIgnoringLocalCacheData, kUploadTimeout);
}

} // namespace tov
