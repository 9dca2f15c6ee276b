// Table cells: a content view holding a text label, for some styles a
// detail label, and an image view, laid out by the style; an accessory at
// the right (or an accessory view); a background shown while highlighted or
// selected; a separator line along the bottom. Cells are reused by their
// identifier: prepareForReuse runs before a cell is handed out again.
//
// Styles: Default (one line of text), Value1 (detail right-aligned in grey),
// Value2 (a small blue text column, then the detail) and Subtitle (detail
// under the text). Selection styles other than None show the same grey
// background (the phone's look since its seventh version).
#pragma once

#include "uikit/UIView.h"

#include <functional>
#include <optional>
#include <string>

namespace tov::ui {

class UILabel;
class UIImageView;
class UIButton;

enum class UITableViewCellStyle { Default = 0, Value1 = 1, Value2 = 2, Subtitle = 3 };
enum class UITableViewCellAccessoryType { None, DisclosureIndicator, DetailDisclosureButton, Checkmark };
enum class UITableViewCellSelectionStyle { None, Blue, Gray, Default };
enum class UITableViewCellSeparatorStyle { None, SingleLine };

class UITableViewCell : public UIView {
    TOV_UI_CLASS(UITableViewCell, UIView)
public:
    explicit UITableViewCell(UITableViewCellStyle style = UITableViewCellStyle::Default,
                             std::string reuseIdentifier = {});
    ~UITableViewCell() override;

    UITableViewCellStyle style() const { return style_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    // Called before the table hands the cell out again.
    virtual void prepareForReuse();

    UIView& contentView() const { return *content_; }
    UILabel& textLabel() const { return *text_; }
    // Null for the default style.
    UILabel* detailTextLabel() const { return detail_.get(); }
    UIImageView& imageView() const { return *image_; }

    UITableViewCellAccessoryType accessoryType() const { return accessoryType_; }
    void setAccessoryType(UITableViewCellAccessoryType type);
    // Shown in place of the accessory type's mark.
    const Ref<UIView>& accessoryView() const { return accessoryView_; }
    void setAccessoryView(Ref<UIView> view);

    UITableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(UITableViewCellSelectionStyle style) { selectionStyle_ = style; }
    // Behind the content; the cell's background colour shows without one.
    const Ref<UIView>& backgroundView() const { return backgroundView_; }
    void setBackgroundView(Ref<UIView> view);
    // Shown while highlighted or selected (a grey one unless set).
    Ref<UIView> selectedBackgroundView();
    void setSelectedBackgroundView(Ref<UIView> view);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated = false);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, bool animated = false);

    // The left inset of the separator line (15 points).
    EdgeInsets separatorInset() const { return separatorInset_; }
    void setSeparatorInset(const EdgeInsets& inset);

    // Swipe-to-delete: the red button at the right, with its title.
    bool showingDeleteConfirmation() const { return deleteButton_ != nullptr; }

    void layoutSubviews() override;
    std::string displayedText() const override { return {}; }

    // ---- set by the table ----
    // Lines: at the top (full width; a grouped section's first row) and at
    // the bottom, indented by `bottomInset`; none when the table has none.
    void setSeparatorLines(bool top, std::optional<double> bottomInset, const Color& colour);
    void showDeleteConfirmation(const std::string& title, std::function<void()> pressed);
    void hideDeleteConfirmation();

private:
    void layoutLabels(const Rect& content);
    void updateSelectionBackground(bool animated);
    Ref<UIView> makeAccessory() const;

    UITableViewCellStyle style_;
    std::string reuseIdentifier_;
    Ref<UIView> content_;
    Ref<UILabel> text_;
    Ref<UILabel> detail_;
    Ref<UIImageView> image_;
    UITableViewCellAccessoryType accessoryType_ = UITableViewCellAccessoryType::None;
    Ref<UIView> accessoryView_;
    Ref<UIView> accessoryMark_;
    Ref<UIView> backgroundView_;
    Ref<UIView> selectedBackground_;
    Ref<UIButton> deleteButton_;
    Ref<CALayer> topLine_;
    Ref<CALayer> bottomLine_;
    UITableViewCellSelectionStyle selectionStyle_ = UITableViewCellSelectionStyle::Default;
    EdgeInsets separatorInset_{0, 15, 0, 0};
    std::optional<double> bottomInset_;
    bool showTop_ = false;
    bool selected_ = false;
    bool highlighted_ = false;
};

} // namespace tov::ui
