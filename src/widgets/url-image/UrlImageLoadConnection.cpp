// A download of one image URL for the shared loader.
#include "widgets/url-image/UrlImageLoadConnection.h"

#include "dispatch/RunLoop.h"
#include "network/URLConnection.h"
#include "network/URLRequest.h"

namespace tov {

// Runs one download and collects its body in memory. start builds the request and the connection,
// the callbacks keep the response and append the data, and the last callback passes this object to
// a weakly held delegate. Each callback ignores connections other than connection_.
UrlImageLoadConnection::UrlImageLoadConnection(fd::URL imageURL,
                                               const std::shared_ptr<UrlImageLoadConnectionDelegate>& delegate)
    : imageURL_(std::move(imageURL)), delegate_(delegate)
{
}

UrlImageLoadConnection::~UrlImageLoadConnection()
{
    if (connection_)
        connection_->cancel();
}

void UrlImageLoadConnection::start()
{
    // cancel leaves connection_ set, so a cancelled download does not start again either.
    if (connection_)
        return;
    net::URLRequest request(imageURL_.absoluteString());
    request.setCachePolicy(net::URLRequestCachePolicy::ReturnCacheDataElseLoad);
    request.setTimeoutInterval(timeoutInterval_);
    request.setValue("gzip", "Accept-Encoding");
    auto self = std::static_pointer_cast<UrlImageLoadConnection>(shared_from_this());
    // Created unstarted, so that it is scheduled in the calling thread's run loop first and
    // connection_ is already set when the callbacks compare against it.
    connection_ = net::URLConnection::connectionWithRequest(request, self, net::URLConnection::Start::Later);
    connection_->scheduleInRunLoop(dispatch::RunLoop::current(), dispatch::kDefaultMode);
    connection_->start();
}

void UrlImageLoadConnection::cancel()
{
    if (connection_)
        connection_->cancel();
}

void UrlImageLoadConnection::didReceiveResponse(net::URLConnection& connection,
                                                const fd::Ref<net::HTTPURLResponse>& response)
{
    if (&connection != connection_.get())
        return;
    response_ = response;
}

void UrlImageLoadConnection::didReceiveData(net::URLConnection& connection, std::span<const std::uint8_t> data)
{
    if (&connection != connection_.get())
        return;
    // The body may come in several pieces, so each is appended in order of arrival.
    responseData_.insert(responseData_.end(), data.begin(), data.end());
}

void UrlImageLoadConnection::connectionDidFinishLoading(net::URLConnection& connection)
{
    if (&connection != connection_.get())
        return;
    // The delegate may drop its last reference to this object during the call; keep holds it alive
    // until the method returns.
    auto keep = shared_from_this();
    if (auto delegate = delegate_.lock())
        delegate->imageLoadConnectionDidFinishLoading(*this);
}

void UrlImageLoadConnection::didFailWithError(net::URLConnection& connection, const fd::Error& error)
{
    if (&connection != connection_.get())
        return;
    auto keep = shared_from_this();
    if (auto delegate = delegate_.lock())
        delegate->imageLoadConnection(*this, error);
}

} // namespace tov
