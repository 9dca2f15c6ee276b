// Image views' operations, kept as the views' current loads.
#include "http/operation/UIImageViewOpNetworking.h"

#include "dispatch/Main.h"
#include "dispatch/OperationQueue.h"
#include "uikit/UIImageView.h"
#include "uikit/UIViewLoad.h"

namespace tov {

// Shared by the image operations of all views: with 8 running, a ninth waits until one of them
// ends.
const fd::Ref<dispatch::OperationQueue>& op_sharedImageRequestOperationQueue()
{
    static const fd::Ref<dispatch::OperationQueue> queue = [] {
        auto made = dispatch::OperationQueue::make("OpImageRequestOperationQueue");
        made->setMaxConcurrentOperationCount(8);
        return made;
    }();
    return queue;
}

OpImageCache& op_sharedImageCache()
{
    static OpImageCache cache;
    return cache;
}

// The view's current load may have been started by something other than this library; the dynamic
// cast then gives null instead of a wrongly typed operation.
fd::Ref<OpImageRequestOperation> op_imageRequestOperation(const fd::Ref<ui::UIImageView>& view)
{
    return std::dynamic_pointer_cast<OpImageRequestOperation>(ui::UIViewLoad::currentHandle(view));
}

void cancelImageRequestOperation(const fd::Ref<ui::UIImageView>& view)
{
    ui::UIViewLoad::cancel(view);
}

void setImageWithURLRequest(const fd::Ref<ui::UIImageView>& view, net::URLRequest request,
                            fd::Ref<gfx::Image> placeholder, OpImageViewSuccess success, OpImageViewFailure failure)
{
    TOV_ASSERT_MAIN();
    // Started before the cache lookup so that a cache hit also replaces the view's earlier load,
    // whose late image could otherwise cover the new one.
    const auto load = ui::UIViewLoad::start(view);
    if (auto cached = op_sharedImageCache().cachedImageForRequest(request)) {
        // On a hit no operation is made, and the success block runs before this function returns.
        load.finish();
        view->setImage(cached);
        if (success)
            success(std::nullopt, nullptr, cached);
        return;
    }
    view->setImage(std::move(placeholder));

    auto operation = fd::make<OpImageRequestOperation>(request);
    operation->setCompletionBlockWithSuccess(
        [load, request, success](OpHTTPRequestOperation& op, const fd::Ref<gfx::Image>& image) {
            // The image is set only when finish() yields a view; the success block and the caching
            // below go ahead either way.
            if (auto target = load.finish())
                std::static_pointer_cast<ui::UIImageView>(target)->setImage(image);
            if (success)
                success(op.request(), op.response(), image);
            // Stored under the request as the caller passed it, the one the lookup above uses; the
            // operation's own request can change while it runs.
            op_sharedImageCache().cacheImage(image, request);
        },
        [load, failure](OpHTTPRequestOperation& op, const fd::Error& error) {
            load.finish();
            if (failure)
                failure(op.request(), op.response(), error);
        });
    // Kept before it is queued, so that cancelling the view's load can reach the operation from
    // the moment it may run.
    load.keep(operation, [operation] { operation->cancel(); });
    op_sharedImageRequestOperationQueue()->addOperation(operation);
}

} // namespace tov
