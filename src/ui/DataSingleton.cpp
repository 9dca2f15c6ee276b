// The load-more row maker.
#include "ui/DataSingleton.h"

#include "dispatch/Once.h"

namespace tov {

// Fills the load-more row from a reused or new cell, setting font, text and spinner every time
// because a reused cell still has its last state. One shared instance, made at the first call,
// serves all tables.
fd::Ref<DataSingleton> DataSingleton::Instance()
{
    static dispatch::OnceFlag once;
    static fd::Ref<DataSingleton> shared;
    dispatch::once(once, [] { shared = fd::make<DataSingleton>(); });
    return shared;
}

fd::Ref<ui::UITableViewCell> DataSingleton::getLoadMoreCell(ui::UITableView& table, bool isLoadOver,
                                                            const std::string& loadOverString,
                                                            const std::string& loadingString, bool isLoading)
{
    TOV_ASSERT_MAIN();
    fd::Ref<ui::UITableViewCell> reused = table.dequeueReusableCellWithIdentifier("loadingCell");
    auto cell = std::dynamic_pointer_cast<LoadingCell>(reused);
    // A null or differently typed reused cell fails the cast and is replaced.
    if (!cell)
        cell = fd::make<LoadingCell>();
    cell->lbl()->setFont(gfx::Font::boldSystemFont(21));
    cell->lbl()->setText(isLoadOver ? loadOverString : loadingString);
    if (isLoading) {
        // The spinner follows isLoading alone, whichever text isLoadOver has chosen.
        cell->loading()->setHidden(false);
        cell->loading()->startAnimating();
    } else {
        cell->loading()->setHidden(true);
        cell->loading()->stopAnimating();
    }
    return cell;
}

} // namespace tov
