/*
 * Turns three kinds of server record into one SchoolNotice and shows it in a reusable row of text,
 * photos, sender and time. schoolNoticeOf does the conversion, and bind fills a cell from the
 * result with a text height measured by the caller. The sender, time and separator are placed in
 * layoutSubviews, because they hang from the bottom of a row whose height is known only then.
 * Sender taps work only after wireActions has been called on the finished cell.
 */
#include "screens/school/HomeworkListCell.h"

#include "core/text/NSStringTrim.h"
#include "core/Tool.h"
#include "graphics/Font.h"
#include "model/school/HealthCareInfoListResponse.h"
#include "model/school/HomeworkListResponse.h"
#include "model/school/SchoolAlbumListResponse.h"
#include "uikit/NamedImages.h"
#include "uikit/UITapGestureRecognizer.h"

namespace tov {

namespace {

constexpr double kNoticeContentTop = 10;
constexpr double kNoticeFooterHeight = 30;

// Homework and album records name their text and author fields differently, so the caller passes
// those in, while CreateOn and the attachment list are read under names both share.
template <class Record> SchoolNotice noticeWithPhotos(const Record& r, const fd::Value& content, const fd::Value& author,
                                                      const fd::Value& authorId)
{
    SchoolNotice notice{content.stringValue(), author.stringValue(), authorId, r.CreateOn.stringValue(), {}};
    // A missing text must become an empty one, whatever stringValue makes of a null.
    if (content.isNilOrNull())
        notice.content.clear();
    for (const auto& attachment : r.attachmentlist) {
        // Null attachments are skipped, so a photo's index can be lower than its index in
        // attachmentlist.
        if (attachment)
            notice.photos.push_back(attachment->SA_Filename.stringValue());
    }
    return notice;
}

} // namespace

// The record's actual type selects the fields. A null record or one of another type matches no
// cast and gives nullopt.
std::optional<SchoolNotice> schoolNoticeOf(const fd::Ref<fd::Object>& record)
{
    if (const auto* homework = dynamic_cast<const HomeworkListResponseList*>(record.get()))
        return noticeWithPhotos(*homework, homework->H_Content, homework->H_Autor, homework->H_UserId);
    if (const auto* album = dynamic_cast<const SchoolAlbumListResponseList*>(record.get()))
        return noticeWithPhotos(*album, album->S_Content, album->S_Autor, album->S_UserId);
    if (const auto* health = dynamic_cast<const HealthCareInfoListResponseList*>(record.get())) {
        SchoolNotice notice{health->H_Content.isNilOrNull() ? "" : health->H_Content.stringValue(),
                            health->H_Autor.stringValue(), health->H_UserId, health->CreateOn.stringValue(), {}};
        return notice;
    }
    return std::nullopt;
}

// Three photos fit in a row, at x 0, 95 and 190. A fourth would start at 285 and end at 375, so
// index 3 wraps to x 0, one kStepY down.
ui::Rect SchoolPhotoGrid::frameAt(std::size_t index)
{
    // Lay out in order: x grows by 95 and wraps once x + 90 passes 320.
    double x = 0, y = 0;
    for (std::size_t i = 0; i < index; ++i) {
        x += kStepX;
        if (x + kWidth > 320) {
            x = 0;
            y += kStepY;
        }
    }
    return {{x, y}, {kWidth, kHeight}};
}

SchoolNoticeListCell::SchoolNoticeListCell(std::string reuseIdentifier)
    : UITableViewCell(ui::UITableViewCellStyle::Default, std::move(reuseIdentifier))
{
    setSelectionStyle(ui::UITableViewCellSelectionStyle::None);
    ui::UIView& content = contentView();
    lblContent_ = fd::make<ui::UILabel>(ui::Rect{{15, kNoticeContentTop}, {265, 20}});
    lblContent_->setNumberOfLines(0);
    lblContent_->setFont(gfx::Font::systemFont(15));
    lblContent_->setTextColor(Tool::StringToRGBColor("#333333"));
    content.addSubview(lblContent_);

    imageBaseView_ = fd::make<ui::UIView>(ui::Rect{{15, 40}, {290, 105}});
    // The photo area starts hidden, and bind shows it only for a notice that has photos.
    imageBaseView_->setHidden(true);
    content.addSubview(imageBaseView_);

    btnAuthor_ = fd::make<ui::UIButton>(ui::Rect{{15, 0}, {170, 24}});
    btnAuthor_->titleLabel().setFont(gfx::Font::systemFont(13));
    btnAuthor_->setTitleColor(Tool::StringToRGBColor("#2f8fd8"), ui::UIControlState::Normal);
    btnAuthor_->setContentHorizontalAlignment(ui::UIControlContentHorizontalAlignment::Left);
    content.addSubview(btnAuthor_);

    lblTime_ = fd::make<ui::UILabel>(ui::Rect{{190, 0}, {115, 24}});
    lblTime_->setFont(gfx::Font::systemFont(12));
    lblTime_->setTextColor(Tool::StringToRGBColor("#858585"));
    lblTime_->setTextAlignment(gfx::TextAlignment::Right);
    content.addSubview(lblTime_);

    auto line = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 1}});
    line->setBackgroundColor(Tool::StringToRGBColor("#dddddd"));
    // layoutSubviews finds the separator again by this tag, as no member refers to it.
    line->setTag(1);
    content.addSubview(line);
}

// Widens the text to the right edge of the time label: 305 less 15 gives 290 instead of 265.
HealthcareListCell::HealthcareListCell() : SchoolNoticeListCell("HealthcareListCell")
{
    ui::Rect frame = lblContent().frame();
    frame.size.width = lblTime().frame().maxX() - frame.minX();
    lblContent().setFrame(frame);
}

// This is separate from the constructor because it needs a reference to the cell that already owns
// it. The handler keeps only a weak one; a strong one would make the cell, its button and the
// handler hold each other.
void SchoolNoticeListCell::wireActions(const fd::Ref<SchoolNoticeListCell>& cell)
{
    fd::Weak<SchoolNoticeListCell> weak = cell;
    cell->btnAuthor_->addTarget(
        fd::Weak<fd::Object>(cell),
        [weak](ui::UIControl&, const ui::UIEvent*) {
            if (auto self = weak.lock())
                self->actionAuthorClick();
        },
        ui::UIControlEvents::TouchUpInside);
}

void SchoolNoticeListCell::actionAuthorClick()
{
    if (authorClick_)
        authorClick_();
}

// The contentHeight passed in must be measured with the same font and spacing as here, or the text
// is cut off or leaves a gap. Everything a reused cell showed before is replaced.
void SchoolNoticeListCell::bind(const SchoolNotice& notice, double contentHeight, bool withPhotos, PhotoTapBlock tap)
{
    lblContent_->setAttributedText(
        NSStringTrim::attributedStringFromStingWithFont(notice.content, gfx::Font::systemFont(15), 8));
    ui::Rect frame = lblContent_->frame();
    frame.size.height = contentHeight;
    lblContent_->setFrame(frame);
    btnAuthor_->setTitle("发件人:" + notice.author, ui::UIControlState::Normal);
    lblTime_->setText(NSStringTrim::getStringDateWithFormat(notice.createOn, "MM-dd HH:mm").value_or(""));

    // The loop runs over a copy, because removing a view changes the list of subviews.
    for (const auto& old : std::vector<fd::Ref<ui::UIView>>(imageBaseView_->subviews()))
        old->removeFromSuperview();
    photoViews_.clear();
    if (!withPhotos)
        return;
    if (notice.photos.empty()) {
        imageBaseView_->setHidden(true);
        return;
    }
    imageBaseView_->setHidden(false);
    for (std::size_t i = 0; i < notice.photos.size(); ++i) {
        auto photo = fd::make<ui::UIImageView>(SchoolPhotoGrid::frameAt(i));
        photo->setClipsToBounds(true);
        photo->setContentMode(ui::UIViewContentMode::ScaleAspectFill);
        photo->setUserInteractionEnabled(true);
        photo->setAccessibilityLabel("photo " + std::to_string(i));
        Tool::setImageWithCache(notice.photos[i], photo, ui::NamedImages::named("TopViewRight.png"));
        auto recognizer = fd::make<ui::UITapGestureRecognizer>();
        fd::Weak<SchoolNoticeListCell> weak = fd::weakAs<SchoolNoticeListCell>(this);
        // The index and the block are copied into the action, while photoViews_ is read at the
        // time of the tap, so the block receives the complete set of views and not just those made
        // so far.
        recognizer->addAction([weak, i, tap](ui::UIGestureRecognizer& r) {
            auto self = weak.lock();
            if (self && tap && r.state() == ui::UIGestureRecognizerState::Ended)
                tap(i, self->photoViews_);
        });
        photo->addGestureRecognizer(recognizer);
        imageBaseView_->addSubview(photo);
        photoViews_.push_back(photo);
    }
    // The empty case has returned above, so the subtraction cannot wrap. The last photo's row sets
    // the height: four photos end in the second row and give twice kStepY.
    const ui::Rect last = SchoolPhotoGrid::frameAt(notice.photos.size() - 1);
    imageBaseView_->setFrame({{15, frame.origin.y + contentHeight + 12}, {290, last.origin.y + SchoolPhotoGrid::kStepY}});
}

void SchoolNoticeListCell::layoutSubviews()
{
    UITableViewCell::layoutSubviews();
    const double height = bounds().size.height;
    // The footer is measured from the bottom: in a row 200 high the sender and time start at 170
    // and end at 194, above the separator at 199.
    btnAuthor_->setFrame({{15, height - kNoticeFooterHeight}, {170, 24}});
    lblTime_->setFrame({{190, height - kNoticeFooterHeight}, {115, 24}});
    if (auto* line = contentView().viewWithTag(1))
        line->setFrame({{0, height - 1}, {320, 1}});
}

} // namespace tov
