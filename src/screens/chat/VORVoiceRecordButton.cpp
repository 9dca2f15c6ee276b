// The press-to-talk button.
#include "screens/chat/VORVoiceRecordButton.h"

#include "dispatch/Queue.h"
#include "dispatch/Timer.h"
#include "uikit/NamedImages.h"
#include "ui/ProgressHUD.h"
#include "uikit/UIApplication.h"
#include "uikit/UIEvent.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIWindow.h"

#include <cstdio>

namespace tov {

// Turns a press into one recording report for the delegate. A touch starts a one-second timer that
// counts into second_, and moving the finger out of or back into the button's zone sets or clears
// cancel_. Lifting the finger, a touch cancelled by the system and reaching kLongest all end in
// release(), which stops the timer and picks the report from cancel_ and second_. isRecord_ marks
// a press under way and lets each press end only once.
VORVoiceRecordButton::VORVoiceRecordButton(const ui::Rect& frame) : UIView(frame)
{
    initView();
}

fd::Ref<VORVoiceRecordButton> VORVoiceRecordButton::newButton()
{
    return fd::make<VORVoiceRecordButton>(ui::Rect{{0, 0}, {196, 28}});
}

VORVoiceRecordButton::~VORVoiceRecordButton()
{
    stopTimer();
}

void VORVoiceRecordButton::initView()
{
    setBackgroundColor(ui::Color::clear());
    backView_ = fd::make<ui::UIImageView>(bounds());
    backView_->setAutoresizingMask(ui::UIViewAutoresizing::FlexibleWidth | ui::UIViewAutoresizing::FlexibleHeight);
    addSubview(backView_);
    voice_ = fd::make<ui::UIImageView>(ui::Rect{{40, 7}, {19, 14}});
    addSubview(voice_);
    label_ = fd::make<ui::UILabel>(ui::Rect{{10, 0}, bounds().size});
    label_->setTextColor(ui::Color::grey(1.0 / 3));
    label_->setTextAlignment(gfx::TextAlignment::Center);
    label_->setFont(gfx::Font::systemFont(15));
    label_->setBackgroundColor(ui::Color::clear());
    label_->setAutoresizingMask(ui::UIViewAutoresizing::FlexibleWidth | ui::UIViewAutoresizing::FlexibleHeight);
    addSubview(label_);
    restore();
}

// The point is in the button's own coordinates and the edges count as inside: (196, 28) is in,
// (197, 10) is out. The numbers repeat the size given in newButton(), so change both together.
bool VORVoiceRecordButton::insideZone(ui::Point p)
{
    return p.x >= 0 && p.x <= 196 && p.y >= 0 && p.y <= 28;
}

void VORVoiceRecordButton::restore()
{
    voice_->setImage(ui::NamedImages::named("down_say"));
    backView_->setImage(ui::NamedImages::named("down_say_back"));
    label_->setText("按住 说话");
}

void VORVoiceRecordButton::stopTimer()
{
    if (time_)
        time_->invalidate();
    time_.reset();
}

void VORVoiceRecordButton::removeHud()
{
    if (!hud_)
        return;
    hud_->hide(false);
    hud_->removeFromSuperview();
    hud_.reset();
}

void VORVoiceRecordButton::touchesBegan(const ui::TouchSet&, const ui::UIEvent&)
{
    // A further touch during a press must not set the count back to zero.
    if (isRecord_)
        return;
    second_ = 0;
    stopTimer();
    // The button holds the timer, so a strong reference in the callback would form a cycle and
    // keep the button alive.
    fd::Weak<VORVoiceRecordButton> weak = std::static_pointer_cast<VORVoiceRecordButton>(ref());
    time_ = dispatch::Timer::scheduled(1.0, dispatch::Repeats::Yes, [weak](dispatch::Timer&) {
        if (auto self = weak.lock())
            self->tick();
    });
    isRecord_ = true;
    cancel_ = false;
    voice_->setImage(ui::NamedImages::named("down_say_press"));
    backView_->setImage(ui::NamedImages::named("down_say_back_press"));
    label_->setText("松开 结束");
    if (auto* d = delegate())
        d->voiceRecordBeginRecord(*this);
}

void VORVoiceRecordButton::tick()
{
    ++second_;
    // Ends the press at the limit with the finger still down; the later lift finds isRecord_ false
    // and does nothing.
    if (second_ >= kLongest) {
        removeHud();
        release(Release::Lifted);
        return;
    }
    if (second_ < kCountdownFrom)
        return;
    if (!hud_) {
        // With no key window the count still goes on, and the next tick tries again because hud_
        // is still empty.
        auto* window = ui::UIApplication::sharedApplication().keyWindow();
        if (!window)
            return;
        hud_ = ProgressHUD::showHUDAddedTo(*window, true);
        hud_->setMode(HUDMode::Text);
        hud_->setMargin(10);
        hud_->setYOffset(200);
        hud_->setRemoveFromSuperViewOnHide(true);
    }
    char text[64];
    // Counts down to 1, since the tick that would show 0 has already released above.
    std::snprintf(text, sizeof text, "录音时间还剩下%d秒", kLongest - second_);
    hud_->setLabelText(std::string(text));
}

void VORVoiceRecordButton::touchesMoved(const ui::TouchSet& touches, const ui::UIEvent&)
{
    if (!isRecord_ || touches.empty())
        return;
    const bool inside = insideZone(touches.front()->locationInView(this));
    // Tells the delegate only when the finger crosses the edge, not on each move; cancel_
    // remembers the side it was last on.
    if (!inside && !cancel_) {
        cancel_ = true;
        if (auto* d = delegate())
            d->voiceRecordWillCancelRecord(*this);
    } else if (inside && cancel_) {
        cancel_ = false;
        if (auto* d = delegate())
            d->voiceRecordContinueRecord(*this);
    }
}

void VORVoiceRecordButton::touchesEnded(const ui::TouchSet&, const ui::UIEvent&)
{
    release(Release::Lifted);
}

void VORVoiceRecordButton::touchesCancelled(const ui::TouchSet&, const ui::UIEvent&)
{
    release(Release::Cancelled);
}

void VORVoiceRecordButton::pauseThenRestore()
{
    // Touches stay off during the pause, so no new press can begin and then have its pressed look
    // wiped by the delayed restore().
    setUserInteractionEnabled(false);
    fd::Weak<VORVoiceRecordButton> weak = std::static_pointer_cast<VORVoiceRecordButton>(ref());
    dispatch::Queue::main()->after(kPause, [weak] {
        if (auto self = weak.lock()) {
            self->setUserInteractionEnabled(true);
            self->restore();
        }
    });
}

void VORVoiceRecordButton::release(Release how)
{
    if (!isRecord_)
        return;
    // Cleared before any delegate call, so a release that comes in again returns at the check
    // above.
    isRecord_ = false;
    stopTimer();
    removeHud();
    auto self = ref(); // the delegate may take the button away
    auto* d = delegate();
    // Tested before the length, so a press dragged outside is cancelled even when it ran to
    // kLongest.
    if (cancel_) {
        if (d)
            d->voiceRecordCancelRecord(*this);
        if (how == Release::Cancelled) {
            // The system took the touch: only the words go back.
            setBackgroundColor(ui::Color::white());
            label_->setText("按住 说话");
            return;
        }
        restore();
        return;
    }
    // second_ counts whole ticks: a press of 1.9 seconds has 1 and is too short, one of 2.3
    // seconds has 2 and is reported as 2.0.
    if (second_ <= 1) {
        if (d)
            d->voiceRecordRecordTimeSmall(*this);
        pauseThenRestore();
        return;
    }
    if (second_ >= kLongest) {
        if (d)
            d->voiceRecordRecordTimeBig(*this);
        pauseThenRestore();
        return;
    }
    if (d)
        d->voiceRecordEndRecord(*this, static_cast<float>(second_));
    restore();
}

} // namespace tov
