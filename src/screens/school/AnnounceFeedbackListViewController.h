// The answers given to one announcement. Staff see every answer, the send
// targets and how many answered; family accounts see their own answers only.
// Free-text answers are one a row; agree/disagree and vote answers are
// grouped under one header per option, of which one at most is open.
#pragma once

#include "core/api/QandelClient.h"
#include "model/post/PostAnswerRecord.h"
#include "model/post/PostRecord.h"
#include "screens/school/FeedBackListHeadView.h"
#include "ui/BaseScrollViewController.h"
#include "uikit/UITableView.h"

namespace tov {

class AnnounceFeedbackListViewController : public BaseScrollViewController,
                                           public ui::UITableViewDataSource,
                                           public ui::UITableViewDelegate,
                                           public FeedBackListHeadViewDelegate {
public:
    using Answers = std::vector<fd::Ref<PostAnswerRecord>>;
    using Options = std::vector<fd::Ref<fd::Object>>;

    // The answers of each option, in option order: an answer belongs to the
    // option whose id it names exactly ("12" is not an answer to option 1).
    static std::vector<Answers> groupAnswers(const Answers& answers, const std::vector<fd::Value>& optionIds);
    // The height of a free-text answer's row.
    static double textRowHeight(std::string_view answer);

    int currentSection() const { return currentSection_; }
    bool showSelf() const { return showSelf_; }
    const fd::Ref<PostRecord>& data() const { return data_; }
    void setData(fd::Ref<PostRecord> data) { data_ = std::move(data); }
    // The agree/disagree options (PostBoolTypeItemResponseList) or the vote
    // options (PostOptionTypeItemResponseList) the detail loaded.
    const Options& boolTypeItemData() const { return boolTypeItemData_; }
    void setBoolTypeItemData(Options options) { boolTypeItemData_ = std::move(options); }
    const Options& optionTypeItemData() const { return optionTypeItemData_; }
    void setOptionTypeItemData(Options options) { optionTypeItemData_ = std::move(options); }

    ui::UILabel* lblCount() const { return lblCount_.get(); }
    ui::UITableView* tableView() const { return tableView_.get(); }
    ui::UIView* sendTargetView() const { return sendTargetView_.get(); }
    const Answers& arrData() const { return arrData_; }
    const std::vector<fd::Ref<FeedBackListHeadView>>& headViewArray() const { return headViewArray_; }
    ui::UIView* mainView() const { return mainView_.get(); }
    const std::vector<Answers>& arrSeletedBoolTypeItemData() const { return arrSeletedBoolTypeItemData_; }
    const Options& arrSeletedBoolTypeItem() const { return arrSeletedBoolTypeItem_; }
    const std::vector<Answers>& arrSeletedOptionTypeItemData() const { return arrSeletedOptionTypeItemData_; }
    const Options& arrSeletedOptionTypeItem() const { return arrSeletedOptionTypeItem_; }
    ui::UIImageView* imageLine() const { return imageLine_.get(); }

    void viewDidLoad() override;
    void BindSendObj();
    void GetDataSource();
    void BindHeadView();
    void sizeToFit();
    void reset();
    void selectedWith(FeedBackListHeadView& view) override;

    void PostTextTypeResultResponse(const QandelResult& result);
    void PostBoolTypeResultResponse(const QandelResult& result);
    void PostChooseTypeResultResponse(const QandelResult& result);
    void PostHomeTextTypeResultResponse(const QandelResult& result);
    void PostHomeBoolTypeResultResponse(const QandelResult& result);
    void PostHomeChooseTypeResultResponse(const QandelResult& result);

    int numberOfSectionsInTableView(ui::UITableView& table) override;
    int numberOfRowsInSection(ui::UITableView& table, int section) override;
    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    double heightForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    double heightForHeaderInSection(ui::UITableView& table, int section) override;
    fd::Ref<ui::UIView> viewForHeaderInSection(ui::UITableView& table, int section) override;
    void didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;

    TOV_OBJECT(AnnounceFeedbackListViewController, BaseScrollViewController,
               prop("data", &AnnounceFeedbackListViewController::data, &AnnounceFeedbackListViewController::setData))

private:
    enum class Shown { All, Own };
    void buildViews();
    // The reply's answers when the gate accepts it.
    std::optional<Answers> acceptedAnswers(const QandelResult& result);
    void textAnswers(const QandelResult& result, Shown shown);
    void optionAnswers(const QandelResult& result, Shown shown, bool vote);
    void showCount();
    // The answers of a row, by the kind of the announcement.
    const PostAnswerRecord* answerAt(ui::IndexPath indexPath) const;
    const std::vector<Answers>& groups() const;

    fd::Ref<PostRecord> data_;
    Options boolTypeItemData_, optionTypeItemData_;
    fd::Ref<ui::UILabel> lblCount_;
    fd::Ref<ui::UITableView> tableView_;
    fd::Ref<ui::UIView> sendTargetView_;
    Answers arrData_;
    std::vector<fd::Ref<FeedBackListHeadView>> headViewArray_;
    fd::Ref<ui::UIView> mainView_;
    std::vector<Answers> arrSeletedBoolTypeItemData_;
    Options arrSeletedBoolTypeItem_;
    std::vector<Answers> arrSeletedOptionTypeItemData_;
    Options arrSeletedOptionTypeItem_;
    fd::Ref<ui::UIImageView> imageLine_;
    int currentSection_ = 0;
    bool showSelf_ = true;
};

} // namespace tov
