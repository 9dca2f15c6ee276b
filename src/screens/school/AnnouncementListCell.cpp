// The announcement row.
#include "screens/school/AnnouncementListCell.h"

#include "core/text/NSStringTrim.h"
#include "model/post/PostRecord.h"
#include "ui/ViewCategories.h"
#include "ui/WebImageViewLoad.h"

#include <algorithm>
#include <cmath>

namespace tov {

namespace {

// Builds one announcement row and works out how tall it must be. The table asks a height function
// first, and fill later asks the same one for its form, so the card drawn matches the space given.
// fill then places the views from the top down, each step using sizes set by the one before. The
// picture arrives later through the image loader's callback, which cuts it to the band with
// bandRect. Reuse drops the tap handler, the running load and the old picture.
constexpr double kListCellCardTop = 10;
constexpr double kListCellInset = 18;
constexpr double kListCellTextWidth = 265;
constexpr double kListCellAuthorTop = 48;
constexpr double kListCellBandTop = 78;
// A row without a picture is this much less the text's measured height.
constexpr double kListCellPictureLess = 330 - 135 - 42;
// 195 points for any search row without a picture. The list's constant takes another 42 off,
// giving 153, and adds the measured text: a text 42 high comes to 195 again.
constexpr double kListCellSearchPictureLess = 330 - 135;

gfx::Font listCellTextFont()
{
    return gfx::Font::systemFont(14);
}

gfx::AttributedString listCellText(const PostRecord& record, double lineSpacing)
{
    // The markup is flattened before styling. Measuring and drawing both come through here, so
    // they agree as long as they pass the same line spacing.
    gfx::AttributedString text = NSStringTrim::attributedStringFromStingWithFont(
        NSStringTrim::flattenHTML(record.P_PostContent.text()), listCellTextFont(), lineSpacing);
    return text;
}

bool listCellHasPicture(const PostRecord& record)
{
    // Both height functions and fill ask this one question; a different test in one of them would
    // leave a band without room, or room without a band.
    return !NSStringTrim::isNull(record.P_FaceUrl);
}

} // namespace

AnnouncementListCell::AnnouncementListCell() : UITableViewCell(ui::UITableViewCellStyle::Default, kReuseIdentifier)
{
    setBackgroundColor(ui::Color::clear());
    setSelectionStyle(ui::UITableViewCellSelectionStyle::None);
    // 320 high at first (330 less the 10 above the card); fill changes the height for each record.
    mainView_ = fd::make<CornerRadiusView>(ui::Rect{{10, kListCellCardTop}, {300, RowHeight() - kListCellCardTop}});
    mainView_->setBackgroundColor(ui::Color::white());
    contentView().addSubview(mainView_);

    lblTitle_ = fd::make<ui::UILabel>(ui::Rect{{kListCellInset, 14}, {kListCellTextWidth, 22}});
    lblTitle_->setFont(gfx::Font::boldSystemFont(17));
    lblTitle_->setTextColor(ui::Color::hex(0x3b3b3b));
    mainView_->addSubview(lblTitle_);

    btnAuthor_ = fd::make<ui::UIButton>(ui::Rect{{kListCellInset, kListCellAuthorTop}, {120, 18}});
    btnAuthor_->titleLabel().setFont(gfx::Font::systemFont(13));
    btnAuthor_->setTitleColor(ui::Color::hex(0x009be6), ui::UIControlState::Normal);
    // The handler looks up authorClick_ at the moment of the tap, so the block may be set, changed
    // or cleared after the button is built.
    btnAuthor_->addAction([this](ui::UIControl&, const ui::UIEvent*) { actionAuthorClick(); },
                          ui::UIControlEvents::TouchUpInside);
    mainView_->addSubview(btnAuthor_);

    lblTime_ = fd::make<ui::UILabel>(ui::Rect{{150, kListCellAuthorTop}, {120, 18}});
    lblTime_->setFont(gfx::Font::systemFont(13));
    lblTime_->setTextColor(ui::Color::grey(0.55));
    mainView_->addSubview(lblTime_);

    mainImage_ = fd::make<ui::UIImageView>(ui::Rect{{10, kListCellBandTop}, {280, kBandHeight}});
    // ScaleToFill stretches whatever it is given, so the picture has to be cut to the band's
    // proportions before it is set, or it would look distorted.
    mainImage_->setContentMode(ui::UIViewContentMode::ScaleToFill);
    mainImage_->setClipsToBounds(true);
    mainImage_->setBackgroundColor(ui::Color::grey(0.93));
    mainView_->addSubview(mainImage_);

    // Only a starting frame: fill works out the top and the height once the views above are sized.
    lblContent_ = fd::make<ui::UILabel>(ui::Rect{{kListCellInset, 0}, {kListCellTextWidth, 42}});
    lblContent_->setFont(listCellTextFont());
    lblContent_->setTextColor(ui::Color::hex(0x666666));
    mainView_->addSubview(lblContent_);
}

double AnnouncementListCell::listRowHeight(const PostRecord& record)
{
    if (listCellHasPicture(record))
        return RowHeight();
    // Measured as the two-line label that shows it.
    static const fd::Ref<ui::UILabel> measure = [] {
        auto label = fd::make<ui::UILabel>();
        label->setNumberOfLines(2);
        label->setLineBreakMode(gfx::LineBreakMode::TruncateTail);
        return label;
    }();
    // The spacing of 8 has to stay the one fill uses for the list form, or the measured height no
    // longer fits the text drawn. The one label is shared by all calls, and each call replaces its
    // text before measuring.
    gfx::AttributedString text = listCellText(record, 8);
    measure->setAttributedText(text);
    // At most 100 points of text count, so a row without a picture is never taller than 253.
    const double h = std::min(100.0, measure->sizeThatFits({kListCellTextWidth, 100}).height);
    return kListCellPictureLess + h;
}

double AnnouncementListCell::searchRowHeight(const PostRecord& record)
{
    return listCellHasPicture(record) ? RowHeight() : kListCellSearchPictureLess;
}

gfx::Rect AnnouncementListCell::bandRect(gfx::Size pixels, double viewWidth, double bandHeight)
{
    // Empty sizes give an empty rectangle and keep the divisions below away from zero.
    if (pixels.width <= 0 || pixels.height <= 0 || viewWidth <= 0 || bandHeight <= 0)
        return {};
    // The band's height in the picture's pixels, for the picture drawn across the view's width.
    const double height = bandHeight * pixels.width / viewWidth;
    // A 600 x 400 picture in a 280 x 125 band: 125 * 600 / 280 is about 267.9, which fits in 400,
    // so the cut is 600 x 268 starting 66 pixels down.
    if (height <= pixels.height)
        return {{0, std::floor((pixels.height - height) / 2)}, {pixels.width, std::round(height)}};
    // A picture flatter than the band: its whole height, and the middle of its width.
    const double width = pixels.height * viewWidth / bandHeight;
    // A 1000 x 200 picture in the same band would need a height of about 446, so its width is cut
    // instead: 200 * 280 / 125 = 448, starting at 276.
    return {{std::floor((pixels.width - width) / 2), 0}, {std::round(width), pixels.height}};
}

void AnnouncementListCell::fill(const PostRecord& record, Form form)
{
    lblTitle_->setText(std::string(record.P_Title.text()));
    const std::string modified(record.DateModified.text());
    // The list shows a shortened date, blank if it can't be converted; the search results show the
    // record's text unchanged.
    if (form == Form::List)
        lblTime_->setText(NSStringTrim::getStringDateWithFormat(modified, "MM-dd HH:mm").value_or(""));
    else
        lblTime_->setText(modified);

    btnAuthor_->setTitle("发件人:" + std::string(record.U_CName.text()), ui::UIControlState::Normal);
    // The order matters: the title is sized, the button takes the title's size, and the time then
    // starts 10 points after the button's right edge. The button's new bottom also sets where the
    // text starts in a row without a picture.
    btnAuthor_->titleLabel().sizeToFit();
    UIViewCustom::setSize(*btnAuthor_, UIViewCustom::size(&btnAuthor_->titleLabel()));
    lblTime_->sizeToFit();
    UIViewCustom::setLeft(*lblTime_, UIViewCustom::right(btnAuthor_.get()) + 10);

    // Zero means no limit on lines: a search row's text is held back by the room left in the card
    // instead.
    lblContent_->setNumberOfLines(form == Form::List ? 2 : 0);
    lblContent_->setLineBreakMode(gfx::LineBreakMode::TruncateTail);
    lblContent_->setAttributedText(listCellText(record, form == Form::List ? 8 : 4));

    const bool picture = listCellHasPicture(record);
    // The same function the table's height came from; the card is that less the 10 points above
    // it.
    const double rowHeight = form == Form::List ? listRowHeight(record) : searchRowHeight(record);
    UIViewCustom::setHeight(*mainView_, rowHeight - kListCellCardTop);
    mainImage_->setHidden(!picture);
    const double contentTop =
        picture ? UIViewCustom::bottom(mainImage_.get()) + 20 : UIViewCustom::bottom(btnAuthor_.get()) + 20;
    // The text never runs past the card.
    const double room = UIViewCustom::height(mainView_.get()) - contentTop - 10;
    // With a picture the band ends at 78 + 125 = 203, so the text starts at 223 and a 320-point
    // card leaves it 320 - 223 - 10 = 87 points.
    const gfx::Size fits = lblContent_->sizeThatFits({kListCellTextWidth, room});
    lblContent_->setFrame({{kListCellInset, contentTop}, {kListCellTextWidth, std::min(room, fits.height)}});
    if (picture)
        showPicture(std::string(record.P_FaceUrl.text()));
    else
        cancelCurrentImageLoad(mainImage_);
}

void AnnouncementListCell::showPicture(const std::string& url)
{
    // Through the shared image loader (its own threads, memory and disk
    // cache); the band is cut when the picture is there.
    const double width = UIViewCustom::width(mainImage_.get());
    // The callback gets the view from the loader and the width by value. It doesn't capture the
    // cell, so it never reaches through a cell that is gone.
    loadWebImageIntoView(mainImage_, fd::URL::parse(url), nullptr, 0, nullptr, nullptr, nullptr,
                         [width](ui::UIView& view, const fd::Ref<gfx::Image>& image) {
                             auto& imageView = static_cast<ui::UIImageView&>(view);
                             // A load that brings no image clears the view, leaving the grey band.
                             if (!image) {
                                 imageView.setImage(nullptr);
                                 return;
                             }
                             const gfx::Size pixels{static_cast<double>(image->bitmap().width()),
                                                    static_cast<double>(image->bitmap().height())};
                             imageView.setImage(image->cropped(bandRect(pixels, width, kBandHeight)));
                         });
}

void AnnouncementListCell::actionAuthorClick()
{
    if (authorClick_)
        authorClick_();
}

void AnnouncementListCell::prepareForReuse()
{
    UITableViewCell::prepareForReuse();
    // Without this a recycled row could open the profile of the sender it showed before.
    authorClick_ = nullptr;
    // The load is cancelled before the picture is cleared, so a late result for the old record
    // doesn't fill the row again.
    cancelCurrentImageLoad(mainImage_);
    mainImage_->setImage(nullptr);
}

void AnnouncementListCell::layoutSubviews()
{
    UITableViewCell::layoutSubviews();
    // Keeps 10 points free on both sides, as the card's left edge is at 10: a 320-point row gets a
    // 300-point card. The height is left to fill.
    UIViewCustom::setWidth(*mainView_, UIViewCustom::width(&contentView()) - 20);
}

} // namespace tov
