// One space post in full ("详细资料"): author, text, photos, counts, and its
// comments paged on the scroll view with a pull-down header and a load-more
// footer; a comment bar above the keyboard when the school allows
// publishing; like, and delete of an own post. Counts shown are read back
// from the server after a like or a comment.
#pragma once

#include "ui/BaseScrollViewController.h"
#include "ui/RefreshPagedList.h"
#include "uikit/UIAlertView.h"
#include "uikit/UITableView.h"
#include "uikit/UITextField.h"

namespace tov {

class ArticleRecord;
class CornerRadiusButton;
class FriendPostListResponseList;
class SpaceListResponseList;

class SpaceDetailViewController : public BaseScrollViewController,
                                  public RefreshPagedList,
                                  public ui::UITableViewDataSource,
                                  public ui::UITableViewDelegate,
                                  public ui::UITextFieldDelegate,
                                  public ui::UIAlertViewDelegate {
public:
    using Row = ListPagingRule::Row;

    const fd::Ref<FriendPostListResponseList>& dataFriendPost() const { return dataFriendPost_; }
    void setDataFriendPost(fd::Ref<FriendPostListResponseList> post) { dataFriendPost_ = std::move(post); }
    const fd::Ref<SpaceListResponseList>& dataSpace() const { return dataSpace_; }
    void setDataSpace(fd::Ref<SpaceListResponseList> post) { dataSpace_ = std::move(post); }

    void viewDidLoad() override;
    // The post's section from the record held.
    void BindHeadView();
    void BindAttechment(const std::vector<std::string>& pictures);
    void sizeToFit();

    // The comments, paged on the scroll view.
    void GetDataSource() override;
    void GetSpaceCommentListCallBack(const ListPagingRule::Request& asked, const QandelResult& result);

    void actionSubmit();
    void actionComment();
    void actionZan();
    void actionDelete();
    void actionHeadClick();
    void actionShoPersonalInfo();
    void SpaceCommentAddResponse(const QandelResult& result);
    void SpaceZanCallBack(const QandelResult& result);
    void SpaceDelResponse(const QandelResult& result);
    // The post as the server has it now: its counts replace the held ones.
    void SpaceGetCallBack(const QandelResult& result);

    void keyboardWillShow(const fd::Notification& notification) override;
    void keyboardWillHide(const fd::Notification& notification) override;

    // UITableViewDataSource / UITableViewDelegate
    int numberOfSectionsInTableView(ui::UITableView& table) override;
    int numberOfRowsInSection(ui::UITableView& table, int section) override;
    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    double heightForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    double heightForHeaderInSection(ui::UITableView& table, int section) override;
    double heightForFooterInSection(ui::UITableView& table, int section) override;
    // UIAlertViewDelegate: the delete confirmation.
    void clickedButtonAtIndex(ui::UIAlertView& alert, int index) override;

    const fd::Ref<ui::UITextField>& txtComment() const { return txtComment_; }
    const fd::Ref<ui::UIView>& mainView() const { return mainView_; }
    const fd::Ref<ui::UITableView>& mainTableView() const { return mainTableView_; }
    const fd::Ref<ui::UIView>& headView() const { return headView_; }
    const fd::Ref<ui::UIView>& commentView() const { return commentView_; }
    const fd::Ref<ui::UILabel>& lblName() const { return lblName_; }
    const fd::Ref<ui::UILabel>& lblTime() const { return lblTime_; }
    const fd::Ref<ui::UILabel>& lblContent() const { return lblContent_; }
    const fd::Ref<ui::UIButton>& btnComment() const { return btnComment_; }
    const fd::Ref<ui::UIButton>& btnZan() const { return btnZan_; }
    const fd::Ref<ui::UIButton>& btnZan1() const { return btnZan1_; }
    const fd::Ref<ui::UIButton>& btnDelete() const { return btnDelete_; }
    const fd::Ref<ui::UIImageView>& imageMain() const { return imageMain_; }
    const fd::Ref<ui::UIView>& imageBaseView() const { return imageBaseView_; }
    const fd::Ref<CornerRadiusButton>& imageHead() const { return imageHead_; }
    const fd::Ref<ui::UIView>& btnView() const { return btnView_; }
    const fd::Ref<ui::UIView>& cantPublicView() const { return cantPublicView_; }
    const fd::Ref<ui::UIView>& canPublicView() const { return canPublicView_; }

    TOV_OBJECT(SpaceDetailViewController, BaseScrollViewController)

protected:
    BaseViewController& pagedScreen() override { return *this; }
    fd::Ref<ui::UIScrollView> refreshScrollView() override { return mainScrollView(); }
    void reloadRows() override;
    // The post's section grows with the rows; after a comment, the pages up to it.
    bool rowsChanged(const ListPagingRule::Request& asked, const std::optional<std::vector<Row>>& rows) override;

private:
    // The post held: the friend's first, else the own.
    fd::Ref<ArticleRecord> post() const;
    void buildViews();
    void readPostAgain();
    // Scrolls the last comment into sight above the comment bar.
    void showNewestComment();
    // A like or a comment the server accepted: the post's count one more.
    void countOneMore(fd::Value ArticleRecord::*count);

    // After a comment: the rows to load before the paging rests.
    std::size_t showAtLeast_ = 0;
    fd::Ref<FriendPostListResponseList> dataFriendPost_;
    fd::Ref<SpaceListResponseList> dataSpace_;
    fd::Ref<ui::UITextField> txtComment_;
    fd::Ref<ui::UIView> mainView_;
    fd::Ref<ui::UITableView> mainTableView_;
    fd::Ref<ui::UIView> headView_;
    fd::Ref<ui::UIView> commentView_;
    fd::Ref<ui::UILabel> lblName_, lblTime_, lblContent_;
    fd::Ref<ui::UIButton> btnComment_, btnZan_, btnDelete_, btnZan1_;
    fd::Ref<ui::UIImageView> imageMain_;
    fd::Ref<ui::UIView> imageBaseView_;
    fd::Ref<CornerRadiusButton> imageHead_;
    fd::Ref<ui::UIView> btnView_, cantPublicView_, canPublicView_;
};

} // namespace tov
