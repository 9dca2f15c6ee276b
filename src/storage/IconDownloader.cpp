/*
 * Fetches one record's picture in the background: the start opens an empty buffer and a connection
 * that reports back to this object, each chunk is appended, and the end decodes the bytes into the
 * record and passes the index to the delegate. A failure drops buffer and connection without
 * telling the delegate.
 */
#include "storage/IconDownloader.h"

#include "graphics/Image.h"
#include "network/URLConnection.h"

namespace tov {

IconDownloader::~IconDownloader()
{
    if (imageConnection_)
        imageConnection_->cancel();
}

void IconDownloader::startDownload()
{
    activeDownload_.emplace();
    const std::string url = imgRecord_ && imgRecord_->url ? *imgRecord_->url : std::string();
    auto self = std::dynamic_pointer_cast<IconDownloader>(shared_from_this());
    imageConnection_ = net::URLConnection::connectionWithRequest(net::URLRequest(url), self);
}

void IconDownloader::cancelDownload()
{
    if (imageConnection_)
        imageConnection_->cancel();
    imageConnection_ = nullptr;
    activeDownload_.reset();
}

void IconDownloader::didReceiveData(net::URLConnection&, std::span<const std::uint8_t> data)
{
    if (activeDownload_)
        activeDownload_->insert(activeDownload_->end(), data.begin(), data.end());
}

void IconDownloader::didFailWithError(net::URLConnection&, const fd::Error&)
{
    activeDownload_.reset();
    imageConnection_ = nullptr;
}

void IconDownloader::connectionDidFinishLoading(net::URLConnection&)
{
    if (imgRecord_ && activeDownload_) {
        auto image = gfx::Image::decode(*activeDownload_);
        // Bytes that do not decode clear the record's image, and the delegate is told all the
        // same.
        imgRecord_->img = image ? *image : nullptr;
    }
    activeDownload_.reset();
    imageConnection_ = nullptr;
    if (auto delegate = delegate_.lock())
        delegate->appImageDidLoad(index_);
}

} // namespace tov
