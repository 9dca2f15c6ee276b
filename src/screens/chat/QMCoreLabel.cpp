// The rich-text label of the chat bubbles.
#include "screens/chat/QMCoreLabel.h"

#include "graphics/Context.h"
#include "graphics/TextLayout.h"
#include "uikit/NamedImages.h"
#include "uikit/UIApplication.h"
#include "uikit/UIEvent.h"
#include "uikit/UILongPressGestureRecognizer.h"
#include "uikit/UIPasteboard.h"
#include "uikit/UIWindow.h"

namespace tov {
namespace {

// The parser lays its text out in a frame this high, origin at the bottom left.
constexpr double kQMCoreLabelFrameHeight = 10000;
// Seconds. Applies to a recognizer the label makes itself; one found already attached keeps its
// own duration.
constexpr double kQMCoreLabelCopyPress = 0.8;

} // namespace

QMCoreLabel::QMCoreLabel() = default;

QMCoreLabel::QMCoreLabel(const ui::Rect& frame) : UILabel(frame) {}

void QMCoreLabel::setText(std::string text)
{
    // Cleared first, so that the next drawRect takes the base label's path.
    attributed_ = false;
    UILabel::setText(std::move(text));
}

void QMCoreLabel::setMatch(const fd::Ref<MatchParser>& parser)
{
    if (parser == match_)
        return;
    // A title-only parser has its string drawn by the base label. With match_ null, touches find
    // no links and the copy button has nothing to copy.
    if (parser && parser->titleOnly()) {
        attributed_ = false;
        match_ = nullptr;
        setAttributedText(parser->attrString());
        return;
    }
    attributed_ = true;
    match_ = parser;
    setNeedsDisplay();
}

void QMCoreLabel::setLinesLimit(bool limit)
{
    linesLimit_ = limit;
    setNeedsDisplay();
}

ui::Rect QMCoreLabel::imageRectInView(const gfx::Rect& r)
{
    // Flips the vertical axis: a rectangle at y 9970 with height 20 lands at 10000 - 9970 - 20 =
    // 10 from the top.
    return ui::Rect{{r.origin.x, kQMCoreLabelFrameHeight - r.origin.y - r.size.height}, r.size};
}

// Link rectangles are compared with the point as they stand, unlike picture rectangles, which need
// imageRectInView. The result points into the parser's own list, so copy what you need from it
// before anything re-parses the parser.
const MatchLink* QMCoreLabel::linkAtPoint(const MatchParser& parser, ui::Point p)
{
    for (const MatchLink& link : parser.links()) {
        for (const gfx::Rect& r : link.rects) {
            if (r.origin.x < p.x && p.x < r.origin.x + r.size.width && r.origin.y < p.y &&
                p.y < r.origin.y + r.size.height)
                return &link;
        }
    }
    return nullptr;
}

void QMCoreLabel::drawRect(const ui::Rect& rect, gfx::Context& context)
{
    if (!attributed_) {
        UILabel::drawRect(rect, context);
        return;
    }
    if (!match_ || !match_->ctFrame())
        return;
    const gfx::TextLayout& frame = *match_->ctFrame();
    const int limit = match_->numberOfLimitLines;
    // A limit of 0 means no limit. With a limit of 3, a text of 5 lines is cut and one of 3 lines
    // is drawn whole.
    const bool limited = linesLimit_ && limit != 0 && limit < match_->numberOfTotalLines();
    context.save();
    context.setFillColor(match_->textColor);
    if (limited) {
        // Only the first lines: clip below the last one shown.
        const auto& lines = frame.lines();
        const double bottom = lines[static_cast<std::size_t>(limit) - 1].bottom();
        context.clipToRect(ui::Rect{{0, 0}, {bounds().size.width, bottom + 1}});
    }
    frame.draw(context, ui::Point{0, 0});
    // This also ends the clip, so the pictures below are not cut by it and need their own line
    // test.
    context.restore();
    for (const MatchImage& image : match_->images()) {
        if (!image.rects)
            continue;
        if (limited && (!image.line || *image.line >= limit))
            continue;
        if (auto picture = ui::NamedImages::named(image.image))
            context.drawImage(*picture, imageRectInView(*image.rects));
    }
}

// Goes through the record in data_, so touchesBegan has to set data_ first and release may drop it
// only afterwards. The callback captures its values by copy and does not touch the label.
void QMCoreLabel::restyle(LinkStyle style, std::uint32_t pressedLocation)
{
    if (!data_ || !match_)
        return;
    gfx::Font font = this->font();
    gfx::Color colour = match_->keyWorkColor;
    data_->updateMatch([font, colour, style, pressedLocation](gfx::AttributedString& text, std::uint32_t location,
                                                              std::uint32_t length) {
        gfx::TextAttributes a;
        a.font = font;
        a.foregroundColor = colour;
        // A link is recognised by where it starts, so just the pressed one gets the outline. The
        // Normal style ignores pressedLocation, which is why release can pass 0.
        if (style == LinkStyle::Pressing && location == pressedLocation)
            a.strokeWidth = 1.0;
        text.addAttributes(a, {location, length});
    });
}

// Covers the superview as well as the label, so that a long press on either does not take over a
// touch that is pressing a link.
void QMCoreLabel::enableRecognizers(bool enabled)
{
    if (auto* parent = superview()) {
        for (const auto& r : parent->gestureRecognizers())
            r->setEnabled(enabled);
    }
    for (const auto& r : gestureRecognizers())
        r->setEnabled(enabled);
}

void QMCoreLabel::touchesBegan(const ui::TouchSet& touches, const ui::UIEvent& event)
{
    const MatchLink* link = nullptr;
    if (attributed_ && match_ && !touches.empty())
        link = linkAtPoint(*match_, touches.front()->locationInView(this));
    // Not on a link: the touch goes on to the base class, and touch_ stays false, so its end does
    // too.
    if (!link) {
        UILabel::touchesBegan(touches, event);
        return;
    }
    // Copied out now, because restyle below changes the parser that owns the link.
    const fd::text::Range range = link->range;
    const std::string type = link->lineType;
    // A strong reference, which keeps the record alive until release has restored the normal
    // style.
    data_ = match_->data.lock();
    restyle(LinkStyle::Pressing, range.location);
    enableRecognizers(false);
    // The record re-parsed the parser in place: read the text from it now.
    linkStr_ = fd::text::substring(match_->attrString().string(), range);
    linkType_ = type;
    setNeedsDisplay();
    touch_ = true;
}

// Ends a link press and reports it by link type. The result tells the touch handlers whether the
// touch was used up here; on false they pass it to the base class. A press with no delegate, or
// with a type not listed below, still counts as used up.
bool QMCoreLabel::release()
{
    if (!touch_)
        return false;
    touch_ = false;
    if (!data_)
        return false;
    restyle(LinkStyle::Normal, 0);
    // Dropped after the restyle, which needs it.
    data_.reset();
    enableRecognizers(true);
    setNeedsDisplay();
    auto* delegate = this->delegate();
    if (!delegate)
        return true;
    if (linkType_ == kMatchParserLinkTypeUrl)
        delegate->coreLabelLinkClick(*this, linkStr_);
    else if (linkType_ == kMatchParserLinkTypePhone)
        delegate->coreLabelPhoneClick(*this, linkStr_);
    else if (linkType_ == kMatchParserLinkTypeMobie)
        delegate->coreLabelMobieClick(*this, linkStr_);
    return true;
}

void QMCoreLabel::touchesEnded(const ui::TouchSet& touches, const ui::UIEvent& event)
{
    if (!release())
        UILabel::touchesEnded(touches, event);
}

void QMCoreLabel::touchesCancelled(const ui::TouchSet& touches, const ui::UIEvent& event)
{
    if (!release())
        UILabel::touchesCancelled(touches, event);
}

void QMCoreLabel::registerCopyAction()
{
    if (copyEnableAlready_)
        return;
    copyEnableAlready_ = true;
    setUserInteractionEnabled(true);
    auto self = std::static_pointer_cast<QMCoreLabel>(ref());
    for (const auto& r : gestureRecognizers()) {
        // An existing long-press recognizer gets the label as one more target, so two of them do
        // not compete for the same press. The first one found is enough.
        if (r->isKindOfClass("UILongPressGestureRecognizer")) {
            r->addTarget(self, &QMCoreLabel::longPressAction);
            return;
        }
    }
    auto press = fd::make<ui::UILongPressGestureRecognizer>();
    press->setMinimumPressDuration(kQMCoreLabelCopyPress);
    press->addTarget(self, &QMCoreLabel::longPressAction);
    addGestureRecognizer(press);
}

void QMCoreLabel::longPressAction(ui::UIGestureRecognizer& recognizer)
{
    if (recognizer.view() == this)
        setBackgroundColor(ui::Color::grey(2.0 / 3));
    // The action runs again as the press changes state; without this test one press would open
    // several sheets.
    if (recognizer.state() != ui::UIGestureRecognizerState::Began)
        return;
    auto* window = ui::UIApplication::sharedApplication().keyWindow();
    if (!window)
        return;
    auto sheet = fd::make<ui::UIActionSheet>("", std::static_pointer_cast<QMCoreLabel>(ref()), "取消", "复制",
                                             std::vector<std::string>{});
    sheet->showInView(*window);
}

void QMCoreLabel::clickedButtonAtIndex(ui::UIActionSheet&, int index)
{
    // Runs for whichever button was chosen, so the grey of the long press goes on cancel too.
    setBackgroundColor(ui::Color::clear());
    // Index 0 is "复制". The parser may have been replaced by a title-only one while the sheet was
    // open, hence the null test.
    if (index != 0 || !match_)
        return;
    ui::UIPasteboard::generalPasteboard().setString(match_->source());
}

} // namespace tov
