// The file cache's image loader and its two operations.
#include "storage/QMImageDownloader.h"

#include "core/threading/NSOperationQueueGlobal.h"
#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "graphics/Image.h"
#include "graphics/ImageSource.h"
#include "http/webimage/WebImageDecoding.h"
#include "network/URLConnection.h"
#include "network/URLError.h"
#include "storage/QMFileCache.h"

namespace tov {

namespace {

// What a decoded picture holds in memory: every frame's pixels.
std::size_t pixelBytes(const gfx::Image& image)
{
    std::size_t bytes = 0;
    // Each frame costs its stride times its height, and a null frame costs nothing. Ten frames
    // with a stride of 400 and a height of 100 count 400000 bytes against the memory tier's byte
    // limit.
    for (const gfx::Image::Frame& frame : image.frames())
        bytes += frame ? frame->stride() * frame->height() : 0;
    return bytes;
}

fd::Error zeroPixelsError()
{
    return fd::Error::withDescription(kQMImageErrorDomain, 0, "Downloaded image has 0 pixels");
}

bool hasPixels(const fd::Ref<gfx::Image>& image)
{
    return image && image->size().width > 0 && image->size().height > 0;
}

} // namespace

// ---- disk read --------------------------------------------------------------------------

fd::Ref<QMImageloadFomDatabaseOperation>
QMImageloadFomDatabaseOperation::operationWithURL(std::string url, QMImageCompleteBlock complete)
{
    auto operation = fd::make<QMImageloadFomDatabaseOperation>(std::move(url), std::move(complete));
    // The operation may start at once on the queue, so the block can run before the caller holds
    // the returned reference.
    NSOperationQueueGlobal::dboprationQueue()->addOperation(operation);
    return operation;
}

QMImageloadFomDatabaseOperation::QMImageloadFomDatabaseOperation(std::string url, QMImageCompleteBlock complete)
    : url_(std::move(url)), completeBlock_(std::move(complete))
{}

// Takes the block out under the lock, so when start() and cancel() meet, the first one gets it and
// the other finds it empty. That is what limits the operation to one answer. The call itself is
// made outside the lock, so the block may call cancel() without a deadlock.
void QMImageloadFomDatabaseOperation::report(const fd::Ref<gfx::Image>& image, const fd::Value& data, bool finished,
                                             int source)
{
    QMImageCompleteBlock block;
    {
        std::lock_guard lock(mutex_);
        block = std::move(completeBlock_);
        // A moved-from std::function is in an unspecified state, so it is cleared explicitly for
        // the next caller's test.
        completeBlock_ = nullptr;
    }
    if (block)
        block(image, data, std::nullopt, finished, source);
}

void QMImageloadFomDatabaseOperation::start()
{
    if (isCancelled()) {
        // Cancelled while queued: it still answers, once.
        report(nullptr, {}, false, QMImageSourceNothing);
        setFinished(true);
        return;
    }
    setExecuting(true);
    const fd::Value data = QMFileCache::shareCache()->getDataFromDisk(url_);
    if (data.isData()) {
        auto image = wi_imageWithData(data.bytes());
        const bool decoded = image != nullptr;
        // A file that does not decode still hands over its data, but with a null image, finished
        // false and the source Nothing.
        report(image, data, decoded, decoded ? QMImageSourceDisk : QMImageSourceNothing);
    } else {
        report(nullptr, {}, false, QMImageSourceNothing);
    }
    setExecuting(false);
    setFinished(true);
}

void QMImageloadFomDatabaseOperation::cancel()
{
    if (isFinished())
        return;
    Operation::cancel();
    // A queued read reports when the queue retires it; a running one now,
    // and the read's own answer is dropped.
    if (isExecuting())
        report(nullptr, {}, false, QMImageSourceNothing);
}

// ---- download ---------------------------------------------------------------------------

QMImageDownloadOperation::QMImageDownloadOperation(net::URLRequest request, QMImageProgressBlock progress,
                                                   QMImageCompleteBlock completed, std::function<void()> cancelled)
    : request_(std::move(request)), blocks_{std::move(progress), std::move(completed), std::move(cancelled)},
      queue_(dispatch::Queue::serial("QMImageDownloadOperation"))
{}

QMImageDownloadOperation::~QMImageDownloadOperation() = default;

// Marks the operation as ended and hands out its blocks in one locked step. Whichever ending comes
// first gets them; a later one receives empty blocks and reports nothing.
QMImageDownloadOperation::Blocks QMImageDownloadOperation::takeBlocks()
{
    std::lock_guard lock(mutex_);
    ended_ = true;
    return std::exchange(blocks_, Blocks{});
}

// Returns a copy, so the caller runs the block outside the lock. Once the operation has ended the
// copy is empty and progress stops.
QMImageProgressBlock QMImageDownloadOperation::progressBlock()
{
    std::lock_guard lock(mutex_);
    return blocks_.progress;
}

void QMImageDownloadOperation::done()
{
    {
        std::lock_guard lock(mutex_);
        connection_ = nullptr;
    }
    // Several paths can lead here for one operation, so the state is changed only the first time.
    if (isFinished())
        return;
    setExecuting(false);
    setFinished(true);
}

void QMImageDownloadOperation::start()
{
    // cancel() has already run the cancelled block by now, so all that is left is to finish.
    if (isCancelled()) {
        done();
        return;
    }
    setExecuting(true);
    if (!fd::URL::parse(request_.url())) {
        fail(fd::Error::withDescription(net::kURLErrorDomain, 0, "Connection can't be initialized"),
             QMImageSourceNetwork);
        return;
    }
    auto self = std::static_pointer_cast<QMImageDownloadOperation>(shared_from_this());
    // Created without starting, so the delegate queue is in place and the first progress is told
    // before the connection starts.
    auto connection = net::URLConnection::connectionWithRequest(request_, self, net::URLConnection::Start::Later);
    // Delegate calls arrive on this one serial queue, which is why imageData_, source_,
    // expectedSize_, width_ and height_ are used without the lock. The blocks, ended_,
    // partialPending_ and connection_ are also touched from elsewhere and need it.
    connection->setDelegateQueue(queue_);
    {
        std::lock_guard lock(mutex_);
        // The test and the assignment share one lock with cancel(). Either cancel() finds the
        // connection and stops it, or this finds ended_ set and never starts it.
        if (ended_) {
            // Cancelled meanwhile: it has reported.
            connection = nullptr;
        } else {
            connection_ = connection;
        }
    }
    if (!connection) {
        done();
        return;
    }
    // Before the response the size is not known, which is told as 0 of -1.
    if (auto progress = progressBlock())
        progress(0, -1);
    connection->start();
}

void QMImageDownloadOperation::cancel()
{
    fd::Ref<net::URLConnection> connection;
    std::function<void()> cancelled;
    {
        std::lock_guard lock(mutex_);
        // A second cancel, or one after the final answer, does nothing and calls no block.
        if (ended_)
            return;
        ended_ = true;
        cancelled = std::move(blocks_.cancelled);
        // The completed and progress blocks are thrown away here, so a cancelled download answers
        // through its cancelled block alone.
        blocks_ = Blocks{};
        connection = connection_;
    }
    Operation::cancel();
    if (cancelled)
        cancelled();
    // Without a connection, start() has not come that far yet: it will find the operation
    // cancelled or ended and call done() itself.
    if (connection) {
        connection->cancel();
        done();
    }
}

void QMImageDownloadOperation::fail(const fd::Error& error, int source)
{
    auto blocks = takeBlocks();
    // Finished is true for an error too, so the loader's block takes it as the final answer; with
    // no data it stores nothing.
    if (blocks.completed)
        blocks.completed(nullptr, {}, error, true, source);
    done();
}

void QMImageDownloadOperation::didReceiveResponse(net::URLConnection& connection,
                                                  const fd::Ref<net::HTTPURLResponse>& response)
{
    // The body of an error answer is not a picture, so loading stops here. The HTTP status, such
    // as 404, becomes the error's code.
    if (response->statusCode() >= 400) {
        connection.cancel();
        fail(fd::Error(net::kURLErrorDomain, response->statusCode()), QMImageSourceNetwork);
        return;
    }
    const std::int64_t expected = response->expectedContentLength();
    // An unknown length becomes 0. The test received < expectedSize_ then never holds, so such a
    // download shows no partial pictures.
    expectedSize_ = expected > 0 ? expected : 0;
    if (auto progress = progressBlock())
        progress(0, expectedSize_);
    // The length was held to the body cap before this was told.
    imageData_.reserve(static_cast<std::size_t>(expectedSize_));
}

void QMImageDownloadOperation::didReceiveData(net::URLConnection&, std::span<const std::uint8_t> data)
{
    imageData_.insert(imageData_.end(), data.begin(), data.end());
    const auto received = static_cast<std::int64_t>(imageData_.size());
    bool wantsPartial = false;
    {
        std::lock_guard lock(mutex_);
        wantsPartial = !partialPending_ && !ended_;
    }
    // Width and height stay 0 until the source can read them. With 1000 bytes expected and 400
    // received, the first pass reads the size and may post a partial picture; at 1000, with the
    // size known, nothing is decoded here, as connectionDidFinishLoading decodes the whole.
    const bool sizeKnown = width_ + height_ != 0;
    // A partial picture only when the last one has been delivered: the
    // source decodes all bytes so far each time.
    if (!sizeKnown || (wantsPartial && received < expectedSize_)) {
        if (!source_)
            source_ = std::make_unique<gfx::ImageSource>();
        source_->updateData(imageData_,
                            received == expectedSize_ ? gfx::DataCompleteness::Final : gfx::DataCompleteness::Partial);
        if (!sizeKnown) {
            if (auto properties = source_->properties(0)) {
                width_ = properties->pixelWidth;
                height_ = properties->pixelHeight;
            }
        }
        if (width_ + height_ != 0 && wantsPartial && received < expectedSize_)
            postPartialImage();
    }
    if (auto progress = progressBlock())
        progress(received, expectedSize_);
}

void QMImageDownloadOperation::postPartialImage()
{
    auto image = wi_partialImage(*source_, request_.url());
    // With no picture yet, partialPending_ stays false, so the next piece of data tries again.
    if (!image)
        return;
    {
        std::lock_guard lock(mutex_);
        // Set before the block is posted. The other way round, the main thread could clear it
        // first and it would then stay set, ending all further partial pictures.
        partialPending_ = true;
    }
    auto self = std::static_pointer_cast<QMImageDownloadOperation>(shared_from_this());
    // Capturing self keeps the operation alive until the main thread has run the block.
    dispatch::performOnMain([self, image] {
        QMImageCompleteBlock completed;
        {
            std::lock_guard lock(self->mutex_);
            self->partialPending_ = false;
            // The download may have ended while this waited for the main thread; the late partial
            // picture is then dropped.
            if (self->ended_)
                return;
            // Copied, not moved, because later partial pictures and the final answer need the same
            // block.
            completed = self->blocks_.completed;
        }
        if (completed)
            completed(image, {}, std::nullopt, false, QMImageSourceNetwork);
    });
}

void QMImageDownloadOperation::connectionDidFinishLoading(net::URLConnection&)
{
    auto image = imageScaledForKey(request_.url(), wi_imageWithData(imageData_));
    if (image && !image->isAnimated())
        image = decodedImageWithImage(image);
    // Taken only after decoding, so a cancel during that work still wins and the block here is
    // empty.
    auto blocks = takeBlocks();
    if (blocks.completed) {
        // A picture that did not decode or has no area is reported as an error, though still as
        // finished.
        if (hasPixels(image))
            blocks.completed(image, fd::Value::data(std::span<const std::uint8_t>(imageData_)), std::nullopt, true,
                             QMImageSourceNetwork);
        else
            blocks.completed(nullptr, {}, zeroPixelsError(), true, QMImageSourceNothing);
    }
    done();
}

void QMImageDownloadOperation::didFailWithError(net::URLConnection&, const fd::Error& error)
{
    // A body over the cap fails as data that does not decode.
    if (error.domain() == net::kURLErrorDomain &&
        error.code() == static_cast<long>(net::URLErrorCode::DataLengthExceedsMaximum)) {
        fail(zeroPixelsError(), QMImageSourceNothing);
        return;
    }
    fail(error, QMImageSourceNothing);
}

// ---- the loader -------------------------------------------------------------------------

fd::Ref<QMImageDownloader> QMImageDownloader::shareDownLoader()
{
    static const fd::Ref<QMImageDownloader> loader = fd::make<QMImageDownloader>();
    return loader;
}

fd::Ref<dispatch::Operation> QMImageDownloader::downloadImageWithURL(const fd::URL& url, QMImageProgressBlock progress,
                                                                     QMImageCompleteBlock complete, int cacheType)
{
    return load(url.absoluteString(), url, std::move(progress), std::move(complete), cacheType);
}

fd::Ref<dispatch::Operation> QMImageDownloader::downloadImageWithURL(std::string_view url,
                                                                     QMImageProgressBlock progress,
                                                                     QMImageCompleteBlock complete, int cacheType)
{
    // An empty address gets null back and no block is called.
    if (url.empty())
        return nullptr;
    // The text itself is the cache key, so an address that does not parse can still be answered
    // from memory or disk; only the download needs the parsed URL.
    return load(std::string(url), fd::URL::parse(url), std::move(progress), std::move(complete), cacheType);
}

// Tries memory, then the disk, then the network. Null means either that memory had the picture and
// the block has already run, or that there was no usable URL and no block will run.
fd::Ref<dispatch::Operation> QMImageDownloader::load(const std::string& key, const std::optional<fd::URL>& url,
                                                     QMImageProgressBlock progress, QMImageCompleteBlock complete,
                                                     int cacheType)
{
    auto cache = QMFileCache::shareCache();
    const fd::Value memory = cache->getImageFromMemory(key);
    // Only a decoded image counts as a hit. Plain data held under the key falls through to the
    // steps below.
    if (auto image = memory.isObject() ? std::dynamic_pointer_cast<gfx::Image>(memory.object()) : nullptr) {
        if (complete)
            complete(image, {}, std::nullopt, true, QMImageSourceMemory);
        return nullptr;
    }
    const bool toMemory = cacheType == QMImageCacheDiskAndMemory || cacheType == QMImageCacheMemory;
    const bool toDisk = cacheType == QMImageCacheDisk || cacheType == QMImageCacheDiskAndMemory;
    if (cache->fileCached(key)) {
        // The flag from the read is ignored and finished is passed on as true, so a read that
        // finds nothing also ends the caller's request. The read and the decoding run on the
        // operation's queue, not in this call.
        return QMImageloadFomDatabaseOperation::operationWithURL(
            key, [key, toMemory, complete](const fd::Ref<gfx::Image>& image, const fd::Value& data,
                                           const std::optional<fd::Error>&, bool, int source) {
                if (toMemory && image)
                    QMFileCache::shareCache()->storeImageToMemory(fd::Value(fd::Ref<fd::Object>(image)), key,
                                                                  pixelBytes(*image));
                if (complete)
                    complete(image, data, std::nullopt, true, source);
            });
    }
    if (!url)
        return nullptr;
    auto finished = [key, toMemory, toDisk, complete](const fd::Ref<gfx::Image>&, const fd::Value& data,
                                                      const std::optional<fd::Error>& error, bool done, int source) {
        if (!done) {
            // A partial picture is not passed on.
            if (complete)
                complete(nullptr, data, error, false, source);
            return;
        }
        // The operation's own image is ignored and the complete data is decoded again, by the same
        // function as for a disk read. Errors come without data and so give a null image.
        auto image = data.isData() ? wi_imageWithData(data.bytes()) : nullptr;
        if (image) {
            auto cache = QMFileCache::shareCache();
            // The disk goes first: storeFileToDisk drops the key's memory copy when a row already
            // exists, so in the other order the picture just stored could be lost.
            if (toDisk)
                cache->storeFileToDisk(data, key);
            if (toMemory)
                cache->storeImageToMemory(fd::Value(fd::Ref<fd::Object>(image)), key, pixelBytes(*image));
        }
        if (complete)
            complete(image, data, error, true, source);
    };
    // A cancelled download is told with finished false and no error, whereas a failed one comes
    // with finished true and its error.
    auto cancelled = [complete] {
        if (complete)
            complete(nullptr, {}, std::nullopt, false, QMImageSourceNothing);
    };
    auto operation = fd::make<QMImageDownloadOperation>(net::URLRequest(url->absoluteString()), std::move(progress),
                                                        std::move(finished), std::move(cancelled));
    NSOperationQueueGlobal::downLoadQueue()->addOperation(operation);
    return operation;
}

} // namespace tov
