// Image responses decoded by the platform's codecs.
#include "http/operation/OpImageRequestOperation.h"

#include "device/Device.h"
#include "dispatch/Queue.h"
#include "graphics/Image.h"

namespace tov {

namespace opimage_detail {

// Fetches an image over HTTP, decodes it on demand and hands it to typed callbacks. On completion
// the work moves to a serial processing queue, where reading the image decodes the body and keeps
// either the image or a decode error; the result then goes to the success or failure queue. Image,
// decode error and scale are shared between threads under the inherited lock. The class settings
// are looked up by name, so the constructor and the static queries each register them first.
void declareOnce()
{
    // A function-local static is initialised once even when several threads arrive together. The
    // null status codes leave the parent's in force.
    static const bool declared = [] {
        OpHTTPRequestOperation::declareClass(
            OpImageRequestOperation::kClassName, OpHTTPRequestOperation::kClassName, std::nullopt,
            OpContentTypeSet{"image/tiff", "image/jpeg", "image/gif", "image/png", "image/ico", "image/x-icon",
                             "image/bmp", "image/x-bmp", "image/x-xbitmap", "image/x-win-bitmap"});
        return true;
    }();
    (void)declared;
}

const fd::Ref<dispatch::Queue>& processingQueue()
{
    // One serial queue serves all image operations, so their completion work runs one image at a
    // time and stays off the callback queues.
    static const fd::Ref<dispatch::Queue> queue =
        dispatch::Queue::serial("com.ferrowind.networking.image-request.processing");
    return queue;
}

} // namespace opimage_detail

OpImageRequestOperation::OpImageRequestOperation(net::URLRequest request)
    : OpHTTPRequestOperation(std::move(request)), imageScale_(device::Device::settings().screenScale)
{
    opimage_detail::declareOnce();
}

fd::Ref<OpImageRequestOperation> OpImageRequestOperation::imageRequestOperationWithRequest(net::URLRequest request,
                                                                                           Processing processing,
                                                                                           Success success,
                                                                                           Failure failure)
{
    auto op = std::make_shared<OpImageRequestOperation>(std::move(request));
    op->setCompletionBlockWithSuccess(
        [processing, success](OpHTTPRequestOperation& o, const fd::Ref<gfx::Image>& image) {
            if (!success)
                return;
            // This block already runs on the success queue with the image decoded, so without a
            // processing step the image can be passed on directly.
            if (!processing) {
                success(o.request(), o.response(), image);
                return;
            }
            // Processing runs on the image queue, then success on its own queue.
            auto self = std::static_pointer_cast<OpHTTPRequestOperation>(o.shared_from_this());
            // The captured operation keeps its request and response alive until the success block
            // has run.
            opimage_detail::processingQueue()->async([self, processing, success, image] {
                auto processed = processing(image);
                self->successQueueOrMain()->async(
                    [self, success, processed] { success(self->request(), self->response(), processed); });
            });
        },
        [failure](OpHTTPRequestOperation& o, const fd::Error& error) {
            if (failure)
                failure(o.request(), o.response(), error);
        });
    return op;
}

fd::Ref<OpImageRequestOperation>
OpImageRequestOperation::imageRequestOperationWithRequest(net::URLRequest request,
                                                          std::function<void(const fd::Ref<gfx::Image>&)> success)
{
    // This short form reports no failures: with a null failure block, an error simply means that
    // success is not called.
    return imageRequestOperationWithRequest(
        std::move(request), nullptr,
        [success](const net::URLRequest&, const fd::Ref<net::HTTPURLResponse>&, const fd::Ref<gfx::Image>& image) {
            if (success)
                success(image);
        },
        nullptr);
}

bool OpImageRequestOperation::canProcessRequest(const net::URLRequest& request)
{
    // This may be called before any operation has been constructed, so the types have to be
    // registered here too.
    opimage_detail::declareOnce();
    return OpHTTPRequestOperation::canProcessRequest(kClassName, request,
                                                     {"tif", "tiff", "jpg", "jpeg", "gif", "png", "ico", "bmp", "cur"});
}

OpContentTypeSet OpImageRequestOperation::acceptableContentTypes()
{
    opimage_detail::declareOnce();
    // An unrestricted setting would come back as an empty set, which a caller cannot tell from one
    // that names no types.
    return OpHTTPRequestOperation::acceptableContentTypes(kClassName).value_or(OpContentTypeSet{});
}

fd::Ref<gfx::Image> OpImageRequestOperation::responseImage() const
{
    std::lock_guard lock(lock_);
    // A kept image or decode error ends the call here, so a bad body is not decoded again. Before
    // the operation finishes nothing is recorded, and a later call can still decode.
    if (image_ || imageError_ || !isFinished())
        return image_;
    auto data = responseData();
    // An empty body sets neither the image nor the decode error, so a success block must be ready
    // for a null image.
    if (!data || data->empty())
        return image_;
    auto decoded = gfx::Image::decode(*data);
    if (!decoded) {
        imageError_ = fd::Error(
            kOpNetworkingErrorDomain, -1016,
            fd::Value::dictionary({{fd::kLocalizedDescriptionKey, fd::Value("The image data could not be decoded")},
                                   {"NSErrorFailingURLKey", fd::Value(request().url())}}));
        return image_;
    }
    image_ = decoded.value()->withScale(imageScale_, decoded.value()->orientation());
    return image_;
}

double OpImageRequestOperation::imageScale() const
{
    std::lock_guard lock(lock_);
    return imageScale_;
}

void OpImageRequestOperation::setImageScale(double scale)
{
    std::lock_guard lock(lock_);
    // Setting the same scale again keeps the decoded image and saves a second decode.
    if (scale == imageScale_)
        return;
    imageScale_ = scale;
    image_.reset();
}

std::optional<fd::Error> OpImageRequestOperation::error() const
{
    {
        // The lock covers only the decode error and is released before the base class is asked.
        std::lock_guard lock(lock_);
        if (imageError_)
            return imageError_;
    }
    return OpHTTPRequestOperation::error();
}

void OpImageRequestOperation::setCompletionBlockWithResponseObject(ObjectSuccess success,
                                                                   OpHTTPRequestOperation::Failure failure)
{
    setCompletionBlockWithSuccess(objectSuccessAs<ImageSuccess>(std::move(success)), std::move(failure));
}

void OpImageRequestOperation::setCompletionBlockWithSuccess(ImageSuccess success,
                                                            OpHTTPRequestOperation::Failure failure)
{
    // A strong capture in the operation's own completion block would make a reference cycle. The
    // operation must already be owned by a shared_ptr here; otherwise the weak pointer is empty
    // and neither block runs.
    std::weak_ptr<fd::Object> weak = weak_from_this();
    setCompletionBlock([weak, success = std::move(success), failure = std::move(failure)] {
        auto self = std::static_pointer_cast<OpImageRequestOperation>(weak.lock());
        // Cancellation is tested only at this point; the blocks queued below do not test it again.
        if (!self || self->isCancelled())
            return;
        opimage_detail::processingQueue()->async([self, success, failure] {
            // An HTTP or connection error, such as a 404, goes to the failure block without its
            // body being decoded here.
            if (auto error = self->error()) {
                self->sendFailure(failure, *error);
                return;
            }
            auto image = self->responseImage();
            // The decode error exists only after the read above. For a 200 response with a broken
            // PNG, the first check finds nothing, the read records -1016, and this check sends it
            // to the failure block.
            if (auto error = self->error()) {
                self->sendFailure(failure, *error);
                return;
            }
            if (success)
                self->successQueueOrMain()->async([self, success, image] { success(*self, image); });
        });
    });
}

} // namespace tov
