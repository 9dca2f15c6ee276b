// The list screens' paging rule as a table of answered pages.
#include "ui/ListPagingRule.h"

#include <gtest/gtest.h>

namespace tov {
namespace {

using PageRows = std::vector<ListPagingRule::Row>;

// Every row is a new object, and rows compare by identity. Two answers of the same length
// therefore never look equal, which is what lets the tests tell whose rows are held.
PageRows rows(int count)
{
    PageRows made;
    for (int i = 0; i < count; ++i)
        made.push_back(fd::make<fd::Object>());
    return made;
}

// Reduces a request to its page and size, so the table can state an expected request with two
// numbers. Tests that care about which request it is compare whole requests instead.
std::pair<int, int> askedPage(const ListPagingRule::Request& request)
{
    return {request.page, request.size};
}

// One step of a list's life and what must follow.
struct Step {
    // Answer delivers count rows, and zero is a valid answer. NoArray is a reply that had no rows
    // array at all, which the rule treats differently from an empty one. Fail reports that the
    // current request failed.
    enum Kind { Answer, NoArray, PullDown, ReloadInPlace, Fail } kind;
    int count = 0; // rows of an answered page
    // Expected after the step:
    int pageIndex;
    // Rows held after the step, not rows added by it: 10 rows followed by an answer of 3 is
    // written as 13.
    int held;
    // The request the rule would send next, or has under way after a pull-down or a reload in
    // place.
    ListPagingRule::Request request;
    // The three flags default to false, so a table row that leaves them out still checks that they
    // were not raised.
    bool addFooter = false;
    bool noMoreData = false;
    bool reset = false;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

TEST(ListPagingRule, PagesFootersPullDownsAndReloadsInPlace)
{
    using S = Step;
    // Read {S::Answer, 10, 2, 10, {2, 10}, true} as: ten rows arrive, the page number becomes 2,
    // ten rows are held, page 2 of size 10 is asked next, and the footer is added. A reload in
    // place lowers the page number by one and asks for all earlier pages as one: at number 3 it
    // becomes 2 and asks {1, 20}, and the answer's usual step brings it back to 3. A pull-down
    // sets the number to 1, and a failure puts the former number back.
    const Case cases[] = {
        {"a first page of exactly 10 rows adds the footer", {{S::Answer, 10, 2, 10, {2, 10}, true}}},
        {"a first page of 9 rows adds none", {{S::Answer, 9, 2, 9, {2, 10}}}},
        {"a later page of 20 rows adds no second footer",
         {{S::Answer, 10, 2, 10, {2, 10}, true}, {S::Answer, 20, 3, 30, {3, 10}}}},
        {"a short later page after a full one: the footer stays (never removed)",
         {{S::Answer, 10, 2, 10, {2, 10}, true}, {S::Answer, 3, 3, 13, {3, 10}}}},
        {"an empty page still advances the page number and says there is no more",
         {{S::Answer, 10, 2, 10, {2, 10}, true},
          {S::Answer, 0, 3, 10, {3, 10}, false, true, true},
          {S::Answer, 0, 4, 10, {4, 10}, false, true, true}}},
        {"a reply without a rows array changes nothing but the views",
         {{S::Answer, 10, 2, 10, {2, 10}, true}, {S::NoArray, 0, 2, 10, {2, 10}, false, false, true}}},
        {"pulling the footer appends the next page",
         {{S::Answer, 10, 2, 10, {2, 10}, true}, {S::Answer, 10, 3, 20, {3, 10}}}},
        {"a pull-down on 35 rows at page 5 asks page 1 and keeps the rows until it arrives",
         {{S::Answer, 10, 2, 10, {2, 10}, true},
          {S::Answer, 10, 3, 20, {3, 10}},
          {S::Answer, 10, 4, 30, {4, 10}},
          {S::Answer, 5, 5, 35, {5, 10}},
          {S::PullDown, 0, 1, 35, {1, 10}},
          {S::Answer, 10, 2, 10, {2, 10}}}},
        {"a failed pull-down leaves the rows and the page number; the next page follows them",
         {{S::Answer, 10, 2, 10, {2, 10}, true},
          {S::Answer, 4, 3, 14, {3, 10}},
          {S::PullDown, 0, 1, 14, {1, 10}},
          {S::Fail, 0, 3, 14, {3, 10}},
          {S::Answer, 10, 4, 24, {4, 10}}}},
        {"a pull-down after a failed one still replaces the rows",
         {{S::Answer, 10, 2, 10, {2, 10}, true},
          {S::PullDown, 0, 1, 10, {1, 10}},
          {S::Fail, 0, 2, 10, {2, 10}},
          {S::PullDown, 0, 1, 10, {1, 10}},
          {S::Answer, 3, 2, 3, {2, 10}}}},
        {"a reload in place after a failed pull-down asks the pages asked so far",
         {{S::Answer, 10, 2, 10, {2, 10}, true},
          {S::Answer, 3, 3, 13, {3, 10}},
          {S::PullDown, 0, 1, 13, {1, 10}},
          {S::Fail, 0, 3, 13, {3, 10}},
          {S::ReloadInPlace, 0, 2, 13, {1, 20}},
          {S::Answer, 14, 3, 14, {3, 10}}}},
        {"a reload in place asks page 1 with the pages asked so far and keeps the page number",
         {{S::Answer, 10, 2, 10, {2, 10}, true},
          {S::Answer, 3, 3, 13, {3, 10}},
          {S::ReloadInPlace, 0, 2, 13, {1, 20}},
          {S::Answer, 14, 3, 14, {3, 10}}}},
        {"a reload in place of a short first page keeps the row a new one pushes down",
         {{S::Answer, 3, 2, 3, {2, 10}},
          {S::ReloadInPlace, 0, 1, 3, {1, 10}},
          {S::Answer, 4, 2, 4, {2, 10}}}},
        {"a reload in place of a full page: the pushed-down row is where the next load-more starts",
         {{S::Answer, 10, 2, 10, {2, 10}, true},
          {S::ReloadInPlace, 0, 1, 10, {1, 10}},
          {S::Answer, 10, 2, 10, {2, 10}}}},
        {"after an empty page a reload in place asks every page asked",
         {{S::Answer, 10, 2, 10, {2, 10}, true},
          {S::Answer, 0, 3, 10, {3, 10}, false, true, true},
          {S::ReloadInPlace, 0, 2, 10, {1, 20}},
          {S::Answer, 11, 3, 11, {3, 10}}}},
        {"a failed reload in place gives the page number back",
         {{S::Answer, 10, 2, 10, {2, 10}, true},
          {S::ReloadInPlace, 0, 1, 10, {1, 10}},
          {S::Fail, 0, 2, 10, {2, 10}},
          {S::Answer, 10, 3, 20, {3, 10}}}},
        {"a reload in place with no rows is an ordinary request",
         {{S::ReloadInPlace, 0, 1, 0, {1, 10}}, {S::Answer, 0, 2, 0, {2, 10}, false, true, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListPagingRule rule;
        rule.start();
        EXPECT_EQ(askedPage(rule.request()), (std::pair{1, 10}));
        int index = 0;
        // The steps of a case run on one rule, so each expectation builds on the state the steps
        // before it left. After a failure, look at the first failing index; later ones may only
        // follow from it.
        for (const Step& step : c.steps) {
            SCOPED_TRACE(index++);
            // Made anew for each step. Pull-downs, reloads and failures produce no outcome, so
            // they are checked against the untouched defaults and cannot inherit flags from an
            // earlier answer.
            ListPagingRule::Outcome outcome;
            switch (step.kind) {
            case S::Answer:
                // The last argument says whether more pages follow. An empty answer passes false
                // and yet counts as changed rows, and it advances the page number: from 2 to 3
                // with the same 10 rows held.
                outcome = rule.pageAnswered(rule.request(), rows(step.count), step.count > 0);
                EXPECT_TRUE(outcome.rowsChanged);
                break;
            case S::NoArray:
                // With no array the page number stays where it was, so the same page is asked
                // again, whereas an empty array moves on to the next.
                outcome = rule.pageAnswered(rule.request(), std::nullopt, false);
                EXPECT_FALSE(outcome.rowsChanged);
                break;
            case S::PullDown: rule.pullDown(); break;
            case S::ReloadInPlace: rule.reloadInPlace(); break;
            // Fails the request that is current, as a failure of an older one would be ignored.
            case S::Fail: rule.requestFailed(rule.request()); break;
            }
            EXPECT_EQ(rule.pageIndex(), step.pageIndex);
            EXPECT_EQ(static_cast<int>(rule.rows().size()), step.held);
            EXPECT_EQ(askedPage(rule.request()), askedPage(step.request));
            EXPECT_EQ(outcome.addFooter, step.addFooter);
            EXPECT_EQ(outcome.noMoreData, step.noMoreData);
            EXPECT_EQ(outcome.resetRefreshViews, step.reset);
        }
    }
}

TEST(ListPagingRule, AnsweredRowsFollowInOrderAndAPullDownShowsOnlyTheNewPage)
{
    ListPagingRule rule;
    rule.start();
    // Ten and four rows: the second answer must start at index 10, right after the last row of the
    // first, for 14 in all.
    const PageRows first = rows(10);
    const PageRows second = rows(4);
    rule.pageAnswered(rule.request(), first, true);
    rule.pageAnswered(rule.request(), second, false);
    ASSERT_EQ(rule.rows().size(), 14u);
    EXPECT_EQ(rule.rows()[0], first[0]);
    EXPECT_EQ(rule.rows()[10], second[0]);
    EXPECT_FALSE(rule.isNext());

    rule.pullDown();
    const PageRows fresh = rows(10);
    rule.pageAnswered(rule.request(), fresh, true);
    // Compares the whole list, so it fails both if any of the 14 old rows survive and if the new
    // ones are out of order.
    EXPECT_EQ(rule.rows(), fresh);
    EXPECT_TRUE(rule.isNext());
}

TEST(ListPagingRule, OnlyTheAnswerOfTheCurrentRequestCounts)
{
    ListPagingRule rule;
    rule.start();
    const PageRows first = rows(10);
    // A copy taken before the answer. Once that answer is accepted the rule's own request moves
    // on, and the copy becomes the stale one.
    const ListPagingRule::Request asked = rule.request();
    rule.pageAnswered(asked, first, true);
    EXPECT_TRUE(rule.pageAnswered(asked, rows(10), true).stale) << "a page answered twice";
    EXPECT_EQ(rule.rows(), first);

    // A pull-down while page 2 is under way: page 2's answer is dropped.
    const ListPagingRule::Request more = rule.request();
    EXPECT_TRUE(rule.loadMore());
    rule.pullDown();
    const ListPagingRule::Request again = rule.request();
    EXPECT_FALSE(rule.reloadInPlace()) << "the pull-down's answer replaces the rows already";
    EXPECT_FALSE(rule.loadMore());
    EXPECT_EQ(rule.request(), again) << "and nothing else is asked";
    const ListPagingRule::Outcome late = rule.pageAnswered(more, rows(10), true);
    EXPECT_TRUE(late.stale);
    EXPECT_FALSE(late.rowsChanged);
    // The failure of a dropped request must be refused too. If it were taken for the pull-down's,
    // the page number would go back from 1 to 2 while page 1 is still awaited.
    EXPECT_FALSE(rule.requestFailed(more));
    EXPECT_EQ(rule.rows(), first);
    EXPECT_EQ(rule.pageIndex(), 1);
    const PageRows fresh = rows(10);
    // The dropped answer has not used up the pull-down's request: its own answer still counts,
    // replaces the rows and moves the number from 1 to 2.
    EXPECT_FALSE(rule.pageAnswered(again, fresh, true).stale);
    EXPECT_EQ(rule.rows(), fresh);
    EXPECT_EQ(rule.pageIndex(), 2);
}

TEST(ListPagingRule, AFailedPullDownLeavesLoadMoreAndReloadsInPlaceAsking)
{
    ListPagingRule rule;
    rule.start();
    rule.pageAnswered(rule.request(), rows(10), true);
    rule.pullDown();
    ASSERT_FALSE(rule.loadMore()) << "while the pull-down is under way";
    // The failure has to clear the pull-down's hold on other requests as well as restore the page
    // number. Otherwise loadMore() would go on returning false and the list could never grow
    // again.
    EXPECT_TRUE(rule.requestFailed(rule.request()));
    EXPECT_TRUE(rule.loadMore());
    EXPECT_EQ(askedPage(rule.request()), (std::pair{2, 10}));
    // Accepted even though a load-more was just begun. One page was answered, so the reload asks
    // page 1 with 10 rows.
    EXPECT_TRUE(rule.reloadInPlace());
    EXPECT_EQ(askedPage(rule.request()), (std::pair{1, 10}));
}

TEST(ListPagingRule, APageSizeOfZeroNeverDividesAndAPageIndexOfZeroIsNotReset)
{
    ListPagingRule rule;
    rule.start();
    // With a size of 0, three rows are more than a full page by plain comparison, yet no footer
    // may be added.
    rule.setPageSize(0);
    EXPECT_FALSE(rule.pageAnswered(rule.request(), rows(3), false).addFooter);
    rule.setPageIndex(0);
    // A pull-down normally sets the page number to 1, but a number that was set to 0 has to stay
    // 0.
    rule.pullDown();
    EXPECT_EQ(rule.pageIndex(), 0);
}

} // namespace
} // namespace tov
