// The list screens' paging rule.
#include "ui/ListPagingRule.h"

#include <algorithm>

namespace tov {

void ListPagingRule::start()
{
    pageIndex_ = kFirstPage;
    pageSize_ = kDefaultPageSize;
    rows_.clear();
    inPlaceSize_.reset();
    replaceOnAnswer_ = false;
    ++generation_;
}

ListPagingRule::Request ListPagingRule::request() const
{
    if (inPlaceSize_)
        return {kFirstPage, *inPlaceSize_, generation_};
    return {pageIndex_, pageSize_, generation_};
}

void ListPagingRule::pullDown()
{
    if (pageIndex_ <= 0)
        return;
    if (!replaceOnAnswer_)
        pageBeforeReplace_ = pageIndex_;
    pageIndex_ = kFirstPage;
    inPlaceSize_.reset();
    replaceOnAnswer_ = true;
    ++generation_;
}

bool ListPagingRule::reloadInPlace()
{
    if (replaceOnAnswer_)
        return false;
    ++generation_;
    if (rows_.empty())
        return true;
    // Every row up to where the next load-more starts: an item added at the
    // top pushes the held ones down, and asking only as many as are held
    // would lose the last of them (or leave a gap before the next page).
    const int held = static_cast<int>(rows_.size());
    inPlaceSize_ = std::max(held, (pageIndex_ - kFirstPage) * pageSize_);
    pageBeforeReplace_ = pageIndex_;
    --pageIndex_;
    replaceOnAnswer_ = true;
    return true;
}

ListPagingRule::Outcome ListPagingRule::pageAnswered(const Request& asked, const std::optional<std::vector<Row>>& rows,
                                                     bool isNext)
{
    Outcome outcome;
    if (asked.generation != generation_) {
        outcome.stale = true;
        return outcome;
    }
    isNext_ = isNext;
    // Answered: a second answer of the same request is stale.
    ++generation_;
    if (!rows) {
        outcome.resetRefreshViews = true;
        return outcome;
    }
    if (rows->empty()) {
        outcome.noMoreData = true;
        outcome.resetRefreshViews = true;
    } else if (pageSize_ > 0 && rows->size() % static_cast<std::size_t>(pageSize_) == 0 && !footer_) {
        footer_ = true;
        outcome.addFooter = true;
    }
    if (!rows->empty() || emptyPage_ == EmptyPage::Advances)
        ++pageIndex_;
    if (replaceOnAnswer_)
        rows_.clear();
    replaceOnAnswer_ = false;
    inPlaceSize_.reset();
    rows_.insert(rows_.end(), rows->begin(), rows->end());
    outcome.rowsChanged = true;
    return outcome;
}

bool ListPagingRule::requestFailed(const Request& asked)
{
    if (asked.generation != generation_)
        return false;
    ++generation_;
    // A pull-down or a reload in place moved the page number for the answer
    // that replaces the rows; with the rows kept it goes back, and load-more
    // and reloads in place ask again.
    if (replaceOnAnswer_) {
        pageIndex_ = pageBeforeReplace_;
        inPlaceSize_.reset();
        replaceOnAnswer_ = false;
    }
    return true;
}

} // namespace tov
