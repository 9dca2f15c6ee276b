// One download of an image URL, with its response and bytes, telling its
// delegate (held weakly) of the finish or the failure. A body past the cap
// of every HTTP path (network/BodyLimit.h) fails the load.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"
#include "foundation/URL.h"
#include "network/URLConnectionDelegate.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tov {

class UrlImageLoadConnection;

class UrlImageLoadConnectionDelegate {
public:
    virtual ~UrlImageLoadConnectionDelegate() = default;
    virtual void imageLoadConnectionDidFinishLoading(UrlImageLoadConnection& connection) { (void)connection; }
    virtual void imageLoadConnection(UrlImageLoadConnection& connection, const fd::Error& error)
    {
        (void)connection, (void)error;
    }
};

class UrlImageLoadConnection : public fd::Object, public net::URLConnectionDelegate {
public:
    UrlImageLoadConnection(fd::URL imageURL, const std::shared_ptr<UrlImageLoadConnectionDelegate>& delegate);
    ~UrlImageLoadConnection() override;

    const fd::URL& imageURL() const { return imageURL_; }
    const fd::Ref<net::HTTPURLResponse>& response() const { return response_; }
    const std::vector<std::uint8_t>& responseData() const { return responseData_; }
    double timeoutInterval() const { return timeoutInterval_; }
    void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }
    void setDelegate(const std::shared_ptr<UrlImageLoadConnectionDelegate>& delegate) { delegate_ = delegate; }

    // Starts the download on the calling thread's run loop.
    void start();
    void cancel();

    // net::URLConnectionDelegate
    void didReceiveResponse(net::URLConnection& connection, const fd::Ref<net::HTTPURLResponse>& response) override;
    void didReceiveData(net::URLConnection& connection, std::span<const std::uint8_t> data) override;
    void connectionDidFinishLoading(net::URLConnection& connection) override;
    void didFailWithError(net::URLConnection& connection, const fd::Error& error) override;

private:
    fd::URL imageURL_;
    fd::Ref<net::HTTPURLResponse> response_;
    std::vector<std::uint8_t> responseData_;
    fd::Ref<net::URLConnection> connection_;
    double timeoutInterval_ = 30;
    std::weak_ptr<UrlImageLoadConnectionDelegate> delegate_;
};

} // namespace tov
