// A container screen that shows one of its child screens at a time and a
// custom tab bar along one edge; pressing a tab switches the child with one
// of five transitions. Each child carries its own tab button
// (ct_setTabBarItem); the delegate sizes the buttons and may veto or
// observe selections. Children are contained (addChildViewController).
#pragma once

#include "uikit/UIViewController.h"
#include "widgets/tabbar/CustomTabBar.h"

#include <memory>
#include <vector>

namespace tov {

class CustomTabBarController;

class CustomTabBarControllerDelegate {
public:
    virtual ~CustomTabBarControllerDelegate() = default;
    virtual ui::Size sizeOfItemForViewController(CustomTabBarController& controller, ui::UIViewController& child,
                                                 std::size_t index, CustomTabBarPosition position) = 0;
    // Whether the optional questions below are answered.
    virtual bool answersShouldSelect() const { return false; }
    virtual bool answersDidSelect() const { return false; }
    virtual bool shouldSelectViewController(CustomTabBarController&, ui::UIViewController&, std::size_t)
    {
        return true;
    }
    virtual void didSelectViewController(CustomTabBarController&, ui::UIViewController&, std::size_t) {}
};

enum class CustomTabBarAnimation : std::int32_t {
    None = 0,
    CrossDissolve = 1,
    PageCurl = 2,
    Slide = 3,
    SlideAndShrink = 4
};

// The tab button a child screen carries.
fd::Ref<CustomTabBarItem> ct_tabBarItem(const ui::UIViewController& controller);
void ct_setTabBarItem(ui::UIViewController& controller, fd::Ref<CustomTabBarItem> item);

class CustomTabBarController : public ui::UIViewController {
public:
    static constexpr std::size_t kNoSelection = CustomTabBar::kNoSelection;
    static constexpr double kEmptyBarThickness = 150;
    static constexpr double kShrinkDuration = double(0.15f);

    explicit CustomTabBarController(const std::shared_ptr<CustomTabBarControllerDelegate>& delegate);
    ~CustomTabBarController() override;

    const std::vector<fd::Ref<ui::UIViewController>>& viewControllers() const { return viewControllers_; }
    void setViewControllers(std::vector<fd::Ref<ui::UIViewController>> controllers);
    std::size_t selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(std::size_t index);
    std::size_t oldSelectedIndex() const { return oldSelectedIndex_; }
    ui::UIViewController* selectedViewController() const;
    void setSelectedViewController(const ui::UIViewController* controller);
    std::shared_ptr<CustomTabBarControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<CustomTabBarControllerDelegate>& delegate) { delegate_ = delegate; }
    CustomTabBar& tabBar();
    const std::vector<fd::Ref<CustomTabBarItem>>& tabBarItems() const { return tabBarItems_; }
    void setTabBarItems(std::vector<fd::Ref<CustomTabBarItem>> items);
    CustomTabBarPosition tabBarPosition() const { return tabBarPosition_; }
    void setTabBarPosition(CustomTabBarPosition position);
    CustomTabBarAnimation animation() const { return animation_; }
    void setAnimation(CustomTabBarAnimation animation) { animation_ = animation; }
    // 0 whenever there is no animation.
    double animationDuration() const { return animation_ == CustomTabBarAnimation::None ? 0 : animationDuration_; }
    void setAnimationDuration(double seconds) { animationDuration_ = seconds; }
    bool tabBarHidden() const;
    void setTabBarHidden(bool hidden, bool animated = false);
    bool isAnimationActive() const { return animationActive_; }
    // The options of the transition between two children: the curl's
    // direction follows the latest change of index.
    ui::UIViewAnimationOptions currentActiveAnimationOptions() const;

    ui::Rect childViewControllerFrame() const;
    double widthOrHeightOfTabBarForPosition(CustomTabBarPosition position) const;
    void layout();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillLayoutSubviews() override;
    std::vector<ui::UIViewController*> appearanceChildren() const override;

private:
    void setupTabBarForPosition(CustomTabBarPosition position);
    void updateUI();
    void transition(ui::UIViewController& from, ui::UIViewController& to);
    // The child's view alone, without a transition (no child was selected).
    void showAlone(ui::UIViewController& child);
    void handleItemPressed(CustomTabBarItem& item);
    ui::Size sizeOfItem(std::size_t index, CustomTabBarPosition position);
    void tellDidSelect();

    std::vector<fd::Ref<ui::UIViewController>> viewControllers_;
    std::size_t selectedIndex_ = kNoSelection;
    std::size_t oldSelectedIndex_ = kNoSelection;
    std::weak_ptr<CustomTabBarControllerDelegate> delegate_;
    fd::Ref<CustomTabBar> tabBar_;
    std::vector<fd::Ref<CustomTabBarItem>> tabBarItems_;
    CustomTabBarPosition tabBarPosition_ = CustomTabBarPosition::Left;
    CustomTabBarAnimation animation_ = CustomTabBarAnimation::None;
    double animationDuration_ = double(0.3f);
    bool tabBarHidden_ = false;
    bool animationActive_ = false;
};

} // namespace tov
