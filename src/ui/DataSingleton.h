// The shared maker of the load-more row of a table: a LoadingCell saying
// that everything is loaded or that loading goes on, with its spinner.
#pragma once

#include "ui/TableCells.h"
#include "uikit/UITableView.h"

namespace tov {

class DataSingleton : public fd::Object {
public:
    static fd::Ref<DataSingleton> Instance();

    // A reused "loadingCell" of the table or a new LoadingCell, its label in
    // the bold system font of 21 showing the load-over or the loading text,
    // its spinner turning while loading and hidden otherwise.
    fd::Ref<ui::UITableViewCell> getLoadMoreCell(ui::UITableView& table, bool isLoadOver,
                                                 const std::string& loadOverString, const std::string& loadingString,
                                                 bool isLoading);
};

} // namespace tov
