// A one-shot picture download that fills a record's image and tells its
// delegate which one is done. Its events arrive on the run loop of the
// thread that starts it.
#pragma once

#include "foundation/Object.h"
#include "network/URLConnectionDelegate.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tov::gfx {
class Image;
}

namespace tov {

class ImgRecord : public fd::Object {
public:
    fd::Ref<gfx::Image> img;
    std::optional<std::string> url;
    std::string className() const override { return "ImgRecord"; }
};

class IconDownloaderDelegate {
public:
    virtual ~IconDownloaderDelegate() = default;
    virtual void appImageDidLoad(const std::optional<std::string>& /*index*/) {}
};

class IconDownloader : public fd::Object, public net::URLConnectionDelegate {
public:
    ~IconDownloader() override;

    bool isFree() const { return isFree_; }
    void setIsFree(bool free) { isFree_ = free; }
    const fd::Ref<ImgRecord>& imgRecord() const { return imgRecord_; }
    void setImgRecord(fd::Ref<ImgRecord> record) { imgRecord_ = std::move(record); }
    const std::optional<std::string>& index() const { return index_; }
    void setIndex(std::optional<std::string> index) { index_ = std::move(index); }
    std::shared_ptr<IconDownloaderDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<IconDownloaderDelegate>& delegate) { delegate_ = delegate; }
    // Whether a download runs.
    bool isDownloading() const { return imageConnection_ != nullptr; }

    // Loads the record's URL; the record's image follows when it ends.
    void startDownload();
    // Stops the download; nothing more happens.
    void cancelDownload();

    void didReceiveData(net::URLConnection&, std::span<const std::uint8_t> data) override;
    void didFailWithError(net::URLConnection&, const fd::Error&) override;
    void connectionDidFinishLoading(net::URLConnection&) override;

    std::string className() const override { return "IconDownloader"; }

private:
    bool isFree_ = false;
    fd::Ref<ImgRecord> imgRecord_;
    std::optional<std::string> index_;
    std::weak_ptr<IconDownloaderDelegate> delegate_;
    std::optional<std::vector<std::uint8_t>> activeDownload_;
    fd::Ref<net::URLConnection> imageConnection_;
};

} // namespace tov
