// The chat-side base screens.
#include "ui/VORBaseViewController.h"

#include "foundation/RuntimeDefinition.h"
#include "ui/ImageBarButtonItem.h"
#include "uikit/NamedImages.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIScreen.h"

namespace tov {

TOV_DEFINE_OBJECT(VORBaseViewController);
TOV_DEFINE_OBJECT(VORBaseTableViewController);

void VORBaseViewController::viewDidLoad()
{
    // From system version 7.0 on, content would otherwise extend under the bars.
    if (!ViewControllerBase::systemVersionBelow(7.0))
        setEdgesForExtendedLayout(ui::UIRectEdge::None);
    UIViewController::viewDidLoad();
    ui::UINavigationController* navigation = navigationController();
    // The first screen of a navigation stack has nothing to go back to, so it gets no back button.
    if (navigation && !navigation->viewControllers().empty() && navigation->viewControllers().front().get() == this)
        return;
    auto back = fd::make<ui::UIBarButtonItem>(ui::NamedImages::named("navBack"), ui::UIBarButtonItemStyle::Plain);
    // Held weakly because the screen owns its navigation item, which holds the button; a strong
    // capture would form a cycle and keep the screen alive.
    fd::Weak<VORBaseViewController> self = std::static_pointer_cast<VORBaseViewController>(shared_from_this());
    back->setTarget(self, [self](ui::UIBarButtonItem&) {
        if (auto screen = self.lock())
            screen->backAction();
    });
    navigationItem().setLeftBarButtonItem(back);
}

// Makes the table itself the screen's view, with the screen as data source and delegate.
void VORBaseTableViewController::loadView()
{
    auto table = fd::make<ui::UITableView>(ui::UIScreen::mainScreen().bounds());
    auto self = std::static_pointer_cast<VORBaseTableViewController>(shared_from_this());
    table->setDataSource(std::static_pointer_cast<ui::UITableViewDataSource>(self));
    table->setDelegate(std::static_pointer_cast<ui::UITableViewDelegate>(self));
    setView(table);
}

// The cast relies on loadView() having set a table; a subclass that replaces loadView() must set
// one too.
ui::UITableView& VORBaseTableViewController::tableView()
{
    return static_cast<ui::UITableView&>(view());
}

// Returns a blank cell as a fallback; subclasses override it to show their rows.
fd::Ref<ui::UITableViewCell> VORBaseTableViewController::cellForRowAtIndexPath(ui::UITableView&, ui::IndexPath)
{
    return fd::make<ui::UITableViewCell>();
}

} // namespace tov
