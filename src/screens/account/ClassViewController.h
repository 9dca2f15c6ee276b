// The user's classes ("我的幼儿园"), paged; a class opens its members.
#pragma once

#include "ui/BaseListViewController.h"

namespace tov {

// Keeps no state of its own: rows, paging and table belong to the base.
class ClassViewController : public BaseListViewController {
public:
    void viewDidLoad() override;
    void InitTableView() override;
    // Sends the request and returns at once; the rows change later, when the reply comes.
    void GetDataSource() override;
    void actionAddFriends();

    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    double heightForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;

    TOV_OBJECT(ClassViewController, BaseListViewController)
};

// The members of one class, teachers first and marked "老师".
class ClassDetailViewController : public BaseListViewController {
public:
    const fd::Value& organizationId() const { return organizationId_; }
    // Has to be called before the first GetDataSource, which does nothing while the id is nil.
    // Setting it later does not start a load by itself.
    void setOrganizationId(fd::Value id) { organizationId_ = std::move(id); }

    void viewDidLoad() override;
    void InitTableView() override;
    // Also moves the teachers to the front after each reply, so a row's index does not tell its
    // place in the server's pages.
    void GetDataSource() override;
    void actionAddFriends();

    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    double heightForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;

    // Registering the property lets the class list pass the id by name when it creates this
    // screen.
    TOV_OBJECT(ClassDetailViewController, BaseListViewController,
               prop("organizationId", &ClassDetailViewController::organizationId,
                    &ClassDetailViewController::setOrganizationId))

private:
    fd::Value organizationId_;
};

} // namespace tov
