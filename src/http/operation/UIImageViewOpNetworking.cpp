// Image views' operations, kept in a table by (weak) view, since a view
// has no room of its own for them.
#include "http/operation/UIImageViewOpNetworking.h"

#include "dispatch/Main.h"
#include "dispatch/OperationQueue.h"
#include "uikit/UIImageView.h"

#include <map>

namespace tov {

namespace opimageview_detail {

using Table = std::map<fd::Weak<ui::UIImageView>, fd::Ref<OpImageRequestOperation>, std::owner_less<>>;

// Main thread only; entries of views that are gone are dropped as we go.
Table& operations()
{
    static Table table;
    std::erase_if(table, [](const auto& entry) { return entry.first.expired(); });
    return table;
}

void setOperation(const fd::Ref<ui::UIImageView>& view, fd::Ref<OpImageRequestOperation> operation)
{
    if (operation)
        operations()[view] = std::move(operation);
    else
        operations().erase(view);
}

// Whether the view still waits for an image of this URL.
bool wants(const fd::Ref<ui::UIImageView>& view, const net::URLRequest& request)
{
    auto current = op_imageRequestOperation(view);
    return current && current->request().url() == request.url();
}

} // namespace opimageview_detail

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

fd::Ref<OpImageRequestOperation> op_imageRequestOperation(const fd::Ref<ui::UIImageView>& view)
{
    TOV_ASSERT_MAIN();
    auto& table = opimageview_detail::operations();
    auto found = table.find(view);
    return found == table.end() ? nullptr : found->second;
}

void cancelImageRequestOperation(const fd::Ref<ui::UIImageView>& view)
{
    TOV_ASSERT_MAIN();
    if (auto operation = op_imageRequestOperation(view))
        operation->cancel();
    opimageview_detail::setOperation(view, nullptr);
}

void setImageWithURLRequest(const fd::Ref<ui::UIImageView>& view, net::URLRequest request,
                            fd::Ref<gfx::Image> placeholder, OpImageViewSuccess success, OpImageViewFailure failure)
{
    TOV_ASSERT_MAIN();
    cancelImageRequestOperation(view);
    if (auto cached = op_sharedImageCache().cachedImageForRequest(request)) {
        view->setImage(cached);
        if (success)
            success(std::nullopt, nullptr, cached);
        return;
    }
    view->setImage(std::move(placeholder));

    fd::Weak<ui::UIImageView> weakView = view;
    auto operation = fd::make<OpImageRequestOperation>(request);
    operation->setCompletionBlockWithSuccess(
        [weakView, request, success](OpHTTPRequestOperation& op, const fd::Ref<gfx::Image>& image) {
            if (auto view = weakView.lock(); view && opimageview_detail::wants(view, request)) {
                view->setImage(image);
                opimageview_detail::setOperation(view, nullptr);
            }
            if (success)
                success(op.request(), op.response(), image);
            op_sharedImageCache().cacheImage(image, request);
        },
        [weakView, request, failure](OpHTTPRequestOperation& op, const fd::Error& error) {
            if (auto view = weakView.lock(); view && opimageview_detail::wants(view, request))
                opimageview_detail::setOperation(view, nullptr);
            if (failure)
                failure(op.request(), op.response(), error);
        });
    opimageview_detail::setOperation(view, operation);
    op_sharedImageRequestOperationQueue()->addOperation(operation);
}

} // namespace tov
