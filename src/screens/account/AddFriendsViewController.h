// The friend-finding lists: people by a typed code ("添加好友"), the user's
// own contacts by a code ("搜索结果") and the pending friend requests
// ("新的朋友"); a row opens that person's profile.
#pragma once

#include "core/api/QandelClient.h"
#include "ui/BaseListViewController.h"
#include "uikit/UITextField.h"

namespace tov {

class FriendFindingListViewController : public BaseListViewController {
public:
    void InitTableView() override;
    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    double heightForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;

    TOV_OBJECT(FriendFindingListViewController, BaseListViewController)

protected:
    // The list's answer; `rowsClass` names the reply's row record.
    void answered(const ListPagingRule::Request& asked, const QandelResult& result);
    // No request was sent: end the refresh a moment later without rows.
    void answerNothing(const ListPagingRule::Request& asked);
    // The profile's settings for a row.
    virtual bool profileShowsMessage() const = 0;
    virtual bool profileHasInvite() const { return false; }
    // The rows' head picture: the person's, or the fixed one.
    virtual bool loadsHeads() const { return true; }
};

class AddFriendsViewController : public FriendFindingListViewController, public ui::UITextFieldDelegate {
public:
    const fd::Ref<ui::UITextField>& txtSearch() const { return txtSearch_; }
    void viewDidLoad() override;
    void InitTableView() override;
    void GetDataSource() override;
    bool textFieldShouldReturn(ui::UITextField& field) override;
    bool textFieldShouldClear(ui::UITextField& field) override;

    TOV_OBJECT(AddFriendsViewController, FriendFindingListViewController)

protected:
    bool profileShowsMessage() const override { return false; }

private:
    fd::Ref<ui::UIView> searchView_;
    fd::Ref<ui::UITextField> txtSearch_;
};

class FriendSearchResultViewController : public FriendFindingListViewController {
public:
    const fd::Value& code() const { return code_; }
    void setCode(fd::Value code) { code_ = std::move(code); }
    void viewDidLoad() override;
    void GetDataSource() override;

    TOV_OBJECT(FriendSearchResultViewController, FriendFindingListViewController,
               prop("code", &FriendSearchResultViewController::code, &FriendSearchResultViewController::setCode))

protected:
    bool profileShowsMessage() const override { return true; }

private:
    fd::Value code_;
};

class TempFriendViewController : public FriendFindingListViewController {
public:
    void viewDidLoad() override;
    void GetDataSource() override;

    TOV_OBJECT(TempFriendViewController, FriendFindingListViewController)

protected:
    bool profileShowsMessage() const override { return false; }
    bool profileHasInvite() const override { return true; }
    bool loadsHeads() const override { return false; }
};

} // namespace tov
