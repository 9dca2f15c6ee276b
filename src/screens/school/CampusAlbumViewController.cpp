/*
 * Fetches the campus album pages and measures their text for a list whose rows can carry photos.
 * GetDataSource sends the request and hands the reply, with the page it was asked for, to the
 * inherited handleListReply. The two height methods work as a pair: contentHeight sizes the text
 * label, and rowTextHeight reserves space in the row that is never smaller than that label.
 */
#include "screens/school/CampusAlbumViewController.h"

#include "core/requests/school/SchoolAlbumListRequest.h"
#include "core/text/NSStringTrim.h"
#include "foundation/RuntimeDefinition.h"
#include "graphics/Font.h"
#include "model/school/SchoolAlbumListResponse.h"
#include "screens/account/ContactScreens.h"
#include "screens/school/HomeworkListCell.h"
#include "ui/UIViewControllerBase.h"

#include <algorithm>

namespace tov {

TOV_DEFINE_OBJECT(CampusAlbumViewController);

void CampusAlbumViewController::GetDataSource()
{
    const ListPagingRule::Request asked = pageRequest();
    // The callback holds the screen weakly, so a reply that arrives after the screen is gone is
    // dropped.
    fd::Weak<CampusAlbumViewController> weak = fd::weakAs<CampusAlbumViewController>(this);
    SchoolAlbumListRequest::Instance()->SchoolAlbumList(
        [weak, asked](const QandelResult& result) {
            if (auto self = weak.lock())
                self->handleListReply<SchoolAlbumListResponse>(asked, result);
        },
        contactsCurrentUserID(), asked.page, asked.size);
}

fd::Ref<SchoolNoticeListCell> CampusAlbumViewController::makeCell() const
{
    return fd::make<CampusAlbumListCell>();
}

double CampusAlbumViewController::contentHeight(const std::string& content) const
{
    if (content.empty())
        return 0;
    ui::UILabel label(ui::Rect{{0, 0}, {265, 1000}});
    label.setNumberOfLines(0);
    label.setAttributedText(NSStringTrim::attributedStringFromStingWithFont(content, gfx::Font::systemFont(15), 8));
    return label.sizeThatFits({265, 1000}).height;
}

double CampusAlbumViewController::rowTextHeight(const std::string& content) const
{
    if (content.empty())
        return 0;
    // The estimate is taken at 300 wide and the label at 265. If the text measures 60 here and 88
    // in the label, the row gets 88.
    double height = NSStringTrim::boundingRectWithSize(content, {300, 1000}, gfx::Font::systemFont(15), 8).height;
    if (ViewControllerBase::systemVersionBelow(7.0))
        height *= 1.15;
    // Measured wider than the label it is shown in, the text can take more
    // lines there: the row makes room for those, or the photos cover the sender.
    return std::max(height, contentHeight(content));
}

} // namespace tov
