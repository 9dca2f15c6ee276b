// The bubble rows of the chat table.
#include "screens/chat/VORTalkTableViewCell.h"

#include "chat/PlayAudio.h"
#include "chat/VORTalkData.h"
#include "chat/VORTalkTransfersCenter.h"
#include "core/time/NSTimeUtil.h"
#include "foundation/URL.h"
#include "storage/QMFileCache.h"
#include "ui/UIImageViewWebCache.h"
#include "uikit/NamedImages.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIApplication.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UITableView.h"
#include "uikit/UITapGestureRecognizer.h"
#include "uikit/UIWindow.h"

#include <algorithm>
#include <cstdlib>

namespace tov {
namespace {

using M = VORTalkCellMetrics;

// Builds, fills and sizes rows that show one chat message each. tableViewCellFor reuses or makes a
// cell whose identifier encodes type, side and date strip, so the layout fixed in the constructor
// still fits on reuse; loadContent then fills it, and heightForData gives the table a matching row
// height without needing a cell. The base handles the head picture, sending state and resend,
// while the subclasses size backView_ and layoutSubviews pushes an own bubble against its right
// edge. State lives in the shared VORTalkData: taps change it and reload the table, and
// loadContent redraws from it.
const ui::Color kVORTalkOwnBubble = ui::Color::rgb(0.72, 0.9, 0.56);
const ui::Color kVORTalkFriendBubble = ui::Color::white();

// strtod reads the leading number and the cast drops the fraction, so "1700000000.5" gives
// 1700000000; empty or non-numeric text gives 0 instead of throwing.
std::int64_t vorTalkSeconds(const std::string& time)
{
    return static_cast<std::int64_t>(std::strtod(time.c_str(), nullptr));
}

} // namespace

// ---- base ---------------------------------------------------------------------------------------------

VORTalkTableViewCell::VORTalkTableViewCell(const std::string& identifier, VORTalkCellSide side, bool showTime)
    : UITableViewCell(ui::UITableViewCellStyle::Default, identifier), side_(side), showTime_(showTime)
{
    setSelectionStyle(ui::UITableViewCellSelectionStyle::None);
    setBackgroundColor(ui::Color::clear());
    auto& content = contentView();
    const double top = bubbleTop();
    // The label exists only in cells built with the date strip. In the others time_ stays null,
    // and time() hands that null out.
    if (showTime) {
        time_ = fd::make<ui::UILabel>(ui::Rect{{0, 3}, {M::kRowWidth, 20}});
        time_->setFont(gfx::Font::systemFont(12));
        time_->setTextColor(ui::Color::grey(0.5));
        time_->setTextAlignment(gfx::TextAlignment::Center);
        time_->setBackgroundColor(ui::Color::clear());
        content.addSubview(time_);
    }
    // An own head starts at 270 + 5 = 275 and ends at 315, which leaves the same 5 points to the
    // row's edge as a friend's head has on the left.
    const double headX = side == VORTalkCellSide::Right ? M::kOwnBubbleRight + 5 : 5;
    mlogo_ = fd::make<ui::UIImageView>(ui::Rect{{headX, top}, {M::kHeadSize, M::kHeadSize}});
    mlogo_->setBackgroundColor(ui::Color::grey(0.85));
    mlogo_->setClipsToBounds(true);
    mlogo_->layer().setCornerRadius(4);
    content.addSubview(mlogo_);
    // Both sides start at the friend's x with a provisional size. The subclasses set the real
    // size, and layoutSubviews moves an own bubble to the right.
    backView_ = fd::make<ui::UIView>(ui::Rect{{M::kFriendBubbleX, top}, {60, 40}});
    backView_->setBackgroundColor(side == VORTalkCellSide::Right ? kVORTalkOwnBubble : kVORTalkFriendBubble);
    backView_->layer().setCornerRadius(8);
    backView_->layer().setBorderWidth(0.5);
    backView_->layer().setBorderColor(ui::Color::grey(0.78));
    content.addSubview(backView_);
    indicator_ = fd::make<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::Gray);
    indicator_->setFrame(ui::Rect{{0, 0}, {20, 20}});
    content.addSubview(indicator_);
    btnFailed_ = fd::make<ui::UIButton>(ui::Rect{{0, 0}, {20, 20}});
    btnFailed_->setImage(ui::NamedImages::named("chat_send_failed"), ui::UIControlState::Normal);
    btnFailed_->setAccessibilityLabel("发送失败");
    btnFailed_->setHidden(true);
    // Capturing a Ref to the cell here would make a cycle: the cell holds the button, and the
    // button holds this action.
    btnFailed_->addAction(
        [this](ui::UIControl&, const ui::UIEvent*) { uploadFailedAction(); }, ui::UIControlEvents::TouchUpInside);
    content.addSubview(btnFailed_);
    receiptsView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {30, 18}});
    receiptsView_->setBackgroundColor(ui::Color::clear());
    receiptsView_->setHidden(true);
    receipts_ = fd::make<ui::UILabel>(ui::Rect{{0, 0}, {30, 18}});
    receipts_->setText("已送达");
    receipts_->setFont(gfx::Font::systemFont(9));
    receipts_->setTextColor(ui::Color::grey(0.5));
    receipts_->setTextAlignment(gfx::TextAlignment::Center);
    receipts_->setBackgroundColor(ui::Color::clear());
    receiptsView_->addSubview(receipts_);
    content.addSubview(receiptsView_);
}

// Gives 30 with the date strip and 5 without. It can be called from the constructors because
// showTime_ is set in the initializer list, before any constructor body runs.
double VORTalkTableViewCell::bubbleTop() const
{
    return (showTime_ ? M::kTimeHeight : 0) + M::kBubbleTop;
}

// The empty result is how an unsupported type is recognised: tableViewCellFor returns null for it.
// The name is also the first part of the reuse identifier.
std::string VORTalkTableViewCell::formName(const VORTalkData& talk)
{
    const char* side = talk.fromSelf ? "Right" : "Left";
    switch (talk.type) {
    case VORTalkTypeText:
        return std::string("VORTalkText") + side + "TableViewCell";
    case VORTalkTypeImage:
        return std::string("VORTalkImage") + side + "TableViewCell";
    case VORTalkTypeVoice:
        return std::string("VORTalkSound") + side + "TableViewCell";
    default:
        return {};
    }
}

fd::Ref<VORTalkTableViewCell> VORTalkTableViewCell::tableViewCellFor(
    const fd::Ref<VORTalkData>& talk, ui::UITableView& tableView, const fd::Weak<VORTalkTableViewCellDelegate>& controller)
{
    const std::string form = formName(*talk);
    if (form.empty())
        return nullptr;
    // The suffix keeps rows with and without the date apart, for instance
    // "VORTalkTextRightTableViewCell+1" and "+0". The constructor fixes the label and the bubble's
    // top for good, so sharing one identifier would put dated messages into cells that have no
    // date label.
    const std::string identifier = form + "+" + std::to_string(talk->showTime ? 1 : 0);
    auto cell = std::dynamic_pointer_cast<VORTalkTableViewCell>(tableView.dequeueReusableCellWithIdentifier(identifier));
    if (!cell) {
        const auto side = talk->fromSelf ? VORTalkCellSide::Right : VORTalkCellSide::Left;
        switch (talk->type) {
        case VORTalkTypeText:
            cell = fd::make<VORTalkTextTableViewCell>(identifier, side, talk->showTime);
            break;
        case VORTalkTypeImage:
            cell = fd::make<VORTalkImageTableViewCell>(identifier, side, talk->showTime);
            break;
        // Only voice arrives here, since formName has already turned unknown types away. A type
        // added there needs its own case here too, or it would get a voice cell.
        default:
            cell = fd::make<VORTalkSoundTableViewCell>(identifier, side, talk->showTime);
            break;
        }
    }
    // Set on reused cells as well as new ones. setDelegate is virtual, so a text cell passes the
    // delegate on to its label too.
    cell->setDelegate(controller);
    cell->setTableView(&tableView);
    return cell;
}

// The sums have to match the frames the cells use. A text 40 high with a date gives 25 + 40 + 30 =
// 95: the bubble starts at 30, is 40 + 20 high and ends at 90, leaving 5 below. A picture row
// takes 5 + 100 + 20 + 5 = 130, room for the tallest fitted picture, and a voice row 5 + 40 + 5 =
// 50. Unknown types get no height.
double VORTalkTableViewCell::heightForData(const VORTalkData& talk)
{
    const double time = talk.showTime ? M::kTimeHeight : 0;
    switch (talk.type) {
    case VORTalkTypeText:
        // The floor of 20 is repeated in the text cell's loadContent; changing only one of them
        // makes bubble and row disagree.
        return time + std::max(talk.height(), 20.0) + 30;
    case VORTalkTypeImage:
        return time + 130;
    case VORTalkTypeVoice:
        return time + 50;
    default:
        return 0;
    }
}

// The casts are unchecked and rely on setTableView being the only place that fills tableView_.
// Once the table is gone the lock yields null, which passes through both casts as null.
ui::UITableView* VORTalkTableViewCell::tableView() const
{
    return static_cast<ui::UITableView*>(std::static_pointer_cast<ui::UIView>(tableView_.lock()).get());
}

void VORTalkTableViewCell::setTableView(ui::UITableView* table)
{
    // Held weakly because the table holds its cells; a strong reference back would keep both
    // alive.
    tableView_ = table ? fd::Weak<fd::Object>(table->ref()) : fd::Weak<fd::Object>();
}

void VORTalkTableViewCell::reloadTable()
{
    if (auto* table = tableView())
        table->reloadData();
}

// Takes one of three ways: a file-cache hit, an address that may not be fetched, or a web load. In
// the first two, done runs before this method returns; in the last, when the loader reports. The
// image passed to done can be null, so callers have to cope with that.
void VORTalkTableViewCell::loadPicture(const fd::Ref<ui::UIImageView>& view, const std::string& url,
                                       std::function<void(const fd::Ref<gfx::Image>&)> done)
{
    // An own picture still uploading is known by its file-cache key.
    if (!url.empty() && QMFileCache::shareCache()->fileCached(url)) {
        auto image = QMFileCache::shareCache()->getImageFromCache(url);
        view->setImage(image);
        if (done)
            done(image);
        return;
    }
    // A rejected address is not passed to the loader, which gets no URL instead. done still hears
    // null, which lets a picture bubble shrink to its empty size.
    if (!PlayAudio::isFetchableURL(url)) {
        setImageWithURL(view, std::nullopt);
        if (done)
            done(nullptr);
        return;
    }
    // The loader's error is dropped here, so done learns of the outcome only through the image.
    setImageWithURL(view, fd::URL::parse(url),
                    [done](const fd::Ref<gfx::Image>& image, const std::optional<fd::Error>&, WebImageCacheType) {
                        if (done)
                            done(image);
                    });
}

void VORTalkTableViewCell::loadContent(const fd::Ref<VORTalkData>& talk)
{
    // Kept for the later actions: resend, delete and a voice tap all work on talk_, and the
    // picture cell compares it when a load ends.
    talk_ = talk;
    // Each branch sets all three marks, because a reused cell still carries those of its previous
    // message.
    if (talk->fromSelf) {
        switch (talk->status) {
        case VORTalkStatusSending:
            indicator_->startAnimating();
            btnFailed_->setHidden(true);
            receiptsView_->setHidden(true);
            break;
        case VORTalkStatusFailed:
            indicator_->stopAnimating();
            btnFailed_->setHidden(false);
            receiptsView_->setHidden(true);
            break;
        // Covers every status besides sending and failed. The delivered mark then depends on
        // receipts alone and shows only for the value 1.
        default:
            indicator_->stopAnimating();
            btnFailed_->setHidden(true);
            receiptsView_->setHidden(talk->receipts != 1);
            break;
        }
    } else {
        indicator_->stopAnimating();
        btnFailed_->setHidden(true);
        receiptsView_->setHidden(true);
    }
    if (talk->showTime && time_)
        time_->setText(NSTimeUtil::getMDStr(vorTalkSeconds(talk->time)));
    loadPicture(mlogo_, talk->friendHeadUrl, nullptr);
    // The marks take their place from the bubble's frame in layoutSubviews, so new content has to
    // ask for another pass.
    setNeedsLayout();
}

void VORTalkTableViewCell::layoutSubviews()
{
    UITableViewCell::layoutSubviews();
    // A friend's bubble keeps its fixed left edge and shows none of the marks, so there is nothing
    // to move.
    if (side_ != VORTalkCellSide::Right)
        return;
    // Only x changes; the width comes from the subclass. A bubble 100 wide gets x = 270 - 100 =
    // 170, the spinner and the failure button share 140 to 160, and the delivered mark spans 130
    // to 160. The result depends on the width alone, so repeated passes do not make it drift.
    ui::Rect bubble = backView_->frame();
    bubble.origin.x = M::kOwnBubbleRight - bubble.size.width;
    backView_->setFrame(bubble);
    const double mid = bubble.midY();
    indicator_->setFrame(ui::Rect{{bubble.origin.x - 30, mid - 10}, {20, 20}});
    btnFailed_->setFrame(ui::Rect{{bubble.origin.x - 30, mid - 10}, {20, 20}});
    receiptsView_->setFrame(ui::Rect{{bubble.origin.x - 40, mid - 9}, {30, 18}});
}

// Asks before doing anything: the sheet reports the choice to clickedButtonAtIndex. Without a key
// window there is nowhere to show it, and the message stays failed.
void VORTalkTableViewCell::uploadFailedAction()
{
    auto* window = ui::UIApplication::sharedApplication().keyWindow();
    if (!window)
        return;
    auto self = std::static_pointer_cast<VORTalkTableViewCell>(ref());
    // The order of the titles matters, as clickedButtonAtIndex takes 0 as resend and 1 as delete.
    auto sheet = fd::make<ui::UIActionSheet>("", self, "取消", std::nullopt, std::vector<std::string>{"重发", "删除"});
    sheet->setTag(kFailedSheetTag);
    sheet->showInView(*window);
}

void VORTalkTableViewCell::clickedButtonAtIndex(ui::UIActionSheet& sheet, int index)
{
    if (sheet.tag() != kFailedSheetTag || index == sheet.cancelButtonIndex())
        return;
    if (index == 0)
        upLoad();
    else if (index == 1)
        deleteMessage();
}

void VORTalkTableViewCell::upLoad()
{
    if (!talk_)
        return;
    // Set before saving and reloading, so that both the stored row and the redrawn bubble show the
    // message as sending.
    talk_->status = VORTalkStatusSending;
    // The row exists already: update it rather than insert the key again.
    talk_->formatSaveToDb(nullptr);
    reloadTable();
    // The callback gets the table and not the cell, which may show another message by the time the
    // send ends. Its result flag is ignored, since the reload makes loadContent read the status
    // again.
    fd::Weak<fd::Object> table = tableView_;
    VORTalkTransfersCenter::shareCenter()->sendMessage(talk_, [table](bool) {
        if (auto view = std::static_pointer_cast<ui::UIView>(table.lock()))
            static_cast<ui::UITableView&>(*view).reloadData();
    });
}

// Only passes the request on. The row stays until the delegate acts, and the delegate's default
// body does nothing.
void VORTalkTableViewCell::deleteMessage()
{
    if (auto* delegate = this->delegate(); delegate && talk_)
        delegate->talkTableCellDeleteAction(*this, talk_);
}

// ---- text -----------------------------------------------------------------------------------------------

VORTalkTextTableViewCell::VORTalkTextTableViewCell(const std::string& identifier, VORTalkCellSide side, bool showTime)
    : VORTalkTableViewCell(identifier, side, showTime)
{
    content_ = fd::make<QMCoreLabel>(ui::Rect{{15, 10}, {30, 20}});
    content_->setUserInteractionEnabled(true);
    content_->setFont(gfx::Font::systemFont(15));
    content_->setBackgroundColor(ui::Color::clear());
    content_->setNumberOfLines(0);
    backView_->addSubview(content_);
}

void VORTalkTextTableViewCell::setDelegate(fd::Weak<VORTalkTableViewCellDelegate> delegate)
{
    // The label must get its copy first: the next line moves the pointer away, and swapping the
    // two would leave the label without a delegate.
    content_->setDelegate(delegate);
    VORTalkTableViewCell::setDelegate(std::move(delegate));
}

// Adds 15 points of padding on each side and never goes below 60: a text 12 wide gives 60, 30 also
// gives 60, and 100 gives 130.
double VORTalkTextTableViewCell::bubbleWidth(double miniWidth)
{
    return miniWidth < 30 ? 60 : miniWidth + 30;
}

void VORTalkTextTableViewCell::loadContent(const fd::Ref<VORTalkData>& talk)
{
    VORTalkTableViewCell::loadContent(talk);
    talk->getMatch(
        [this, talk](const fd::Ref<MatchParser>& parser, const fd::Value&) {
            if (!parser)
                return;
            content_->setMatch(parser);
            const double width = bubbleWidth(parser->miniWidth());
            // Uses the same floor as heightForData: a text 12 high counts as 20, so the bubble is
            // 40 high in a row of 50.
            const double height = std::max(talk->height(), 20.0);
            ui::Rect bubble = backView_->frame();
            bubble.size = {width, height + 20};
            if (side() == VORTalkCellSide::Right)
                bubble.origin.x = M::kOwnBubbleRight - width;
            backView_->setFrame(bubble);
            content_->setFrame(ui::Rect{{15, 10}, {width - 30, height}});
            setNeedsLayout();
        },
        fd::Value());
}

// ---- picture ----------------------------------------------------------------------------------------------

VORTalkImageTableViewCell::VORTalkImageTableViewCell(const std::string& identifier, VORTalkCellSide side, bool showTime)
    : VORTalkTableViewCell(identifier, side, showTime)
{
    // Has no size until showImage runs, so the bubble starts as bare padding, 30 by 20.
    image_ = fd::make<ui::UIImageView>(ui::Rect{{15, 10}, {0, 0}});
    image_->setContentMode(ui::UIViewContentMode::ScaleAspectFill);
    image_->setClipsToBounds(true);
    image_->setUserInteractionEnabled(true);
    image_->setAccessibilityLabel("图片");
    backView_->setFrame(ui::Rect{{M::kFriendBubbleX, bubbleTop()}, {30, 20}});
    backView_->addSubview(image_);
    auto tap = fd::make<ui::UITapGestureRecognizer>();
    tap->addAction([this](ui::UIGestureRecognizer& r) {
        if (r.state() != ui::UIGestureRecognizerState::Recognized)
            return;
        if (auto* delegate = this->delegate())
            delegate->talkTableViewCellLookImage(*this, *image_);
    });
    image_->addGestureRecognizer(tap);
}

// Limits the width first and then the height of that result, keeping the proportions. 600 by 800
// becomes 150 by 200 and then 75 by 100; 80 by 60 stays as it is, since nothing is enlarged. Both
// divisions sit behind a greater-than test, so a size of zero passes through without dividing by
// it.
ui::Size VORTalkImageTableViewCell::fittedSize(ui::Size image)
{
    double w = image.width;
    double h = image.height;
    if (w > 150) {
        h = h * 150 / w;
        w = 150;
    }
    if (h > 100) {
        w = w * 100 / h;
        h = 100;
    }
    return {w, h};
}

void VORTalkImageTableViewCell::showImage(const fd::Ref<gfx::Image>& image)
{
    // Without an image the size is zero and the bubble shrinks to its padding, 30 by 20.
    const ui::Size size = fittedSize(image ? image->size() : ui::Size{0, 0});
    ui::Rect bubble = backView_->frame();
    bubble.size = {size.width + 30, size.height + 20};
    if (side() == VORTalkCellSide::Right)
        bubble.origin.x = M::kOwnBubbleRight - bubble.size.width;
    auto self = std::static_pointer_cast<VORTalkImageTableViewCell>(ref());
    // The blocks hold the cell strongly, so it outlives the animation even if the table lets it
    // go. The final layout pass brings the marks to the bubble's new place.
    ui::UIView::animateWithDuration(
        0.2,
        [self, bubble, size] {
            self->backView_->setFrame(bubble);
            self->image_->setFrame(ui::Rect{{15, 10}, size});
        },
        [self](bool) { self->setNeedsLayout(); });
}

void VORTalkImageTableViewCell::loadContent(const fd::Ref<VORTalkData>& talk)
{
    // Has to come first, because it sets talk_. For a cached file the callback below runs before
    // loadPicture returns; with the old talk_ still in place it would take the cell for a reused
    // one and drop the picture.
    VORTalkTableViewCell::loadContent(talk);
    // Weak, so that a slow download does not keep a discarded cell alive.
    fd::Weak<VORTalkImageTableViewCell> weak = std::static_pointer_cast<VORTalkImageTableViewCell>(ref());
    loadPicture(image_, talk->content(), [weak, talk](const fd::Ref<gfx::Image>& image) {
        auto self = weak.lock();
        // A reused cell may show another message by now.
        if (self && self->talk() == talk)
            self->showImage(image);
    });
}

// ---- voice ----------------------------------------------------------------------------------------------

VORTalkSoundTableViewCell::VORTalkSoundTableViewCell(const std::string& identifier, VORTalkCellSide side, bool showTime)
    : VORTalkTableViewCell(identifier, side, showTime)
{
    backView_->setFrame(ui::Rect{{M::kFriendBubbleX, bubbleTop()}, {100, 40}});
    backView_->setAccessibilityLabel("语音");
    // The side follows the head picture's place, as the forms lay it out.
    const bool right = mlogo_->frame().origin.x >= 100;
    // The head stands at x 275 in an own row and at 5 in a friend's, so the test against 100 tells
    // them apart. An own bubble has its icon at 70 to 90 and the time at 10 to 60; a friend's has
    // the icon at 10 to 30 and the time at 40 to 90.
    const double iconX = right ? 70 : 10;
    voice_ = fd::make<ui::UIImageView>(ui::Rect{{iconX, 10}, {20, 20}});
    voice_->setImage(ui::NamedImages::named(right ? "VoicePlayingRight003" : "VoicePlayingLeft003"));
    // Lies exactly over the still icon. loadContent shows one of the two and hides the other.
    voiceAnimation_ = fd::make<ui::UIImageView>(ui::Rect{{iconX, 10}, {20, 20}});
    const char* stem = right ? "VoicePlayingRight00" : "VoicePlayingLeft00";
    std::vector<fd::Ref<gfx::Image>> frames;
    for (int i = 1; i <= 3; ++i)
        frames.push_back(ui::NamedImages::named(stem + std::to_string(i)));
    voiceAnimation_->setAnimationImages(std::move(frames));
    voiceAnimation_->setAnimationDuration(1.0);
    voiceAnimation_->setHidden(true);
    playTime_ = fd::make<ui::UILabel>(ui::Rect{{right ? 10.0 : 40.0, 10}, {50, 20}});
    playTime_->setFont(gfx::Font::systemFont(13));
    playTime_->setTextColor(ui::Color::grey(0.4));
    playTime_->setTextAlignment(right ? gfx::TextAlignment::Left : gfx::TextAlignment::Right);
    playTime_->setBackgroundColor(ui::Color::clear());
    backView_->addSubview(voice_);
    backView_->addSubview(voiceAnimation_);
    backView_->addSubview(playTime_);
    auto tap = fd::make<ui::UITapGestureRecognizer>();
    tap->addAction([this](ui::UIGestureRecognizer& r) {
        if (r.state() == ui::UIGestureRecognizerState::Recognized)
            tapAction();
    });
    backView_->addGestureRecognizer(tap);
}

void VORTalkSoundTableViewCell::loadContent(const fd::Ref<VORTalkData>& talk)
{
    VORTalkTableViewCell::loadContent(talk);
    // Both branches set all the views, as a reused cell may still be animating for another
    // message.
    if (talk->soundStatu == 1) {
        voiceAnimation_->setHidden(false);
        voiceAnimation_->startAnimating();
        voice_->setHidden(true);
    } else {
        voiceAnimation_->stopAnimating();
        voiceAnimation_->setHidden(true);
        voice_->setHidden(false);
    }
    playTime_->setText(std::to_string(talk->soundTime) + "S");
}

// Works as a switch on soundStatu: 1 stops the voice, 0 asks the delegate to start it, and other
// values ignore the tap.
void VORTalkSoundTableViewCell::tapAction()
{
    auto talk = this->talk();
    if (!talk)
        return;
    if (talk->soundStatu == 1) {
        // Cleared before the delegate is told, so a redraw it triggers already shows the still
        // icon.
        talk->soundStatu = 0;
        if (auto* delegate = this->delegate()) {
            delegate->talkTableCellStopPalySoundAction(*this, talk);
            voiceAnimation_->stopAnimating();
        }
        reloadTable();
        return;
    }
    if (talk->soundStatu != 0)
        return;
    auto* delegate = this->delegate();
    if (!delegate)
        return;
    fd::Weak<fd::Object> table = tableView() ? fd::Weak<fd::Object>(tableView()->ref()) : fd::Weak<fd::Object>();
    // The message counts as playing only when the delegate reports true, so a voice that does not
    // start leaves the icon still. The callback keeps the message and a weak table but not the
    // cell, which may have been reused by then.
    delegate->talkTableCellPalySoundAction(*this, talk, [talk, table](bool ready) {
        if (!ready)
            return;
        talk->soundStatu = 1;
        if (auto view = std::static_pointer_cast<ui::UIView>(table.lock()))
            static_cast<ui::UITableView&>(*view).reloadData();
    });
}

} // namespace tov
