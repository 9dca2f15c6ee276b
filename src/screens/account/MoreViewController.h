// The fourth tab ("更多"): the own profile, feedback, about, the manual
// version check, clearing the picture cache and signing out.
#pragma once

#include "foundation/Error.h"
#include "ui/BaseScrollViewController.h"
#include "uikit/UIAlertView.h"
#include "uikit/UITableView.h"

#include <optional>
#include <string>

namespace tov {

class CornerRadiusButton;

class MoreViewController : public BaseScrollViewController,
                           public ui::UITableViewDataSource,
                           public ui::UITableViewDelegate,
                           public ui::UIAlertViewDelegate {
public:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void actionSettingInfo();
    void actionFeedback();
    void actionAbout();
    // Fetches the version document and offers a newer release.
    void actioinUpdate();
    // The document's answer, on the main thread.
    void GetVersionResponse(const fd::ErrorOr<fd::Value>& document);
    // Empties the picture cache folder.
    void actionClearCache();
    // Asks before signing out.
    void actionLogout();

    // UITableViewDataSource / UITableViewDelegate
    int numberOfRowsInSection(ui::UITableView& table, int section) override;
    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    double heightForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    // UIAlertViewDelegate
    void clickedButtonAtIndex(ui::UIAlertView& alert, int index) override;

    const fd::Ref<ui::UIView>& mainView() const { return mainView_; }
    const fd::Ref<ui::UITableView>& tableView1() const { return tableView1_; }
    const fd::Ref<ui::UITableView>& tableView2() const { return tableView2_; }
    const fd::Ref<CornerRadiusButton>& btnLogout() const { return btnLogout_; }
    // The download address of the last version document read.
    const std::optional<std::string>& downLoadUrl() const { return downLoadUrl_; }
    // The update alert on screen (or last shown).
    const fd::Ref<ui::UIAlertView>& alertUpdate() const { return alertUpdate_; }

    TOV_OBJECT(MoreViewController, BaseScrollViewController)

private:
    void openDownload();

    fd::Ref<ui::UIView> mainView_;
    fd::Ref<ui::UITableView> tableView1_;
    fd::Ref<ui::UITableView> tableView2_;
    fd::Ref<CornerRadiusButton> btnLogout_;
    std::optional<std::string> downLoadUrl_;
    fd::Ref<ui::UIAlertView> alertUpdate_;
};

} // namespace tov
