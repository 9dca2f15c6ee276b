// The contacts tab: a search field, the fixed rows (classes, group sending
// for teaching staff, new friends with their unread badge) and the friends
// filed under the upper-case initial of their names.
#pragma once

#include "foundation/Subscription.h"
#include "ui/BaseListViewController.h"
#include "uikit/UITextField.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

class AddressBookViewController : public BaseListViewController, public ui::UITextFieldDelegate {
public:
    AddressBookViewController();

    bool showGroup() const { return showGroup_; }
    bool showClass() const { return showClass_; }
    const std::vector<std::string>& arrPY() const { return arrPY_; }
    const fd::Value& currentShowUserID() const { return currentShowUserID_; }
    const fd::Ref<ui::UITextField>& txtSearch() const { return txtSearch_; }
    const fd::Ref<ui::UIView>& searchView() const { return searchView_; }
    // The friends filed under the letter, in the order held.
    const std::vector<Row>& friendsUnder(std::string_view letter) const;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void InitTableView() override;
    void GetDataSource() override;
    // The tab badge and the new-friends badge from the unread count of type 6.
    void UnreadMessageUpdate();

    void actionAddFriends();
    void actionShowClassView();
    void actionSendByGroup();

    // UITableViewDataSource / Delegate
    int numberOfSectionsInTableView(ui::UITableView& table) override;
    int numberOfRowsInSection(ui::UITableView& table, int section) override;
    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    double heightForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    double heightForHeaderInSection(ui::UITableView& table, int section) override;
    fd::Ref<ui::UIView> viewForHeaderInSection(ui::UITableView& table, int section) override;
    void didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    void scrollViewWillBeginDragging(ui::UIScrollView& scrollView) override;
    // UITextFieldDelegate
    bool textFieldShouldReturn(ui::UITextField& field) override;
    bool textFieldShouldClear(ui::UITextField& field) override;

    TOV_OBJECT(AddressBookViewController, BaseListViewController)

protected:
    bool rowsChanged(const ListPagingRule::Request& asked, const std::optional<std::vector<Row>>& rows) override;

private:
    enum class FixedRow { Class, Group, NewFriends };
    std::vector<FixedRow> fixedRows() const;
    void friendListAnswered(const ListPagingRule::Request& asked, const QandelResult& result);
    // Files the rows held since the last filing under their letters; held
    // rows replaced or emptied are filed again from the start.
    void fileNewRows();
    // The friends of a letter's section (1 for the first letter).
    const std::vector<Row>& sectionRows(int section) const;
    // The unread count of new friends as last read from the store: every
    // change there is posted, and the rows on screen are asked again at
    // each page of friends.
    int newFriendsCount();

    fd::Ref<ui::UIView> searchView_;
    fd::Ref<ui::UITextField> txtSearch_;
    std::vector<std::string> arrPY_;
    std::map<std::string, std::vector<Row>, std::less<>> sections_;
    std::map<std::string, fd::Ref<ui::UIView>> letterHeaders_;
    // How many held rows are filed, and the last of them.
    std::size_t filed_ = 0;
    Row lastFiled_;
    fd::Value currentShowUserID_{0};
    std::optional<int> newFriendsCount_;
    fd::Subscription unreadObserver_;
    bool showGroup_ = false;
    bool showClass_ = true;
};

} // namespace tov
