// The pull-down strip above a list: pulled past the trigger it arms, the
// release starts a reload, and the end of a successful reload stamps the
// time shown on its second line. Each list keeps its own time, under its
// own key in the user defaults.
#pragma once

#include "foundation/Date.h"
#include "ui/RefreshBaseView.h"

#include <optional>
#include <string>

namespace tov {

class RefreshHeaderView : public RefreshBaseView {
    TOV_UI_CLASS(RefreshHeaderView, RefreshBaseView)
public:
    static ui::Ref<RefreshHeaderView> header();
    // A new header attached to the scroll view.
    static ui::Ref<RefreshHeaderView> initWithScrollView(const ui::Ref<ui::UIScrollView>& scrollView);
    explicit RefreshHeaderView(const ui::Rect& frame = {});
    ~RefreshHeaderView() override;

    // The user-defaults key of a list's time: "RefreshHeaderView_" and the list's name.
    static std::string lastUpdateDefaultsKey(std::string_view listName);
    // Names the list whose time this header keeps, and shows the time stored
    // for it. Without a name the time lives only as long as the header.
    void setLastUpdateKey(std::string listName);
    const std::string& lastUpdateKey() const { return listName_; }

    const std::optional<fd::Date>& lastUpdateTime() const { return lastUpdateTime_; }
    // Stores the time (in the defaults when the list is named) and shows it.
    void setLastUpdateTime(std::optional<fd::Date> time);
    void updateTimeLabel();

    void setState(RefreshState state) override;
    int viewType() const override { return -1; }
    double validY() const override { return initInset_.top; }

protected:
    void attach(const ui::Ref<ui::UIScrollView>& scrollView) override;

private:
    void readStoredTime();

    std::optional<fd::Date> lastUpdateTime_;
    std::string listName_;
};

} // namespace tov
