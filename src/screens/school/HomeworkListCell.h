// The rows of the school notice lists: the text, "发件人:" and the sender,
// the time, and (homework and album) the photos in rows of three.
#pragma once

#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UITableViewCell.h"

#include <functional>
#include <string>
#include <vector>

namespace tov {

// What a notice row shows, read from any of the three records.
struct SchoolNotice {
    std::string content;
    std::string author;
    fd::Value authorId;
    std::string createOn;
    std::vector<std::string> photos;
};

// The notice of a homework, healthcare or album record; none for another object.
std::optional<SchoolNotice> schoolNoticeOf(const fd::Ref<fd::Object>& record);

// Photo rows: 90 x 100 pictures, three a row at x 0, 95 and 190, rows 105 apart.
struct SchoolPhotoGrid {
    static constexpr double kWidth = 90, kHeight = 100, kStepX = 95, kStepY = 105, kRowHeight = 110;
    static int rows(std::size_t photos) { return static_cast<int>((photos + 2) / 3); }
    // The frame of the photo at the index, laid out as the list lays them.
    static ui::Rect frameAt(std::size_t index);
};

class SchoolNoticeListCell : public ui::UITableViewCell {
    TOV_UI_CLASS(SchoolNoticeListCell, UITableViewCell)
public:
    using AuthorClickBlock = std::function<void()>;
    // Tapped photo: its index and every photo view of the row.
    using PhotoTapBlock = std::function<void(std::size_t index, const std::vector<fd::Ref<ui::UIImageView>>& views)>;

    explicit SchoolNoticeListCell(std::string reuseIdentifier);
    static double RowHeight() { return 100; }

    ui::UILabel& lblTime() const { return *lblTime_; }
    ui::UIView& imageBaseView() const { return *imageBaseView_; }
    ui::UILabel& lblContent() const { return *lblContent_; }
    ui::UIButton& btnAuthor() const { return *btnAuthor_; }
    const std::vector<fd::Ref<ui::UIImageView>>& photoViews() const { return photoViews_; }

    void setAuthorClickBlock(AuthorClickBlock block) { authorClick_ = std::move(block); }
    // Wires the author button to a cell that is already shared.
    static void wireActions(const fd::Ref<SchoolNoticeListCell>& cell);
    // The author button's action.
    void actionAuthorClick();

    // Fills the row; `contentHeight` is the content label's height.
    void bind(const SchoolNotice& notice, double contentHeight, bool withPhotos, PhotoTapBlock tap);
    void layoutSubviews() override;

private:
    fd::Ref<ui::UILabel> lblTime_, lblContent_;
    fd::Ref<ui::UIView> imageBaseView_;
    fd::Ref<ui::UIButton> btnAuthor_;
    std::vector<fd::Ref<ui::UIImageView>> photoViews_;
    AuthorClickBlock authorClick_;
};

class HomeworkListCell : public SchoolNoticeListCell {
    TOV_UI_CLASS(HomeworkListCell, SchoolNoticeListCell)
public:
    HomeworkListCell() : SchoolNoticeListCell("HomeworkListCell") {}
    void setHomeworkListAuthorClickBlock(AuthorClickBlock block) { setAuthorClickBlock(std::move(block)); }
};

class HealthcareListCell : public SchoolNoticeListCell {
    TOV_UI_CLASS(HealthcareListCell, SchoolNoticeListCell)
public:
    // Without photos, the text runs to the right end of the time.
    HealthcareListCell();
    void setHealthcareListAuthorClickBlock(AuthorClickBlock block) { setAuthorClickBlock(std::move(block)); }
};

class CampusAlbumListCell : public SchoolNoticeListCell {
    TOV_UI_CLASS(CampusAlbumListCell, SchoolNoticeListCell)
public:
    CampusAlbumListCell() : SchoolNoticeListCell("CampusAlbumListCell") {}
    void setCampusAlbumListAuthorClickBlock(AuthorClickBlock block) { setAuthorClickBlock(std::move(block)); }
    void acionAuthor() { actionAuthorClick(); }
};

} // namespace tov
