// The welcome screen.
#include "screens/account/HomeViewController.h"

#include "core/Tool.h"
#include "core/session/UserSessionManager.h"
#include "foundation/Log.h"
#include "foundation/RuntimeDefinition.h"
#include "screens/ScreenNav.h"
#include "screens/account/AccountForms.h"
#include "screens/account/HomeCell.h"
#include "uikit/UIImageView.h"
#include "uikit/UINavigationController.h"

namespace tov {

TOV_DEFINE_OBJECT(HomeViewController);

void HomeViewController::loadView()
{
    BaseViewController::loadView();
    // Exactly two rows high, 2 * 50 = 100 points, to match numberOfRowsInSection(). Scrolling is
    // turned off in viewDidLoad(), so a third row would be out of reach unless this height grows
    // with it.
    tableView_ = fd::make<ui::UITableView>(ui::Rect{{20, 300}, {280, 2 * HomeCell::RowHeight()}});
    view().addSubview(tableView_);
}

void HomeViewController::viewDidLoad()
{
    BaseViewController::viewDidLoad();
    view().setBackgroundColor(Tool::StringToRGBColor("#63d4f7"));
    tableView_->setSeparatorStyle(ui::UITableViewCellSeparatorStyle::None);
    auto background = fd::make<ui::UIImageView>(tableView_->bounds());
    background->setImage(AccountForms::listBackground());
    tableView_->setBackgroundView(background);
    tableView_->layer().setCornerRadius(3.0);
    tableView_->setScrollEnabled(false);
    // The screen owns the table, so the table gets it only as a weak reference; strong ones would
    // keep both alive.
    tableView_->setDataSource(fd::weakAs<ui::UITableViewDataSource>(this));
    tableView_->setDelegate(fd::weakAs<ui::UITableViewDelegate>(this));
}

void HomeViewController::viewWillAppear(bool animated)
{
    BaseViewController::viewWillAppear(animated);
    // Hidden again at each appearance, because choosing a row shows the bar for the next screen.
    if (auto* navigation = navigationController())
        navigation->setNavigationBarHidden(true, false);
    // Coming back from a form, the row that opened it may still be selected, so its highlight is
    // faded out here.
    if (const auto selected = tableView_->indexPathForSelectedRow())
        tableView_->deselectRowAtIndexPath(*selected, true);
    const auto& user = UserSessionManager::GetInstance()->currentUser();
    // Nobody need be signed in on this screen, so a null user is an ordinary case.
    fd::logDebug("CName:%s", user ? user->U_CName.description().c_str() : "(null)");
}

int HomeViewController::numberOfRowsInSection(ui::UITableView&, int)
{
    return 2;
}

fd::Ref<ui::UITableViewCell> HomeViewController::cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<HomeCell>(table.dequeueReusableCellWithIdentifier(HomeCell::kIdentifier));
    if (!cell)
        cell = fd::make<HomeCell>();
    const bool first = indexPath.row == 0;
    // A recycled cell may have shown the other row before, so both the text and the line are set
    // each time. Only the first row has the line, which thereby separates the two.
    cell->labelTitle().setText(first ? kLoginRow : kRegisterRow);
    cell->setShowBottomLine(first);
    return cell;
}

double HomeViewController::heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath)
{
    return HomeCell::RowHeight();
}

void HomeViewController::didSelectRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath)
{
    ui::UINavigationController* navigation = navigationController();
    const char* next = indexPath.row == 0 ? "LoginViewController" : "ERegisterViewController";
    // The bar is shown only after a push that worked; otherwise it would appear over the welcome
    // screen itself.
    if (!pushScreenNamed(navigation, next, {}, BottomBar::Shown))
        return;
    navigation->setNavigationBarHidden(false, true);
}

} // namespace tov
