// One announcement row of the list and of the search results: a rounded card
// with the title, the sender and time, an optional picture band and the text
// without its markup.
#pragma once

#include "ui/CornerRadiusViews.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UITableViewCell.h"

#include <functional>

namespace tov {

class PostRecord;

class AnnouncementListCell : public ui::UITableViewCell {
    TOV_UI_CLASS(AnnouncementListCell, UITableViewCell)
public:
    // The list fills its rows one way, the search results another.
    enum class Form { List, Search };
    static constexpr const char* kReuseIdentifier = "AnnouncementListCell";
    // The picture band's height in points.
    static constexpr double kBandHeight = 125;

    AnnouncementListCell();

    static double RowHeight() { return 330; }
    // The list's height of a row: 330 with a picture, else 153 plus its text's height.
    static double listRowHeight(const PostRecord& record);
    // The search results': 330 with a picture, else 195.
    static double searchRowHeight(const PostRecord& record);
    // The part of a picture of `pixels` shown in a band `viewWidth` x `bandHeight`:
    // the whole width (or height) with the band's proportions, centred.
    static gfx::Rect bandRect(gfx::Size pixels, double viewWidth, double bandHeight);

    void fill(const PostRecord& record, Form form);

    ui::UILabel& lblTitle() const { return *lblTitle_; }
    ui::UILabel& lblTime() const { return *lblTime_; }
    ui::UIImageView& mainImage() const { return *mainImage_; }
    ui::UIButton& btnAuthor() const { return *btnAuthor_; }
    CornerRadiusView& mainView() const { return *mainView_; }
    ui::UILabel& lblContent() const { return *lblContent_; }
    const std::function<void()>& annoucementListAuthorClickBlock() const { return authorClick_; }
    void setAnnoucementListAuthorClickBlock(std::function<void()> block) { authorClick_ = std::move(block); }
    void actionAuthorClick();

    void prepareForReuse() override;
    void layoutSubviews() override;

private:
    void showPicture(const std::string& url);

    fd::Ref<ui::UILabel> lblTitle_, lblTime_, lblContent_;
    fd::Ref<ui::UIImageView> mainImage_;
    fd::Ref<ui::UIButton> btnAuthor_;
    fd::Ref<CornerRadiusView> mainView_;
    std::function<void()> authorClick_;
};

} // namespace tov
