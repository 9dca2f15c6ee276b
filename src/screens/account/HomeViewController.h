// The welcome screen, shown whenever nobody is signed in: two rows, one to
// the login form and one to the card registration.
#pragma once

#include "ui/BaseViewController.h"
#include "uikit/UITableView.h"

namespace tov {

class HomeViewController : public BaseViewController,
                           public ui::UITableViewDataSource,
                           public ui::UITableViewDelegate {
public:
    static constexpr const char* kLoginRow = "已有帐号登录";
    static constexpr const char* kRegisterRow = "使用接送卡注册";

    ui::UITableView* tableView() const { return tableView_.get(); }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    int numberOfRowsInSection(ui::UITableView&, int section) override;
    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    double heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath) override;
    double heightForHeaderInSection(ui::UITableView&, int) override { return 0; }
    void didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;

    TOV_OBJECT(HomeViewController, BaseViewController)

private:
    fd::Ref<ui::UITableView> tableView_;
};

} // namespace tov
