// The paging contract of the list screens: pages counted from 1 with 10 rows
// each, every answered page (an empty one too, unless the list keeps the
// index then) advancing the page number, a
// full page adding the load-more footer once, a pull-down starting again at
// page 1, and a reload in place that asks page 1 with every row before the
// page a load-more would ask next (the pages asked so far), so that rows
// added at the top push none of the held ones out of reach.
//
// The rows of a pull-down or a reload in place are replaced only when the new
// page arrives: a table reloaded later must never find fewer rows than it
// was told about, and a failed request leaves the list as it was.
//
// Each request carries a generation, and only an answer (or failure) of the
// current one counts: a pull-down or a reload in place makes the answer of
// the load-more under way stale, and a page already answered is never
// added twice.
#pragma once

#include "foundation/Object.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tov {

class ListPagingRule {
public:
    using Row = fd::Ref<fd::Object>;
    static constexpr int kFirstPage = 1;
    static constexpr int kDefaultPageSize = 10;

    // What the next request asks for.
    struct Request {
        int page = kFirstPage;
        int size = kDefaultPageSize;
        // Hand it back with the answer.
        std::uint64_t generation = 0;
        bool operator==(const Request&) const = default;
    };

    // What the screen does with an answered page.
    struct Outcome {
        // Header and footer back to normal now (no rows array, or an empty page).
        bool resetRefreshViews = false;
        // An empty page: the "no more data" text.
        bool noMoreData = false;
        // The first full page: add the load-more footer.
        bool addFooter = false;
        // The rows changed: reload, and end the refresh shortly after.
        bool rowsChanged = false;
        // The answer of a request that a later one replaced (or answered
        // already): nothing changed.
        bool stale = false;
    };

    // What an answered empty page does to the page number: the lists move
    // past it; a list that keeps it asks that page again on the next pull,
    // and finds what was added meanwhile.
    enum class EmptyPage { Advances, KeepsIndex };

    // Page 1, 10 rows a page, no rows.
    void start();
    void setEmptyPage(EmptyPage rule) { emptyPage_ = rule; }

    int pageIndex() const { return pageIndex_; }
    void setPageIndex(int index) { pageIndex_ = index; }
    int pageSize() const { return pageSize_; }
    void setPageSize(int size) { pageSize_ = size; }
    // The server's next-page flag of the last answered page.
    bool isNext() const { return isNext_; }
    const std::vector<Row>& rows() const { return rows_; }
    // For screens that delete or edit a row in place.
    std::vector<Row>& mutableRows() { return rows_; }
    bool hasFooter() const { return footer_; }

    Request request() const;

    // A pull-down began: page 1 again (when the page number is above 0); the
    // rows held are replaced by the answer. The request under way is stale.
    void pullDown();
    // Asks page 1 with the rows of the pages asked so far (at least those
    // held; none held: an ordinary first page); the answer replaces them and
    // leaves the page number where it was. False while a pull-down or a reload
    // in place is under way: its answer replaces the rows; nothing is sent.
    bool reloadInPlace();
    // The load-more footer was pulled: false while a pull-down or a reload
    // in place is under way (no request is to be sent).
    bool loadMore() const { return !replaceOnAnswer_; }
    // A page arrived for `asked`: its rows (none: the reply carried no rows
    // array) and the next-page flag.
    Outcome pageAnswered(const Request& asked, const std::optional<std::vector<Row>>& rows, bool isNext);
    // The request failed: rows and page number stay as they were before it
    // (a failed pull-down or reload in place replaces nothing). False when
    // `asked` is stale (nothing to do).
    bool requestFailed(const Request& asked);

private:
    std::vector<Row> rows_;
    std::optional<int> inPlaceSize_;
    // The page number before the pull-down or reload in place under way.
    int pageBeforeReplace_ = kFirstPage;
    std::uint64_t generation_ = 1;
    int pageIndex_ = kFirstPage;
    int pageSize_ = kDefaultPageSize;
    bool isNext_ = false;
    bool replaceOnAnswer_ = false;
    bool footer_ = false;
    EmptyPage emptyPage_ = EmptyPage::Advances;
};

} // namespace tov
