// Composing a healthcare notice: text and recipients, no photos.
#pragma once

#include "screens/school/HomeworkAddViewController.h"

namespace tov {

class HealthcareAddViewController : public SchoolNoticeComposeViewController {
public:
    void HomeworkAddResponse(const QandelResult& result) { replied(result); }
    TOV_OBJECT(HealthcareAddViewController, SchoolNoticeComposeViewController)

protected:
    std::string navigationTitle() const override { return "防疫保健"; }
    // With false the base class builds no photo panel, so picView() and gridPic() stay null, and
    // submitting shows no loading HUD for replied() to hide.
    bool withPhotos() const override { return false; }
    void send(const std::string& strJson, const std::string& content) override;
};

} // namespace tov
