// Scaled images: the file names, the load-draw-write step and the hand-over
// to the view with its transition.
#include "storage/ImageCacher.h"

#include "dispatch/BlockOperation.h"
#include "dispatch/OperationQueue.h"
#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "graphics/Context.h"
#include "graphics/Image.h"
#include "network/URLConnection.h"
#include "storage/PathComponent.h"
#include "uikit/CAAnimation.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tov {

namespace {

constexpr std::string_view kFolderName = "TOV";

// A stable 32-bit hash of the key text, the same for the writer and the reader.
std::uint32_t keyHash(std::string_view text)
{
    // Each byte is mixed in before the multiplication, so the order of the bytes counts, and
    // unsigned arithmetic wraps at 32 bits. Changing either constant changes the file names, and
    // pictures already cached would no longer be found.
    std::uint32_t hash = 2166136261u;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 16777619u;
    }
    return hash;
}

// The float value of a "%.0f" text; 0 when it holds no number.
double sizeValue(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    // Leading digits are enough: "120px" gives 120. A text that reads as infinity or not-a-number
    // gives 0.
    return end == begin || !std::isfinite(value) ? 0 : value;
}

// A short transition from the right: a fade, or the picture sliding in.
void addTransition(ui::CALayer& layer, std::string_view type)
{
    fd::Ref<ui::CABasicAnimation> animation;
    // Only the fade has a case of its own; the flip and cube types both slide.
    if (type == ImageCacher::kTypeFade) {
        animation = fd::make<ui::CABasicAnimation>(ui::CALayerProperty::Opacity);
        animation->setFromValue(ui::CAValue(0.0));
    } else {
        animation = fd::make<ui::CABasicAnimation>(ui::CALayerProperty::Position);
        const auto position = layer.position();
        // Only the start is set, one layer width to the right: a layer 40 wide at x 100 starts
        // from x 140.
        animation->setFromValue(ui::CAValue(ui::Point{position.x + layer.bounds().size.width, position.y}));
    }
    animation->setDuration(ImageCacher::kTransitionDuration);
    animation->setTimingFunction(ui::CAMediaTimingFunction::easeInEaseOut());
    layer.addAnimation(animation, std::string(ImageCacher::kTransitionKey));
}

} // namespace

std::optional<std::filesystem::path> cachesDirectoryPath(std::string_view name)
{
    if (!isSinglePathComponent(name))
        return std::nullopt;
    return fd::cachesDirectory() / std::filesystem::path(name);
}

std::optional<std::filesystem::path> cachedImagePath(const fd::URL& url, double width, double height,
                                                     ScaledImageFit fit)
{
    std::string key = url.absoluteString() + "-" + ImageCacher::sizeText(width) + "_" + ImageCacher::sizeText(height);
    // Without the suffix a cropped and a fitted picture of the same size would share one file.
    if (fit == ScaledImageFit::Cover)
        key += "-cover";
    fd::logDebug("url:%s", url.absoluteString().c_str());
    const auto keyURL = fd::URL::parse(key);
    if (!keyURL)
        return std::nullopt;
    auto folder = cachesDirectoryPath(kFolderName);
    if (!folder)
        return std::nullopt;
    // For 80 by 79.6 pixels the hashed text ends in "-80_80", so sizes that round alike share a
    // file.
    return *folder / ("cachedImage-" + std::to_string(keyHash(keyURL->absoluteString())));
}

bool cachedImageExists(const fd::URL& url, double width, double height, ScaledImageFit fit)
{
    const auto path = cachedImagePath(url, width, height, fit);
    return path && fd::fileExists(*path);
}

std::string ImageCacher::sizeText(double pixels)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", pixels);
    return text;
}

fd::Ref<ImageCacher> ImageCacher::defaultCacher()
{
    // The static is built once, even when several threads ask first at the same time.
    static const fd::Ref<ImageCacher> cacher = fd::make<ImageCacher>(Token{});
    return cacher;
}

ImageCacher::ImageCacher(Token) : type_(kTypeFlip), queue_(dispatch::OperationQueue::make("ImageCacher"))
{
    queue_->setMaxConcurrentOperationCount(kMaxConcurrentRequests);
}

std::string ImageCacher::type() const
{
    std::lock_guard lock(mutex_);
    return type_;
}

void ImageCacher::setType(std::string type)
{
    // Locked because present() reads the type on the queue's threads.
    std::lock_guard lock(mutex_);
    type_ = std::move(type);
}

fd::Ref<gfx::Image> ImageCacher::drawScaled(const gfx::Image& image, double width, double height, ScaledImageFit fit)
{
    const gfx::Size own = image.size();
    // Written as a negation so that a size that is not a number is refused too.
    if (!(own.width > 0 && own.height > 0))
        return nullptr;
    double scale = 0;
    gfx::Size canvas{width, height};
    // A side below 1 follows the other: a 200 x 100 image with width 0 and height 50 gets scale
    // 0.5 and a 100 x 50 canvas.
    if (width < 1 && height > 1) {
        scale = height / own.height;
        canvas = {own.width * scale, height};
    } else if (height < 1 && width > 1) {
        scale = width / own.width;
        canvas = {width, own.height * scale};
    } else if (fit == ScaledImageFit::Cover) {
        // The larger ratio leaves no margin: 200 x 100 into 50 x 50 takes 0.5, is drawn 100 x 50
        // and loses 25 on the left and right. The smaller ratio below would take 0.25 and draw 50
        // x 25 with 12.5 free above and below.
        scale = std::max(width / own.width, height / own.height);
    } else {
        scale = std::min(width / own.width, height / own.height);
    }
    // With both sides 0 the scale and canvas are 0, and the request ends here.
    if (!(canvas.width >= 1 && canvas.height >= 1 && scale > 0))
        return nullptr;
    const gfx::Size drawn{own.width * scale, own.height * scale};
    fd::logDebug("width:%f,height:%f", drawn.width, drawn.height);
    gfx::BitmapContext context(canvas, gfx::Opacity::Transparent, 1);
    context.drawImage(image,
                      gfx::Rect{{(canvas.width - drawn.width) * 0.5, (canvas.height - drawn.height) * 0.5}, drawn});
    return context.makeImage();
}

fd::Ref<gfx::Image> ImageCacher::cacheImage(const ImageCacherRequest& request)
{
    net::URLRequest load(request.url.absoluteString(), net::URLRequestCachePolicy::UseProtocolCachePolicy,
                         kTimeoutInterval);
    // Blocks the calling thread until the reply or the time-out, so callers on the main thread use
    // enqueue().
    auto reply = net::URLConnection::sendSynchronousRequest(load);
    // The body of an error answer is not the picture, even if it would decode.
    if (!reply || (reply->response && reply->response->statusCode() >= 400))
        return nullptr;
    auto image = gfx::Image::decode(reply->data);
    if (!image)
        return nullptr;
    fd::logDebug("imageWidth:%s,imageHeight:%s", request.imageWidth.c_str(), request.imageHeight.c_str());
    const double width = sizeValue(request.imageWidth);
    const double height = sizeValue(request.imageHeight);
    auto drawn = drawScaled(**image, width, height, request.fit);
    if (!drawn)
        return nullptr;
    if (auto png = drawn->pngData()) {
        // A file that cannot be written only means the next display loads again.
        if (auto path = cachedImagePath(request.url, width, height, request.fit)) {
            (void)fd::createDirectories(path->parent_path());
            (void)fd::writeFileAtomically(*path, std::span<const std::uint8_t>(*png));
        }
    }
    // The view gets its picture even when the PNG could not be made or written.
    if (request.load)
        present(*request.load, drawn);
    return drawn;
}

fd::Ref<dispatch::Operation> ImageCacher::enqueue(ImageCacherRequest request)
{
    // The operation holds the cacher, so it stays alive until the request has run or is dropped.
    auto self = std::static_pointer_cast<ImageCacher>(shared_from_this());
    auto operation =
        dispatch::BlockOperation::make([self, request = std::move(request)] { self->cacheImage(request); });
    queue_->addOperation(operation);
    return operation;
}

void ImageCacher::present(const ui::UIViewLoad& load, const fd::Ref<gfx::Image>& image) const
{
    // The type is read now, on the calling thread; a later setType() does not change a hand-over
    // already on its way.
    load.onMain(
        [image, type = type()](const fd::Ref<ui::UIView>& view) {
            addTransition(view->layer(), type);
            if (auto* imageView = dynamic_cast<ui::UIImageView*>(view.get()))
                imageView->setImage(image);
            else if (auto* button = dynamic_cast<ui::UIButton*>(view.get()))
                button->setImage(image, ui::UIControlState::Normal);
            view->setNeedsLayout();
        },
        ui::UIViewLoad::Ending::Yes);
}

} // namespace tov
