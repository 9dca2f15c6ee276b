// The school notice lists: homework ("教学内容"), healthcare ("防疫保健")
// and the campus album ("校园相册"). One design: paged rows with the text,
// sender, time and (homework, album) photo rows; staff get the add button
// that opens the matching compose screen.
#pragma once

#include "ui/BaseListViewController.h"

namespace tov {

class SchoolNoticeListCell;

class SchoolNoticeListViewController : public BaseListViewController {
public:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void InitTableView() override;
    // Reloads the rows in place (page 1 with as many rows as held).
    void UpdateData();
    // Opens the compose screen, offering "全校师生" to school-wide staff.
    void actionAdd();

    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    double heightForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;

    TOV_OBJECT(SchoolNoticeListViewController, BaseListViewController)

protected:
    virtual std::string navigationTitle() const = 0;
    virtual std::string composeScreen() const = 0;
    virtual bool withPhotos() const = 0;
    virtual fd::Ref<SchoolNoticeListCell> makeCell() const = 0;
    // The content label's height of the text (also the row's text part, but for the album).
    virtual double contentHeight(const std::string& content) const;
    virtual double rowTextHeight(const std::string& content) const { return contentHeight(content); }
    void openPhotos(const std::vector<std::string>& urls, std::size_t index,
                    const std::vector<fd::Ref<ui::UIImageView>>& views);
    void openAuthor(const fd::Value& userId);
};

class HomeworkViewController : public SchoolNoticeListViewController {
public:
    void GetDataSource() override;
    void actionHomeworkAdd() { actionAdd(); }

    TOV_OBJECT(HomeworkViewController, SchoolNoticeListViewController)

protected:
    std::string navigationTitle() const override { return "教学内容"; }
    std::string composeScreen() const override { return "HomeworkAddViewController"; }
    bool withPhotos() const override { return true; }
    fd::Ref<SchoolNoticeListCell> makeCell() const override;
};

} // namespace tov
