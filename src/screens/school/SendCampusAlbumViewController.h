// Composing a campus album notice: text, recipients and up to nine photos.
#pragma once

#include "screens/school/HomeworkAddViewController.h"

namespace tov {

class SendCampusAlbumViewController : public SchoolNoticeComposeViewController {
public:
    void SchoolAlbumAddResponse(const QandelResult& result) { replied(result); }
    TOV_OBJECT(SendCampusAlbumViewController, SchoolNoticeComposeViewController)

protected:
    std::string navigationTitle() const override { return "校园相册"; }
    double firstRowX() const override { return 12; }
    void send(const std::string& strJson, const std::string& content) override;
};

} // namespace tov
