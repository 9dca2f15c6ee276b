// Opinion feedback ("意见反馈"): a text sent to the school's server.
#pragma once

#include "core/api/QandeliOSUtil.h"
#include "ui/BaseScrollViewController.h"

namespace tov {

class PlaceholderTextView;

class FeedBackViewController : public BaseScrollViewController {
public:
    void viewDidLoad() override;
    // "提交": an empty text is refused, anything else is sent.
    void actionSubmit();
    void FeedBackSumbitResponse(const QandelResult& result);

    const fd::Ref<PlaceholderTextView>& txtFeedBack() const { return txtFeedBack_; }
    const fd::Ref<ui::UIView>& mainView() const { return mainView_; }
    const fd::Ref<ui::UIImageView>& bgImage() const { return bgImage_; }

    TOV_OBJECT(FeedBackViewController, BaseScrollViewController)

private:
    fd::Ref<PlaceholderTextView> txtFeedBack_;
    fd::Ref<ui::UIView> mainView_;
    fd::Ref<ui::UIImageView> bgImage_;
};

} // namespace tov
