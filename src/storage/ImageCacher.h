// The cache of scaled images: for a remote image and a target size, one PNG
// of the image already drawn at that size, in the caches folder "TOV", so
// that cells and avatars show a fitted picture without loading or scaling
// it again. ImageCacher loads, draws and writes a request's image and puts
// it on the waiting view with a short transition.
//
// Requests run on a queue of their own (a few at a time) with a time-out,
// files are written whole (temporary file renamed), and a key that makes no
// URL caches nothing. There is no size limit and no expiry: the settings'
// clear-cache action removes the folder.
#pragma once

#include "foundation/Object.h"
#include "foundation/URL.h"
#include "uikit/UIViewLoad.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tov::dispatch {
class Operation;
class OperationQueue;
} // namespace tov::dispatch

namespace tov::gfx {
class Image;
}

namespace tov {

// How a picture takes the target size: fitted inside it, centred on a
// transparent canvas, or covering it, centred and cropped, for a view that
// fills itself with its picture (a margin drawn into the picture would show there).
enum class ScaledImageFit { Inside, Cover };

// The caches folder with the name appended; nothing for a name that is not
// exactly one path component.
std::optional<std::filesystem::path> cachesDirectoryPath(std::string_view name);
// The file of the image of `url` scaled to width x height pixels (each
// rounded to a whole number): "TOV/cachedImage-<hash>"; nothing when the key
// makes no URL. A covering picture has a file of its own.
std::optional<std::filesystem::path> cachedImagePath(const fd::URL& url, double width, double height,
                                                     ScaledImageFit fit = ScaledImageFit::Inside);
bool cachedImageExists(const fd::URL& url, double width, double height, ScaledImageFit fit = ScaledImageFit::Inside);

// What one request names: the image, the view's load (an image view's image
// or a button's normal-state image) and the target size in pixels as "%.0f"
// texts (absent or not a number: 0).
struct ImageCacherRequest {
    fd::URL url;
    std::optional<ui::UIViewLoad> load;
    std::string imageWidth;
    std::string imageHeight;
    ScaledImageFit fit = ScaledImageFit::Inside;
};

class ImageCacher : public fd::Object {
    struct Token {};

public:
    static constexpr double kTimeoutInterval = 20;
    static constexpr long kMaxConcurrentRequests = 4;
    // The transitions a loaded image arrives with.
    static constexpr std::string_view kTypeFlip = "oglFlip";
    static constexpr std::string_view kTypeCube = "cube";
    static constexpr std::string_view kTypeFade = "fade";
    static constexpr std::string_view kTransitionKey = "transtionKey";
    static constexpr double kTransitionDuration = 0.5;

    static fd::Ref<ImageCacher> defaultCacher();
    // A size as a request names it: "%.0f".
    static std::string sizeText(double pixels);
    explicit ImageCacher(Token);

    std::string type() const;
    void setType(std::string type);
    void setFade() { setType(std::string(kTypeFade)); }
    void setCube() { setType(std::string(kTypeCube)); }
    void setFlip() { setType(std::string(kTypeFlip)); }

    // On the caller's thread: loads the image, draws it into the target size
    // as the request fits it, writes the PNG and hands the result to the view
    // on the main thread. A load or decode failure writes and shows nothing.
    // The drawn image, or null.
    fd::Ref<gfx::Image> cacheImage(const ImageCacherRequest& request);
    // The same on the cacher's queue; cancelling the operation before it
    // runs drops the request.
    fd::Ref<dispatch::Operation> enqueue(ImageCacherRequest request);

    // The image fitted into the target size (0 for a side that follows the
    // other one's scale), centred on a transparent canvas, or covering it;
    // null when the canvas would be empty.
    static fd::Ref<gfx::Image> drawScaled(const gfx::Image& image, double width, double height,
                                          ScaledImageFit fit = ScaledImageFit::Inside);

    std::string className() const override { return "ImageCacher"; }

private:
    void present(const ui::UIViewLoad& load, const fd::Ref<gfx::Image>& image) const;

    mutable std::mutex mutex_;
    std::string type_;
    fd::Ref<dispatch::OperationQueue> queue_;
};

} // namespace tov
