// The search results.
#include "screens/school/AnnouncementSearchResultViewController.h"

#include "core/requests/post/PostSerarchRequest.h"
#include "foundation/RuntimeDefinition.h"
#include "model/post/PostSerarchResponse.h"
#include "screens/ScreenNav.h"
#include "screens/school/AnnoucementDetailViewController.h"
#include "screens/school/AnnouncementListCell.h"
#include "screens/school/SchoolScreens.h"

namespace tov {

// Shows the pages of a keyword search in the same cell the announcement list uses, filled in its
// search form. GetDataSource asks for a page, and the reply goes straight to the base class's list
// handling, which looks after rows and paging. The table's callbacks then find their record
// through searchResultRecord, which does the range and type checks for all three.
TOV_DEFINE_OBJECT(AnnouncementSearchResultViewController);

namespace {

PostRecord* searchResultRecord(const std::vector<ListPagingRule::Row>& rows, ui::IndexPath indexPath)
{
    // The sign is tested before the cast to an unsigned type. Null stands for a row out of range,
    // an empty one and one of another type alike.
    if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= rows.size())
        return nullptr;
    return dynamic_cast<PostRecord*>(rows[static_cast<std::size_t>(indexPath.row)].get());
}

} // namespace

void AnnouncementSearchResultViewController::viewDidLoad()
{
    BaseListViewController::viewDidLoad();
    school::showNav(*this, "搜索结果");
}

void AnnouncementSearchResultViewController::InitTableView()
{
    ui::UIView& root = view();
    root.setBackgroundColor(ui::Color::hex(0xebebf1));
    auto table = fd::make<ui::UITableView>(root.bounds());
    table->setAutoresizingMask(ui::UIViewAutoresizing::FlexibleWidth | ui::UIViewAutoresizing::FlexibleHeight);
    table->setBackgroundColor(ui::Color::clear());
    // Weak, as in the announcement list, so the table doesn't keep its own screen alive.
    table->setDataSource(fd::weakAs<ui::UITableViewDataSource>(this));
    table->setDelegate(fd::weakAs<ui::UITableViewDelegate>(this));
    root.addSubview(table);
    setMainTableView(table);
}

void AnnouncementSearchResultViewController::GetDataSource()
{
    // The page asked for travels with the reply. The keyword is read afresh for each page, so
    // changing it halfway would add another search's results to the rows already shown.
    const ListPagingRule::Request asked = pageRequest();
    fd::Weak<AnnouncementSearchResultViewController> weak = fd::weakAs<AnnouncementSearchResultViewController>(this);
    PostSerarchRequest::Instance()->PostSerarch(
        [weak, asked](const QandelResult& result) {
            if (auto self = weak.lock())
                self->GetSearchListCallBack(asked, result);
        },
        school::currentUser()->UserID, keyword_, asked.page, asked.size);
}

void AnnouncementSearchResultViewController::GetSearchListCallBack(const ListPagingRule::Request& asked,
                                                                   const QandelResult& result)
{
    // The returned flag isn't needed: nothing is written to the store here, so no step depends on
    // whether the reply was accepted.
    handleListReply<PostSerarchResponse>(asked, result);
}

fd::Ref<ui::UITableViewCell> AnnouncementSearchResultViewController::cellForRowAtIndexPath(ui::UITableView& table,
                                                                                           ui::IndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<AnnouncementListCell>(
        table.dequeueReusableCellWithIdentifier(AnnouncementListCell::kReuseIdentifier));
    if (!cell)
        cell = fd::make<AnnouncementListCell>();
    // The sender of a search result is not a link.
    cell->setAnnoucementListAuthorClickBlock(nullptr);
    // Without a record the cell goes back unfilled, as the table must get one in any case.
    if (PostRecord* record = searchResultRecord(fakeData(), indexPath))
        cell->fill(*record, AnnouncementListCell::Form::Search);
    return cell;
}

double AnnouncementSearchResultViewController::heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath)
{
    PostRecord* record = searchResultRecord(fakeData(), indexPath);
    // Pairs with Form::Search above: 330 with a picture and 195 without, however long the text is.
    // The list's height function here would not match the card that fill draws.
    return record ? AnnouncementListCell::searchRowHeight(*record) : AnnouncementListCell::RowHeight();
}

void AnnouncementSearchResultViewController::didSelectRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath)
{
    // This check also covers the indexing below, which has no range test of its own.
    if (!searchResultRecord(fakeData(), indexPath))
        return;
    auto detail = fd::make<AnnoucementDetailViewController>();
    detail->setData(std::dynamic_pointer_cast<PostRecord>(fakeData()[static_cast<std::size_t>(indexPath.row)]));
    pushScreen(navigationController(), detail, BottomBar::Hidden);
}

} // namespace tov
