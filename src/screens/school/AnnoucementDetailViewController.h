// One announcement: picture, title, sender, time, the body (the web view's
// safe subset of HTML, no script ever runs) and school or class, and under it
// the answer control of its kind: agree/disagree buttons, a vote over the
// options, or a free-text field. A successful answer closes the screen.
#pragma once

#include "core/api/QandelClient.h"
#include "model/post/PostRecord.h"
#include "ui/BaseScrollViewController.h"
#include "ui/CornerRadiusViews.h"
#include "ui/PlaceholderTextView.h"
#include "uikit/UITableView.h"
#include "uikit/UIWebView.h"

namespace tov {

class AnnoucementDetailViewController : public BaseScrollViewController,
                                        public ui::UITableViewDataSource,
                                        public ui::UITableViewDelegate,
                                        public ui::UIWebViewDelegate {
public:
    bool canFeedBack() const { return canFeedBack_; }
    // The announcement shown; set before the screen loads.
    const fd::Ref<PostRecord>& data() const { return data_; }
    void setData(fd::Ref<PostRecord> data) { data_ = std::move(data); }

    ui::UIButton* btnNo() const { return btnNo_.get(); }
    ui::UIButton* btnYes() const { return btnYes_.get(); }
    ui::UILabel* lblTitle() const { return lblTitle_.get(); }
    ui::UILabel* lblTime() const { return lblTime_.get(); }
    CornerRadiusButton* contentView() const { return contentView_.get(); }
    ui::UIView* mainView() const { return mainView_.get(); }
    ui::UIView* boolView() const { return boolView_.get(); }
    ui::UIImageView* faceImage() const { return faceImage_.get(); }
    ui::UIWebView* webViewContent() const { return webViewContent_.get(); }
    ui::UIView* feedbackView() const { return feedbackView_.get(); }
    PlaceholderTextView* txtFeedback() const { return txtFeedback_.get(); }
    ui::UITableView* voteTable() const { return voteTable_.get(); }
    CornerRadiusButton* btnVote() const { return btnVote_.get(); }
    // The option records of the last options reply.
    const std::vector<fd::Ref<fd::Object>>& arrVoteData() const { return arrVoteData_; }
    // The chosen vote option, nil when none.
    const fd::Value& postOptionID() const { return postOptionID_; }
    ui::UIView* voteView() const { return voteView_.get(); }
    CornerRadiusButton* btnSubmit() const { return btnSubmit_.get(); }
    ui::UILabel* lblCampus() const { return lblCampus_.get(); }
    ui::UIButton* btnAuthor() const { return btnAuthor_.get(); }

    // The body page for the web view: the body as received in a page that
    // sets its font size and colour.
    static std::string bodyPage(std::string_view content);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void BindData();
    // Lays the content out again.
    void sizeToFit();

    void actionBool(ui::UIControl& sender);
    void actionVote();
    void actionSubmitText();
    void actionShowFeedbackList();
    void actionShowUser();

    void PostBoolTypeItemResponse(const QandelResult& result);
    void PostOptionTypeItemResponse(const QandelResult& result);
    void PostBoolTypeFeedBackResponse(const QandelResult& result);
    void PostChooseTypeFeedBackResponse(const QandelResult& result);
    void PostTextTypeFeedBackResponse(const QandelResult& result);

    // UIWebViewDelegate
    void webViewDidFinishLoad(ui::UIWebView& webView) override;
    // The vote table.
    int numberOfRowsInSection(ui::UITableView& table, int section) override;
    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    double heightForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    void didDeselectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;

    TOV_OBJECT(AnnoucementDetailViewController, BaseScrollViewController,
               prop("data", &AnnoucementDetailViewController::data, &AnnoucementDetailViewController::setData))

private:
    void buildViews();
    void answered(const QandelResult& result, std::string_view message);
    void scrollToFeedback();
    void endEditingOnTapsOutsideTheAnswer();

    fd::Ref<PostRecord> data_;
    fd::Ref<ui::UIButton> btnNo_, btnYes_;
    fd::Ref<ui::UILabel> lblTitle_, lblTime_;
    fd::Ref<CornerRadiusButton> contentView_;
    fd::Ref<ui::UIView> mainView_, boolView_;
    fd::Ref<ui::UIImageView> faceImage_;
    fd::Ref<ui::UIWebView> webViewContent_;
    fd::Ref<ui::UIView> feedbackView_;
    fd::Ref<PlaceholderTextView> txtFeedback_;
    fd::Ref<ui::UITableView> voteTable_;
    fd::Ref<CornerRadiusButton> btnVote_;
    std::vector<fd::Ref<fd::Object>> arrVoteData_;
    fd::Value postOptionID_;
    fd::Ref<ui::UIView> voteView_;
    fd::Ref<CornerRadiusButton> btnSubmit_;
    fd::Ref<ui::UILabel> lblCampus_;
    fd::Ref<ui::UIButton> btnAuthor_;
    fd::Subscription keyboardShown_;
    bool canFeedBack_ = true;
};

} // namespace tov
