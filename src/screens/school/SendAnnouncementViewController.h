// Composing an announcement ("发公告"): title, text, the answer kind (free
// text, agree/disagree, vote) with its option screens, and the recipients'
// panel; sent with "Post.Publish".
#pragma once

#include "core/api/QandelClient.h"
#include "screens/school/SendTargetSet.h"
#include "ui/BaseScrollViewController.h"
#include "ui/PlaceholderTextView.h"
#include "uikit/UITextField.h"

namespace tov {

class SendAnnouncementViewController : public BaseScrollViewController,
                                       public SendTargetPanel,
                                       public ui::UITextViewDelegate {
public:
    // The answer kind as held (the sent FeedBackType less one).
    static constexpr int kHeldText = 3, kHeldAgreement = 1, kHeldVote = 2;

    const std::vector<fd::Value>& arrOptionItem() const { return arrOptionItem_; }
    void setArrOptionItem(std::vector<fd::Value> options) { arrOptionItem_ = std::move(options); }
    int feedBackType() const { return feedBackType_; }
    const fd::Ref<ui::UIView>& sendTargetView() const { return sendTargetView_; }
    const fd::Ref<ui::UIView>& inputView() const { return inputView_; }
    const fd::Ref<ui::UITextField>& txtTitle() const { return txtTitle_; }
    const fd::Ref<PlaceholderTextView>& txtContent() const { return txtContent_; }
    ui::UIButton& btnFK() const { return *btnFK_; }
    ui::UIButton& btnBJ() const { return *btnBJ_; }
    ui::UIButton& btnTP() const { return *btnTP_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void BindSendTarget() override;
    void actionChangeFKType(int tag);
    void actionSubmit();
    void showApiResponse(const QandelResult& result);
    void textViewDidBeginEditing(ui::UITextView& textView) override;

    TOV_OBJECT(SendAnnouncementViewController, BaseScrollViewController)

protected:
    ui::UIViewController& holderScreen() override { return *this; }

private:
    std::vector<fd::Value> arrOptionItem_;
    int feedBackType_ = kHeldText;
    fd::Ref<ui::UIView> mainView_, sendTargetView_, inputView_;
    fd::Ref<ui::UITextField> txtTitle_;
    fd::Ref<PlaceholderTextView> txtContent_;
    fd::Ref<ui::UIButton> btnFK_, btnBJ_, btnTP_;
};

// The agree and disagree texts ("表决设置").
class SendAnnouncementChooseViewController : public BaseScrollViewController {
public:
    const fd::Ref<ui::UITextField>& txtOption1() const { return txtOption1_; }
    const fd::Ref<ui::UITextField>& txtOption2() const { return txtOption2_; }
    void viewDidLoad() override;
    void actionDone();

    TOV_OBJECT(SendAnnouncementChooseViewController, BaseScrollViewController)

private:
    fd::Ref<ui::UIView> mainView_;
    fd::Ref<ui::UITextField> txtOption1_, txtOption2_;
};

// Up to six vote options ("投票设置").
class SendAnnouncementVoteViewController : public BaseScrollViewController {
public:
    const std::vector<fd::Ref<ui::UITextField>>& txtOptions() const { return txtOptions_; }
    void viewDidLoad() override;
    void actionDone();

    TOV_OBJECT(SendAnnouncementVoteViewController, BaseScrollViewController)

private:
    fd::Ref<ui::UIView> mainView_;
    std::vector<fd::Ref<ui::UITextField>> txtOptions_;
};

// A title, a text and the answer kind without recipients; sends nothing and
// no screen opens it.
class GroupAnnouncementViewController : public BaseScrollViewController {
public:
    void viewDidLoad() override;
    void actionChangeFKType(int tag);
    void actionSubmit() {}

    TOV_OBJECT(GroupAnnouncementViewController, BaseScrollViewController)

private:
    fd::Ref<ui::UIView> mainView_;
    std::vector<fd::Ref<ui::UIButton>> kinds_;
};

// The form fields of the announcement forms, laid in `form`: the title and
// text fields and the three answer-kind buttons (tags 1, 2, 3).
struct AnnouncementForm {
    fd::Ref<ui::UITextField> title;
    fd::Ref<PlaceholderTextView> content;
    std::vector<fd::Ref<ui::UIButton>> kinds;
};
AnnouncementForm makeAnnouncementForm(ui::UIView& form, const fd::Weak<fd::Object>& owner,
                                      std::function<void(int tag)> kindAction);

} // namespace tov
