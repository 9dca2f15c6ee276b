// The announcements addressed to the signed-in user. The rows always come
// from the user's stored copy (the application store's T_Post): shown at
// once, then brought up to date by "Post.List" (new and changed ones) and
// "Post.GetDeletePost" (withdrawn ones), whose replies may come in either
// order. Highest PostID first, as many whole pages as have been loaded.
#pragma once

#include "ui/BaseListViewController.h"

namespace tov {

class AnnouncementListViewController : public BaseListViewController {
public:
    AnnouncementListViewController();

    ui::UIView* mainView() const { return mainView_.get(); }

    void viewDidLoad() override;
    void InitTableView() override;
    void GetDataSource() override;
    // Re-reads the rows shown from the store and reloads the table.
    void BindLocalData();
    void GetPostListCallBack(const ListPagingRule::Request& asked, const QandelResult& result);
    void PostGetDeletePostCallBack(const QandelResult& result);
    // Opens the compose screen (teachers only have the button).
    void actionAddAnnouncement();

    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    double heightForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;

    TOV_OBJECT(AnnouncementListViewController, BaseListViewController)

private:
    fd::Ref<ui::UIView> mainView_;
};

} // namespace tov
