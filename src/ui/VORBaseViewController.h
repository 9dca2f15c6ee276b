// The bases of the chat-side screens (plain and table): a picture back
// button unless the screen is the root of its stack, and the optional
// callbacks of the communication protocol as empty hooks.
#pragma once

#include "ui/UIViewControllerBase.h"
#include "uikit/UITableView.h"

#include <functional>
#include <string>

namespace tov {

// What a chat-side screen may be handed or told by the screen that opened it.
class UIViewControllerCommunicationDelegate {
public:
    using Callback = std::function<void()>;
    virtual ~UIViewControllerCommunicationDelegate() = default;
    virtual void initDataForView(const fd::Value& data) { (void)data; }
    virtual void initDataForView(const fd::Value& data, const std::string& key) { (void)data, (void)key; }
    virtual void update() {}
    virtual void update(const fd::Value& data) { (void)data; }
    virtual const Callback& backActionCallback() const = 0;
    virtual void setBackActionCallback(Callback callback) = 0;
    virtual const Callback& updateActionCallback() const = 0;
    virtual void setUpdateActionCallback(Callback callback) = 0;
};

class VORBaseViewController : public ui::UIViewController, public UIViewControllerCommunicationDelegate {
public:
    void viewDidLoad() override;
    // Hook: loads the screen's data, then calls the completion.
    virtual void loadDataFromServer(std::function<void()> completion) { (void)completion; }
    virtual void backAction() { ViewControllerBase::backAction(*this); }
    virtual void rightButtonAction() {}

    // Kept for the screen; the base never calls them.
    const Callback& backActionCallback() const override { return backActionCallback_; }
    void setBackActionCallback(Callback callback) override { backActionCallback_ = std::move(callback); }
    const Callback& updateActionCallback() const override { return updateActionCallback_; }
    void setUpdateActionCallback(Callback callback) override { updateActionCallback_ = std::move(callback); }

    TOV_OBJECT(VORBaseViewController, ui::UIViewController)

private:
    Callback backActionCallback_;
    Callback updateActionCallback_;
};

// The table form: its root view is a plain table with this screen as data
// source and delegate.
class VORBaseTableViewController : public VORBaseViewController,
                                   public ui::UITableViewDataSource,
                                   public ui::UITableViewDelegate {
public:
    void loadView() override;
    ui::UITableView& tableView();
    int numberOfRowsInSection(ui::UITableView&, int) override { return 0; }
    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView&, ui::IndexPath) override;

    TOV_OBJECT(VORBaseTableViewController, VORBaseViewController)
};

} // namespace tov
