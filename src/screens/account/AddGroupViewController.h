// The organisation and member chooser: the organisation level lists the
// user's organisations, the member level the members of one; a tick adds
// the entry to the shared chosen lists. For a compose screen the choice goes
// back through the completion block; otherwise it goes on to naming a group.
#pragma once

#include "screens/school/SendTargetSet.h"
#include "ui/BaseListViewController.h"

namespace tov {

using ChosenTargetsBlock = std::function<void(const ChosenEntries& organisations, const ChosenEntries& users)>;

class AddGroupViewController : public BaseListViewController {
public:
    const ChosenEntries& arrSOrgin() const { return arrSOrgin_; }
    void setArrSOrgin(ChosenEntries entries) { arrSOrgin_ = std::move(entries); }
    const ChosenEntries& arrSUser() const { return arrSUser_; }
    void setArrSUser(ChosenEntries entries) { arrSUser_ = std::move(entries); }
    const ChosenTargetsBlock& selectClassDoneBlock() const { return done_; }
    void setSelectClassDoneBlock(ChosenTargetsBlock block) { done_ = std::move(block); }

    void viewDidLoad() override;
    void InitTableView() override;
    void GetDataSource() override;
    void actionDone();

    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    double heightForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;

    TOV_OBJECT(AddGroupViewController, BaseListViewController)

private:
    ChosenEntries arrSOrgin_ = makeChosenEntries();
    ChosenEntries arrSUser_ = makeChosenEntries();
    ChosenTargetsBlock done_;
};

class AddGroupUserViewController : public BaseListViewController {
public:
    const fd::Value& organizationId() const { return organizationId_; }
    void setOrganizationId(fd::Value id) { organizationId_ = std::move(id); }
    const ChosenEntries& arrSOrgin() const { return arrSOrgin_; }
    void setArrSOrgin(ChosenEntries entries) { arrSOrgin_ = std::move(entries); }
    const ChosenEntries& arrSUser() const { return arrSUser_; }
    void setArrSUser(ChosenEntries entries) { arrSUser_ = std::move(entries); }
    const ChosenTargetsBlock& selectGroupUserDoneBlock() const { return done_; }
    void setSelectGroupUserDoneBlock(ChosenTargetsBlock block) { done_ = std::move(block); }

    void viewDidLoad() override;
    void InitTableView() override;
    void GetDataSource() override;
    void actionDone();
    // Hands the lists to the organisation level and pops back to it.
    void actionBack();

    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    double heightForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;

    TOV_OBJECT(AddGroupUserViewController, BaseListViewController,
               prop("organizationId", &AddGroupUserViewController::organizationId,
                    &AddGroupUserViewController::setOrganizationId))

private:
    fd::Value organizationId_;
    ChosenEntries arrSOrgin_ = makeChosenEntries();
    ChosenEntries arrSUser_ = makeChosenEntries();
    ChosenTargetsBlock done_;
};

// The chosen targets as the group's userJson ("SUser" and "SOrgin").
std::string addGroupUserJson(const ChosenEntries& organisations, const ChosenEntries& users);

} // namespace tov
