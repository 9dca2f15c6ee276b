// The page control: a row of dots, the current page's highlighted. A tap
// on the right half moves one page on, on the left half one page back, and
// sends ValueChanged.
#pragma once

#include "uikit/UIControl.h"

namespace tov::ui {

class UIPageControl : public UIControl {
    TOV_UI_CLASS(UIPageControl, UIControl)
public:
    UIPageControl();
    explicit UIPageControl(const Rect& frame);

    int numberOfPages() const { return pages_; }
    void setNumberOfPages(int pages);
    int currentPage() const { return current_; }
    void setCurrentPage(int page);
    bool hidesForSinglePage() const { return hidesForSinglePage_; }
    void setHidesForSinglePage(bool hides);
    // The dots keep showing the old page after a tap until updateCurrentPageDisplay.
    bool defersCurrentPageDisplay() const { return defers_; }
    void setDefersCurrentPageDisplay(bool defers) { defers_ = defers; }
    void updateCurrentPageDisplay();
    std::optional<Color> pageIndicatorTintColor() const { return tint_; }
    void setPageIndicatorTintColor(std::optional<Color> color);
    std::optional<Color> currentPageIndicatorTintColor() const { return currentTint_; }
    void setCurrentPageIndicatorTintColor(std::optional<Color> color);

    static Size sizeForNumberOfPages(int pages);
    Size sizeThatFits(Size size) const override;
    void touchesEnded(const TouchSet& touches, const UIEvent& event) override;
    void drawRect(const Rect& rect, gfx::Context& context) override;

private:
    void updateHidden();

    int pages_ = 0;
    int current_ = 0;
    int shown_ = 0;
    bool hidesForSinglePage_ = false;
    bool defers_ = false;
    std::optional<Color> tint_;
    std::optional<Color> currentTint_;
};

} // namespace tov::ui
