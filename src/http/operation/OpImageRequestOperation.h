// The HTTP operation for images: the body decoded once, on the image
// processing queue, at the operation's scale. A body that does not decode
// fails the operation (-1016) rather than succeeding without an image.
#pragma once

#include "http/operation/OpHTTPRequestOperation.h"

namespace tov::gfx {
class Image;
}

namespace tov {

class OpImageRequestOperation : public OpHTTPRequestOperation {
public:
    static constexpr std::string_view kClassName = "OpImageRequestOperation";
    using ImageSuccess = std::function<void(OpHTTPRequestOperation&, const fd::Ref<gfx::Image>&)>;
    using Processing = std::function<fd::Ref<gfx::Image>(const fd::Ref<gfx::Image>&)>;
    using Success =
        std::function<void(const net::URLRequest&, const fd::Ref<net::HTTPURLResponse>&, const fd::Ref<gfx::Image>&)>;
    using Failure = std::function<void(const net::URLRequest&, const fd::Ref<net::HTTPURLResponse>&, const fd::Error&)>;

    explicit OpImageRequestOperation(net::URLRequest request);
    static fd::Ref<OpImageRequestOperation>
    imageRequestOperationWithRequest(net::URLRequest request, Processing processing, Success success, Failure failure);
    static fd::Ref<OpImageRequestOperation>
    imageRequestOperationWithRequest(net::URLRequest request, std::function<void(const fd::Ref<gfx::Image>&)> success);

    // A path with an image extension, else an "Accept" naming one of the types.
    static bool canProcessRequest(const net::URLRequest& request);
    static OpContentTypeSet acceptableContentTypes();
    std::string_view settingsClassName() const override { return kClassName; }

    // None before the operation finishes, for an empty body, or when it does not decode.
    fd::Ref<gfx::Image> responseImage() const;
    double imageScale() const;
    // A new scale drops the decoded image; the next read decodes again.
    void setImageScale(double scale);
    // The decode error, else the HTTP or connection error.
    std::optional<fd::Error> error() const override;

    void setCompletionBlockWithSuccess(ImageSuccess success, OpHTTPRequestOperation::Failure failure);
    // The image as an object value.
    void setCompletionBlockWithResponseObject(ObjectSuccess success, OpHTTPRequestOperation::Failure failure) override;

private:
    mutable fd::Ref<gfx::Image> image_;
    mutable std::optional<fd::Error> imageError_;
    double imageScale_;
};

} // namespace tov
