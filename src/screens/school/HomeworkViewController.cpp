/*
 * Lists paged school notices and opens what belongs to them: a compose screen, a photo browser or
 * the sender's profile. The base class does the shared work, while a subclass supplies the title,
 * the compose screen's name, the cell and the request. Row heights and cells are both worked out
 * from the held records through schoolNoticeOf, so the two must agree. Taps come back through
 * closures set on the cell, which hold the screen weakly.
 */
#include "screens/school/HomeworkViewController.h"

#include "core/requests/school/HomeworkListRequest.h"
#include "core/session/AuthorityHelper.h"
#include "core/text/NSStringTrim.h"
#include "foundation/RuntimeDefinition.h"
#include "foundation/Text.h"
#include "graphics/Font.h"
#include "model/school/HomeworkListResponse.h"
#include "screens/ScreenNav.h"
#include "screens/account/ContactScreens.h"
#include "screens/school/HomeworkListCell.h"
#include "screens/school/SchoolScreens.h"
#include "screens/school/SendTargetSet.h"
#include "ui/BrowserPhoto.h"
#include "ui/PhotoBrowser.h"
#include "uikit/NamedImages.h"
#include "uikit/UINavigationItem.h"

namespace tov {

TOV_DEFINE_OBJECT(SchoolNoticeListViewController);
TOV_DEFINE_OBJECT(HomeworkViewController);

void SchoolNoticeListViewController::viewDidLoad()
{
    BaseListViewController::viewDidLoad();
    contactsNavigation(*this, navigationTitle());
    // The roles are read once, while the view loads. Without a user or the teaching right, no add
    // button is set.
    const auto user = contactsCurrentUser();
    if (user && AuthorityHelper::checkTeachRight(user->Roles)) {
        // Drawn in code (the bundle's pictures are not shipped); the send-target
        // chooser's check boxes come with the same drawings.
        auto item = ImageBarButtonItem::barItemWithImage(ui::NamedImages::named("发表说说"), nullptr, weak_from_this(),
                                                         ImageBarButtonItem::action(&SchoolNoticeListViewController::actionAdd));
        item->customButton()->setAccessibilityLabel("发表说说");
        if (ViewControllerBase::systemVersionBelow(7.0))
            item->customButton()->setImageEdgeInsets({0, -20, 0, 0});
        navigationItem().setRightBarButtonItem(item);
    }
}

void SchoolNoticeListViewController::viewWillAppear(bool animated)
{
    BaseListViewController::viewWillAppear(animated);
    // Refreshes rows already held, for instance after a return from the compose screen. An empty
    // list is left alone here.
    if (!fakeData().empty())
        UpdateData();
}

void SchoolNoticeListViewController::InitTableView()
{
    contactsMakeTable(*this);
}

void SchoolNoticeListViewController::UpdateData()
{
    reloadInPlace();
}

void SchoolNoticeListViewController::actionAdd()
{
    auto screen = screenNamed(composeScreen());
    // The screen is looked up by name, so it may be null or lack the recipients' panel. The cast
    // gives null in both cases and nothing is pushed.
    auto* holder = dynamic_cast<SendTargetPanel*>(screen.get());
    if (!holder)
        return;
    const auto user = contactsCurrentUser();
    if (user && sendTargetHasSchoolWideRole(user->Roles))
        holder->setArrSpecialOrginKey({specialTargetEntry("全校师生", "all")});
    pushScreen(navigationController(), screen, BottomBar::Hidden);
}

double SchoolNoticeListViewController::contentHeight(const std::string& content) const
{
    // No text takes no height: such a row is 0 + 100 - 20 = 80 high before any photos.
    if (content.empty())
        return 0;
    return NSStringTrim::boundingRectWithSize(content, {265, 1000}, gfx::Font::systemFont(15), 8).height;
}

fd::Ref<ui::UITableViewCell> SchoolNoticeListViewController::cellForRowAtIndexPath(ui::UITableView& table,
                                                                                   ui::IndexPath indexPath)
{
    // This makeCell() serves just to read the reuse identifier, so a subclass names its cell in
    // one place.
    auto cell = std::dynamic_pointer_cast<SchoolNoticeListCell>(
        table.dequeueReusableCellWithIdentifier(makeCell()->reuseIdentifier()));
    if (!cell) {
        cell = makeCell();
        // Wired once, when the cell is made; a recycled cell keeps the wiring and gets a new click
        // block below.
        SchoolNoticeListCell::wireActions(cell);
    }
    const auto& row = fakeData().at(static_cast<std::size_t>(indexPath.row));
    const std::optional<SchoolNotice> notice = schoolNoticeOf(row);
    if (!notice)
        return cell;
    fd::Weak<SchoolNoticeListViewController> weak = fd::weakAs<SchoolNoticeListViewController>(this);
    const std::vector<std::string> photos = notice->photos;
    cell->bind(*notice, contentHeight(notice->content), withPhotos(),
               [weak, photos](std::size_t index, const std::vector<fd::Ref<ui::UIImageView>>& views) {
                   if (auto self = weak.lock())
                       self->openPhotos(photos, index, views);
               });
    const fd::Value authorId = notice->authorId;
    // Set again at each binding, since a recycled cell still holds the block for the sender it
    // showed before.
    cell->setAuthorClickBlock([weak, authorId] {
        if (auto self = weak.lock())
            self->openAuthor(authorId);
    });
    return cell;
}

double SchoolNoticeListViewController::heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath)
{
    // The cast turns a negative row into a huge number, so it gets the plain height just like a
    // row past the end.
    if (static_cast<std::size_t>(indexPath.row) >= fakeData().size())
        return SchoolNoticeListCell::RowHeight();
    const std::optional<SchoolNotice> notice = schoolNoticeOf(fakeData()[indexPath.row]);
    if (!notice)
        return SchoolNoticeListCell::RowHeight();
    // Text 36 high with four photos gives 36 + 100 - 20 = 116, then two photo rows of 110, so 336
    // in all.
    double height = rowTextHeight(notice->content) + SchoolNoticeListCell::RowHeight() - 20;
    if (withPhotos() && !notice->photos.empty())
        height += SchoolPhotoGrid::kRowHeight * SchoolPhotoGrid::rows(notice->photos.size());
    return height;
}

void SchoolNoticeListViewController::openPhotos(const std::vector<std::string>& urls, std::size_t index,
                                                const std::vector<fd::Ref<ui::UIImageView>>& views)
{
    std::vector<fd::Ref<BrowserPhoto>> photos;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        auto photo = fd::make<BrowserPhoto>();
        // The list holds small pictures and the browser shows large ones: "a_small.jpg" becomes
        // "a_large.jpg". A url without "_small" stays as it is.
        photo->setUrl(fd::text::replaceOccurrences(urls[i], "_small", "_large"));
        if (i < views.size())
            photo->setSrcImageView(views[i]);
        photos.push_back(photo);
    }
    auto browser = fd::make<PhotoBrowser>();
    browser->setPhotos(std::move(photos));
    browser->setCurrentPhotoIndex(static_cast<unsigned>(index));
    browser->show();
}

void SchoolNoticeListViewController::openAuthor(const fd::Value& userId)
{
    school::showProfile(navigationController(), userId);
}

// ---- homework -----------------------------------------------------------------------------------

void HomeworkViewController::GetDataSource()
{
    // Kept by value in the closure, so the reply is handled with the page and size that were asked
    // for, even if the paging has changed meanwhile.
    const ListPagingRule::Request asked = pageRequest();
    fd::Weak<HomeworkViewController> weak = fd::weakAs<HomeworkViewController>(this);
    HomeworkListRequest::Instance()->HomeworkList(
        [weak, asked](const QandelResult& result) {
            if (auto self = weak.lock())
                self->handleListReply<HomeworkListResponse>(asked, result);
        },
        contactsCurrentUserID(), asked.page, asked.size);
}

fd::Ref<SchoolNoticeListCell> HomeworkViewController::makeCell() const
{
    return fd::make<HomeworkListCell>();
}

} // namespace tov
