// The campus album list ("校园相册"): text and photo rows.
#pragma once

#include "screens/school/HomeworkViewController.h"

namespace tov {

class CampusAlbumViewController : public SchoolNoticeListViewController {
public:
    void GetDataSource() override;
    void actionShowSpaceAdd() { actionAdd(); }

    TOV_OBJECT(CampusAlbumViewController, SchoolNoticeListViewController)

protected:
    std::string navigationTitle() const override { return "校园相册"; }
    std::string composeScreen() const override { return "SendCampusAlbumViewController"; }
    bool withPhotos() const override { return true; }
    fd::Ref<SchoolNoticeListCell> makeCell() const override;
    // The label's own fitting height for its width of 300.
    double contentHeight(const std::string& content) const override;
    double rowTextHeight(const std::string& content) const override;
};

} // namespace tov
