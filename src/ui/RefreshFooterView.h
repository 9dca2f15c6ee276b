// The pull-up strip below a list's content (at the bottom of the visible
// area when the content is shorter): pulled past the trigger it arms, the
// release starts loading more, and the end keeps the list where it was when
// new rows arrived.
#pragma once

#include "ui/RefreshBaseView.h"

namespace tov {

class RefreshFooterView : public RefreshBaseView {
    TOV_UI_CLASS(RefreshFooterView, RefreshBaseView)
public:
    static ui::Ref<RefreshFooterView> footer();
    // A new footer attached to the scroll view.
    static ui::Ref<RefreshFooterView> initWithScrollView(const ui::Ref<ui::UIScrollView>& scrollView);
    explicit RefreshFooterView(const ui::Rect& frame = {});
    ~RefreshFooterView() override;

    // Rows the scroll view held when the current refresh began.
    int lastRefreshCount() const { return lastRefreshCount_; }
    // Places the strip under the content, or at the bottom of the visible area.
    void adjustFrame();
    // Content height less the visible height (positive when the content is taller).
    double contentBreakView() const;

    void setState(RefreshState state) override;
    int viewType() const override { return 1; }
    double validY() const override;
    void free() override;

protected:
    void attach(const ui::Ref<ui::UIScrollView>& scrollView) override;
    void layoutStrip() override;
    void contentSizeDidChange() override;

private:
    std::unique_ptr<ui::UIScrollViewObservation> sizeObservation_;
    int lastRefreshCount_ = 0;
};

} // namespace tov
