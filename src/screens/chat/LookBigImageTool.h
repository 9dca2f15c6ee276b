// The full-screen picture view of the chat: the tapped small picture flies
// to the middle of a black screen, the pager of large pictures takes over,
// and on its tap the picture flies back to its place.
#pragma once

#include "screens/chat/UIViewControllerOperationDelegate.h"
#include "ui/PagePhotosView.h"
#include "ui/VORBaseViewController.h"

namespace tov {

class LookBigImageTool : public fd::Object, public UIViewControllerOperationDelegate {
public:
    static constexpr double kZoomSeconds = 0.3;

    bool respondsTo(Operation operation) const override;
    void lookBigImage(const fd::Ref<ui::UIImageView>& imageView,
                      const std::vector<fd::Ref<ui::UIImageView>>& smallImageViews,
                      const std::vector<std::string>& bigImageUrls,
                      const fd::Ref<ui::UIViewController>& controller) override;
    void dismissBigImage(const fd::Ref<ui::UIImageView>& imageView, ui::UIViewController& controller,
                         std::size_t index) override;

    ui::UIViewController* viewController() const { return viewController_.lock().get(); }
    const std::vector<fd::Ref<ui::UIImageView>>& smallImages() const { return smallImages_; }
    const std::vector<std::string>& bigUrls() const { return bigUrls_; }
    const fd::Ref<ui::UIImageView>& currentImageView() const { return currentImageView_; }
    const fd::Ref<ui::UIImageView>& tempImageView() const { return tempImageView_; }
    const fd::Ref<ui::UIView>& backView() const { return backView_; }

    TOV_OBJECT(LookBigImageTool, fd::Object)

private:
    fd::Weak<ui::UIViewController> viewController_;
    std::vector<fd::Ref<ui::UIImageView>> smallImages_;
    std::vector<std::string> bigUrls_;
    fd::Ref<ui::UIImageView> currentImageView_;
    fd::Ref<ui::UIImageView> tempImageView_;
    fd::Ref<ui::UIView> backView_;
};

// The pager of large pictures, one page a picture; a tap closes it.
class VORLookImageViewController : public VORBaseViewController, public PagePhotosDataSource {
public:
    std::vector<fd::Ref<ui::UIImageView>> smallImages;
    std::vector<std::string> bigUrls;
    unsigned currentIndex = 0;
    // Told when the pager closes.
    std::shared_ptr<UIViewControllerOperationDelegate> dismissImage;

    PagePhotosView* pageView() const { return pageView_.get(); }
    void viewDidLoad() override;
    int numberOfPages() override;
    fd::Ref<ui::UIView> imageAtIndex(int page) override;
    void endScroll() override {}
    void pageChange(int page) override;
    void dismissBigImage();

    TOV_OBJECT(VORLookImageViewController, VORBaseViewController)

private:
    fd::Ref<PagePhotosView> pageView_;
    std::vector<fd::Ref<ui::UIView>> pages_;
};

// Video picking: the chat offers none.
class SelectVedioTool : public fd::Object, public UIViewControllerOperationDelegate {
public:
    bool respondsTo(Operation operation) const override { return operation == Operation::SelectVedio; }
    void selectVedio(Callback, const fd::Ref<ui::UIViewController>&) override {}
    TOV_OBJECT(SelectVedioTool, fd::Object)
};

} // namespace tov
