// The announcements a keyword finds ("Post.Serarch"), straight from the
// server, page by page; nothing is stored.
#pragma once

#include "ui/BaseListViewController.h"

namespace tov {

class AnnouncementSearchResultViewController : public BaseListViewController {
public:
    // The text searched for, sent as "code"; set before the screen loads.
    const std::string& keyword() const { return keyword_; }
    void setKeyword(std::string keyword) { keyword_ = std::move(keyword); }

    void viewDidLoad() override;
    void InitTableView() override;
    void GetDataSource() override;
    void GetSearchListCallBack(const ListPagingRule::Request& asked, const QandelResult& result);

    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    double heightForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;

    TOV_OBJECT(AnnouncementSearchResultViewController, BaseListViewController,
               prop("keyword", &AnnouncementSearchResultViewController::keyword_))

private:
    std::string keyword_;
};

} // namespace tov
