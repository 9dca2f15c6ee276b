// Image views loading their picture with the operation library: an image
// operation per view on one shared queue (8 at a time), answered from the
// shared image cache when it can be. Main thread only.
//
// The short URL forms are not here: image views answer them with the web
// image loader's behaviour.
#pragma once

#include "http/operation/OpImageCache.h"
#include "http/operation/OpImageRequestOperation.h"

#include <functional>
#include <optional>

namespace tov::ui {
class UIImageView;
}

namespace tov {

// The request is absent when the image came from the cache.
using OpImageViewSuccess = std::function<void(const std::optional<net::URLRequest>&,
                                              const fd::Ref<net::HTTPURLResponse>&, const fd::Ref<gfx::Image>&)>;
using OpImageViewFailure =
    std::function<void(const net::URLRequest&, const fd::Ref<net::HTTPURLResponse>&, const fd::Error&)>;

const fd::Ref<dispatch::OperationQueue>& op_sharedImageRequestOperationQueue();
OpImageCache& op_sharedImageCache();

// Cancels the view's load; then a cached image shows at once, else the
// placeholder shows while a new operation loads the image. Either block may
// be empty; both run on the main queue.
void setImageWithURLRequest(const fd::Ref<ui::UIImageView>& view, net::URLRequest request,
                            fd::Ref<gfx::Image> placeholder, OpImageViewSuccess success, OpImageViewFailure failure);
// Cancels the view's operation and forgets it.
void cancelImageRequestOperation(const fd::Ref<ui::UIImageView>& view);
// The view's running operation, if any.
fd::Ref<OpImageRequestOperation> op_imageRequestOperation(const fd::Ref<ui::UIImageView>& view);

} // namespace tov
