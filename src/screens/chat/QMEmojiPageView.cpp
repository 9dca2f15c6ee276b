// The emoticon keyboard.
#include "screens/chat/QMEmojiPageView.h"

#include "foundation/Text.h"
#include "uikit/NamedImages.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIPageControl.h"

#include <cmath>
#include <cstdio>

namespace tov {
namespace {

// Lays a map of emoticons out as pages of buttons and turns taps into delegate calls. Construction
// builds the whole view tree, but leaves the icon buttons blank until drawIconPictures runs. A
// button's tag carries its index, which keyForIndex turns into a map key and iconClick into the
// code handed on. The view holds no text: the delegate gets the deletion rule as a function, and
// the owner switches the send button through canSend and cannotSend.
constexpr double kQMEmojiPageWidth = 320;
constexpr double kQMEmojiHeight = 216;

// Byte length of the text without its last code point.
std::size_t qmEmojiWithoutLast(const std::string& text)
{
    std::size_t end = text.size();
    while (end > 0) {
        --end;
        // UTF-8 continuation bytes have the form 10xxxxxx, so the walk stops at the lead byte. For
        // "a" followed by a three-byte character, end goes 3, 2, 1 and the result is 1. Empty text
        // gives 0.
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80)
            break;
    }
    return end;
}

std::size_t qmEmojiCodePoints(const std::string& text)
{
    std::size_t n = 0;
    // Counts the bytes that start a code point, so a three-byte character adds 1.
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

} // namespace

QMEmojiPageView::QMEmojiPageView(const ui::Rect& frame) : UIView(frame)
{
    // Without a map dic_ stays empty, and the keyboard has no icons and no pages.
    if (const FaceMap* map = MatchParser::getFaceMap())
        dic_ = *map;
    initView();
}

QMEmojiPageView::QMEmojiPageView(const ui::Rect& frame, FaceMap map) : UIView(frame), dic_(std::move(map))
{
    initView();
}

std::string QMEmojiPageView::deleteRule(const std::string& text)
{
    if (qmEmojiCodePoints(text) < 2)
        return {};
    if (!text.empty() && text.back() == ']') {
        const std::size_t open = text.rfind('[');
        if (open != std::string::npos) {
            // For "hi[smile]" open is 2 and the length 9 - 2 - 2 = 5, which gives "smile" and
            // leaves "hi". The text ends in ']', so open is at most size - 2 and the length cannot
            // go below zero.
            const std::string_view between(text.data() + open + 1, text.size() - open - 2);
            // A ']' in between means the last bracket does not close this code: "[a]b]" loses just
            // its final character.
            if (between.find(']') == std::string_view::npos)
                return text.substr(0, open);
        }
    }
    return text.substr(0, qmEmojiWithoutLast(text));
}

std::string QMEmojiPageView::keyForIndex(int index)
{
    char key[16];
    std::snprintf(key, sizeof key, index <= 9 ? "f00%d" : "f0%d", index);
    return key;
}

ui::Rect QMEmojiPageView::getFrameForIndex(int i)
{
    // Index 27 is cell 7 of page 1, that is column 0 of row 1: x = 5 + 0 + 320 = 325, y = 10 + 48
    // = 58. The integer divisions are intended.
    const int cell = i % kIconsPerPage;
    return ui::Rect{{5 + 44.0 * (cell % 7) + kQMEmojiPageWidth * (i / kIconsPerPage), 10 + 48.0 * (cell / 7)}, {44, 44}};
}

int QMEmojiPageView::pageCount() const
{
    // Rounds up: 40 icons make 2 pages, 41 make 3 and none make 0.
    return static_cast<int>((dic_.size() + kIconsPerPage - 1) / kIconsPerPage);
}

// The order matters: drawIcons needs the scroll view and the page control, cannotSend needs the
// send button, and the strip is added last so that it lies above the pages.
void QMEmojiPageView::initView()
{
    auto back = fd::make<ui::UIImageView>(ui::Rect{{0, 0}, {kQMEmojiPageWidth, kQMEmojiHeight}});
    back->setImage(ui::NamedImages::named("facesBack"));
    addSubview(back);
    scrollView_ = fd::make<ui::UIScrollView>(ui::Rect{{0, 0}, {kQMEmojiPageWidth, kQMEmojiHeight}});
    scrollView_->setPagingEnabled(true);
    scrollView_->setShowsHorizontalScrollIndicator(false);
    scrollView_->setBackgroundColor(std::nullopt);
    addSubview(scrollView_);
    pageControl_ = fd::make<ui::UIPageControl>();
    pageControl_->addAction([this](ui::UIControl&, const ui::UIEvent*) { pageChange(); },
                            ui::UIControlEvents::ValueChanged);
    addSubview(pageControl_);
    drawIcons();

    auto strip = fd::make<ui::UIImageView>(ui::Rect{{0, 180}, {kQMEmojiPageWidth, 37}});
    strip->setImage(ui::NamedImages::named("InputBarBackground_ios7@2x.png"));
    // An image view ignores touches by default, and the send button inside it would get none.
    strip->setUserInteractionEnabled(true);
    addSubview(strip);
    sendButton_ = fd::make<ui::UIButton>(ui::Rect{{250, 0}, {70, 37}});
    sendButton_->addAction([this](ui::UIControl&, const ui::UIEvent*) { sendButtonClick(); },
                           ui::UIControlEvents::TouchUpInside);
    auto title = fd::make<ui::UILabel>(ui::Rect{{10, 0}, {60, 34}});
    title->setFont(gfx::Font::systemFont(15));
    title->setTextAlignment(gfx::TextAlignment::Center);
    title->setTextColor(ui::Color::grey(1.0 / 3));
    title->setBackgroundColor(ui::Color::clear());
    title->setText("发送");
    sendButton_->addSubview(title);
    strip->addSubview(sendButton_);
    cannotSend();
}

void QMEmojiPageView::drawIcons()
{
    // Walks a copy, because removing a subview changes the list being read.
    for (const auto& sub : std::vector<fd::Ref<ui::UIView>>(scrollView_->subviews()))
        sub->removeFromSuperview();
    const int count = static_cast<int>(dic_.size());
    for (int i = 0; i < count; ++i) {
        auto icon = fd::make<ui::UIButton>(getFrameForIndex(i));
        icon->setTag(kIconTagBase + i);
        icon->addAction([this](ui::UIControl& sender, const ui::UIEvent*) { iconClick(sender.tag()); },
                        ui::UIControlEvents::TouchUpInside);
        scrollView_->addSubview(icon);
    }
    const int pages = pageCount();
    for (int p = 0; p < pages; ++p) {
        // The place a cell 20 would have: column 6 gives x = 5 + 264 = 269, row 2 gives y = 10 +
        // 96 = 106. Pages hold 20 icons, so it is free.
        auto del = fd::make<ui::UIButton>(ui::Rect{{269 + kQMEmojiPageWidth * p, 106}, {44, 44}});
        del->setImage(ui::NamedImages::named("backFace"), ui::UIControlState::Normal);
        del->setImage(ui::NamedImages::named("backFaceSelect"), ui::UIControlState::Highlighted);
        del->setAccessibilityLabel("删除");
        del->addAction([this](ui::UIControl&, const ui::UIEvent*) { deleteClick(); },
                       ui::UIControlEvents::TouchUpInside);
        scrollView_->addSubview(del);
    }
    scrollView_->setContentSize({kQMEmojiPageWidth * pages, kQMEmojiHeight});
    pageControl_->setCurrentPage(1);
    pageControl_->setNumberOfPages(pages);
    // The buttons are new and blank, so the next drawIconPictures has to fill them.
    picturesDrawn_ = false;
}

void QMEmojiPageView::drawIconPictures()
{
    if (picturesDrawn_)
        return;
    picturesDrawn_ = true;
    const int count = static_cast<int>(dic_.size());
    for (int i = 0; i < count; ++i) {
        if (auto* icon = dynamic_cast<ui::UIButton*>(scrollView_->viewWithTag(kIconTagBase + i)))
            icon->setImage(ui::NamedImages::named(keyForIndex(i) + ".png"), ui::UIControlState::Normal);
    }
}

void QMEmojiPageView::layoutSubviews()
{
    scrollView_->setFrame(bounds());
    // At a height of 216 this puts the control at 156 to 176, just above the strip at 180.
    pageControl_->setFrame(ui::Rect{{0, bounds().size.height - 60}, {kQMEmojiPageWidth, 20}});
}

void QMEmojiPageView::iconClick(int tag)
{
    // Undoes the tag set in drawIcons. An index whose key is not in the map reports nothing.
    const std::string key = keyForIndex(tag - kIconTagBase);
    for (const auto& [k, code] : dic_) {
        if (k != key)
            continue;
        if (auto* d = delegate())
            d->emojiPageViewIconClick(*this, code);
        return;
    }
}

void QMEmojiPageView::deleteClick()
{
    // Hands over the rule, not a result, as the text to shorten is the delegate's.
    if (auto* d = delegate())
        d->emojiPageViewDeleteClick(*this, &QMEmojiPageView::deleteRule);
}

void QMEmojiPageView::sendButtonClick()
{
    if (auto* d = delegate())
        d->emojiPageViewSendClick(*this);
}

void QMEmojiPageView::pageChange()
{
    scrollView_->setContentOffset({kQMEmojiPageWidth * pageControl_->currentPage(), 0}, true);
}

void QMEmojiPageView::scrollViewDidEndDecelerating(ui::UIScrollView& scrollView)
{
    // The cast cuts the fraction off: an offset of 640 is page 2, 639 still page 1.
    pageControl_->setCurrentPage(static_cast<int>(scrollView.contentOffset().x / kQMEmojiPageWidth));
}

void QMEmojiPageView::canSend()
{
    sendButton_->setEnabled(true);
    sendButton_->setImage(ui::NamedImages::named("EmoticonSendButton_ios_sel@2x.png"), ui::UIControlState::Normal);
}

void QMEmojiPageView::cannotSend()
{
    sendButton_->setEnabled(false);
    sendButton_->setImage(ui::NamedImages::named("EmoticonSendButton_ios7@2x.png"), ui::UIControlState::Normal);
    // Set for Disabled as well, so the button shows this picture while it is off.
    sendButton_->setImage(ui::NamedImages::named("EmoticonSendButton_ios7@2x.png"), ui::UIControlState::Disabled);
}

void QMEmojiPageView::showInView(ui::UIView& view, const ui::Rect& frame)
{
    drawIconPictures();
    // hide leaves the view shifted down; the shift has to go before a frame is set.
    setTransform(ui::AffineTransform::identity());
    view.addSubview(ref());
    // Starts with no height at the bottom edge, from where the animation grows it to the frame.
    setFrame(ui::Rect{{0, view.bounds().size.height}, {kQMEmojiPageWidth, 0}});
    auto self = ref();
    ui::UIView::animateWithDuration(0.25, [self, frame] { self->setFrame(frame); });
}

void QMEmojiPageView::showInView(ui::UIView& view)
{
    showInView(view, frame());
}

void QMEmojiPageView::hide()
{
    // Keeps the view alive until the completion has taken it out of its superview.
    auto self = ref();
    ui::UIView::animateWithDuration(
        0.25, [self] { self->setTransform(ui::AffineTransform::translation(0, kQMEmojiHeight)); },
        [self](bool) { self->removeFromSuperview(); });
}

} // namespace tov
