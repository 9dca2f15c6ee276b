// The healthcare notice list ("防疫保健"): text rows without photos.
#pragma once

#include "screens/school/HomeworkViewController.h"

namespace tov {

class HealthcareViewController : public SchoolNoticeListViewController {
public:
    void GetDataSource() override;
    void actionHealthCareAdd() { actionAdd(); }

    TOV_OBJECT(HealthcareViewController, SchoolNoticeListViewController)

protected:
    std::string navigationTitle() const override { return "防疫保健"; }
    // The compose screen is named by a string, so renaming that class means changing this text
    // too; the compiler will not notice a mismatch.
    std::string composeScreen() const override { return "HealthcareAddViewController"; }
    bool withPhotos() const override { return false; }
    fd::Ref<SchoolNoticeListCell> makeCell() const override;
};

} // namespace tov
