// The space tab ("空间"): the growth record (the user's own posts) and the
// friends' posts, paged, each post liked, opened, its author's profile or
// photos shown, own posts deleted; "发表说说" composes a post when the school
// allows publishing. The tab's badge is the store's unread count of type 7.
#pragma once

#include "ui/BaseListViewController.h"
#include "foundation/Subscription.h"
#include "uikit/UIAlertView.h"

namespace tov {

class CornerRadiusImageView;
class CornerRadiusView;

class SpaceListViewController : public BaseListViewController, public ui::UIAlertViewDelegate {
public:
    static constexpr int kSpaceUnreadType = 7;

    SpaceListViewController();
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void InitTableView() override;
    void GetDataSource() override;

    // Refreshes the tab's badge from the store.
    void UnreadMessageUpdate();
    // Reloads the rows held in place.
    void UpdateData();
    // The user's own head picture and name above the list.
    void BindBaseInfo();
    void actionShowGrowth();
    void actionShowRelease();
    void actionShowSpaceAdd();

    void GetSpaceListCallBack(const ListPagingRule::Request& asked, const QandelResult& result);
    void GetFriendPostListCallBack(const ListPagingRule::Request& asked, const QandelResult& result);
    void SpaceZanCallBack(const QandelResult& result);
    void SpaceDelResponse(const QandelResult& result);

    // UITableViewDataSource / UITableViewDelegate
    double heightForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    // UIAlertViewDelegate: the delete confirmation.
    void clickedButtonAtIndex(ui::UIAlertView& alert, int index) override;

    const fd::Ref<ui::UIButton>& btnFriend() const { return btnFriend_; }
    const fd::Ref<ui::UIButton>& btnGrowth() const { return btnGrowth_; }
    const fd::Ref<ui::UIView>& headView() const { return headView_; }
    const fd::Ref<CornerRadiusImageView>& imgHeader() const { return imgHeader_; }
    const fd::Ref<ui::UILabel>& lblName() const { return lblName_; }
    const fd::Ref<CornerRadiusView>& headBgView() const { return headBgView_; }
    const fd::Value& delArticleID() const { return delArticleID_; }

    TOV_OBJECT(SpaceListViewController, BaseListViewController)

private:
    enum class Segment { None, Growth, Friends };
    Segment selected() const;
    void showSegment(ui::UIButton& chosen, ui::UIButton& other);
    void openDetail(const fd::Ref<fd::Object>& record);
    void openPerson(const fd::Value& userId);
    void askDelete(const fd::Value& articleID);
    void sendZan(const fd::Value& articleID);

    fd::Value delArticleID_;
    fd::Ref<ui::UIButton> btnFriend_;
    fd::Ref<ui::UIButton> btnGrowth_;
    fd::Ref<ui::UIView> headView_;
    fd::Ref<CornerRadiusImageView> imgHeader_;
    fd::Ref<ui::UILabel> lblName_;
    fd::Ref<CornerRadiusView> headBgView_;
    fd::Subscription unreadObserver_;
};

} // namespace tov
