// Buttons: a title label and an image view laid out in the content rectangle,
// over a background image, each chosen by state (a value not set for a state
// falls back to the normal state's). A custom button shows what it is given;
// a system button has a blue title that fades while pressed. Images dim
// while pressed or disabled unless one is given for that state.
#pragma once

#include "graphics/AttributedString.h"
#include "uikit/UIControl.h"

#include <map>
#include <optional>

namespace tov::ui {

class UILabel;
class UIImageView;

enum class UIButtonType { Custom, System, DetailDisclosure, InfoLight, InfoDark, ContactAdd, RoundedRect = System };

class UIButton : public UIControl {
    TOV_UI_CLASS(UIButton, UIControl)
public:
    static Ref<UIButton> buttonWithType(UIButtonType type);
    UIButton();
    explicit UIButton(const Rect& frame, UIButtonType type = UIButtonType::Custom);
    ~UIButton() override;

    UIButtonType buttonType() const { return type_; }

    void setTitle(std::optional<std::string> title, UIControlState state);
    std::optional<std::string> titleForState(UIControlState state) const;
    void setAttributedTitle(std::optional<gfx::AttributedString> title, UIControlState state);
    std::optional<gfx::AttributedString> attributedTitleForState(UIControlState state) const;
    void setTitleColor(std::optional<Color> color, UIControlState state);
    std::optional<Color> titleColorForState(UIControlState state) const;
    void setTitleShadowColor(std::optional<Color> color, UIControlState state);
    std::optional<Color> titleShadowColorForState(UIControlState state) const;
    void setImage(Ref<gfx::Image> image, UIControlState state);
    Ref<gfx::Image> imageForState(UIControlState state) const;
    void setBackgroundImage(Ref<gfx::Image> image, UIControlState state);
    Ref<gfx::Image> backgroundImageForState(UIControlState state) const;

    std::optional<std::string> currentTitle() const { return titleForState(state()); }
    Color currentTitleColor() const;
    Ref<gfx::Image> currentImage() const { return imageForState(state()); }
    Ref<gfx::Image> currentBackgroundImage() const { return backgroundImageForState(state()); }

    UILabel& titleLabel() const { return *titleLabel_; }
    UIImageView& imageView() const { return *imageView_; }
    EdgeInsets contentEdgeInsets() const { return contentInsets_; }
    void setContentEdgeInsets(const EdgeInsets& insets);
    EdgeInsets titleEdgeInsets() const { return titleInsets_; }
    void setTitleEdgeInsets(const EdgeInsets& insets);
    EdgeInsets imageEdgeInsets() const { return imageInsets_; }
    void setImageEdgeInsets(const EdgeInsets& insets);
    bool adjustsImageWhenHighlighted() const { return adjustsWhenHighlighted_; }
    void setAdjustsImageWhenHighlighted(bool adjusts);
    bool adjustsImageWhenDisabled() const { return adjustsWhenDisabled_; }
    void setAdjustsImageWhenDisabled(bool adjusts);

    virtual Rect backgroundRectForBounds(const Rect& bounds) const { return bounds; }
    virtual Rect contentRectForBounds(const Rect& bounds) const { return bounds.insetBy(contentInsets_); }
    virtual Rect titleRectForContentRect(const Rect& contentRect) const;
    virtual Rect imageRectForContentRect(const Rect& contentRect) const;

    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;
    void drawRect(const Rect& rect, gfx::Context& context) override;
    std::string displayedText() const override { return currentTitle().value_or(""); }

protected:
    void stateDidChange() override;

private:
    struct StateValues {
        std::optional<std::string> title;
        std::optional<gfx::AttributedString> attributedTitle;
        std::optional<Color> titleColor;
        std::optional<Color> shadowColor;
        Ref<gfx::Image> image;
        Ref<gfx::Image> background;
    };
    template <class Get> auto lookup(UIControlState state, Get get) const -> decltype(get(StateValues{}));
    void updateContent();
    // Whether the image or the background (the member) is drawn dimmed now.
    bool dimsNow(Ref<gfx::Image> StateValues::*picture) const;
    Size titleSize() const;
    // Image and title placed together in the content rectangle.
    void placeContent(const Rect& content, Rect* image, Rect* title) const;

    UIButtonType type_ = UIButtonType::Custom;
    std::map<UIControlState, StateValues> values_;
    Ref<UILabel> titleLabel_;
    Ref<UIImageView> imageView_;
    EdgeInsets contentInsets_;
    EdgeInsets titleInsets_;
    EdgeInsets imageInsets_;
    bool adjustsWhenHighlighted_ = true;
    bool adjustsWhenDisabled_ = true;
};

} // namespace tov::ui
