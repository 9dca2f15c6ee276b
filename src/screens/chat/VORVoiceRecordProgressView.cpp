// The record overlay.
#include "screens/chat/VORVoiceRecordProgressView.h"

#include "dispatch/Queue.h"
#include "uikit/NamedImages.h"
#include "uikit/UIApplication.h"
#include "uikit/UILabel.h"
#include "uikit/UIScreen.h"
#include "uikit/UIWindow.h"

#include <algorithm>

namespace tov {
namespace {

// Draws the recording overlay as one picture view whose parts are built once in the constructor
// and afterwards only hidden or revealed. Its three looks (recording, cancelling, alert) go
// through showParts, so parts of two looks never show together. Only show attaches the overlay to
// the key window; the other methods just change what it displays, so show has to come first. The
// alerts remove the overlay after a delay, and generation_ ties that delayed removal to the alert
// that asked for it.
fd::Ref<ui::UIImageView> vorVoiceOverlayPart(ui::UIView& parent, ui::Rect frame, std::string_view image)
{
    auto view = fd::make<ui::UIImageView>(frame);
    view->setImage(ui::NamedImages::named(image));
    parent.addSubview(view);
    return view;
}

} // namespace

VORVoiceRecordProgressView::VORVoiceRecordProgressView()
{
    const double height = ui::UIScreen::mainScreen().bounds().size.height;
    // Centred vertically, for example y = (568 - 160) / 2 = 204 on a 568-point screen. The fixed x
    // of 80 centres it on a 320-point width.
    setFrame(ui::Rect{{80, (height - 160) / 2}, {160, 160}});
    setImage(ui::NamedImages::named("semitrans_bg"));
    voiceimage_ = vorVoiceOverlayPart(*this, {{25, 20}, {60, 90}}, "RecordMicrophone");
    progressImage_ = vorVoiceOverlayPart(*this, {{80, 20}, {60, 90}}, "RecordLevel001");
    cancelImage_ = vorVoiceOverlayPart(*this, {{20, 20}, {120, 90}}, "rcd_cancel_icon.png");
    labelBackView_ = vorVoiceOverlayPart(*this, {{10, 132}, {140, 25}}, "rcd_cancel_bg.9.png");
    alertImage_ = vorVoiceOverlayPart(*this, {{10, 20}, {140, 140}}, "RecordTooShort@2x.png");
    label_ = fd::make<ui::UILabel>(ui::Rect{{0, 135}, {160, 20}});
    label_->setTextColor(ui::Color::white());
    label_->setFont(gfx::Font::systemFont(15));
    label_->setTextAlignment(gfx::TextAlignment::Center);
    label_->setBackgroundColor(ui::Color::clear());
    addSubview(label_);
}

fd::Ref<VORVoiceRecordProgressView> VORVoiceRecordProgressView::shareButton()
{
    static fd::Ref<VORVoiceRecordProgressView> shared = fd::make<VORVoiceRecordProgressView>();
    return shared;
}

void VORVoiceRecordProgressView::showParts(Shown shown, const char* text)
{
    label_->setText(text);
    voiceimage_->setHidden(shown != Shown::Recording);
    progressImage_->setHidden(shown != Shown::Recording);
    labelBackView_->setHidden(shown != Shown::Cancelling);
    cancelImage_->setHidden(shown != Shown::Cancelling);
    alertImage_->setHidden(shown != Shown::Alert);
}

void VORVoiceRecordProgressView::show()
{
    // Voids a removal still pending from an earlier alert. Without it, a press one second after an
    // alert would lose its overlay a second later.
    ++generation_;
    showParts(Shown::Recording, "手指上划,取消发送");
    if (auto* window = ui::UIApplication::sharedApplication().keyWindow())
        window->addSubview(ref());
}

void VORVoiceRecordProgressView::hide()
{
    ++generation_;
    removeFromSuperview();
}

void VORVoiceRecordProgressView::willHide()
{
    showParts(Shown::Cancelling, "放开手指,取消发送");
}

void VORVoiceRecordProgressView::reShow()
{
    showParts(Shown::Recording, "手指上划,取消发送");
}

void VORVoiceRecordProgressView::removeLater()
{
    // The closure keeps this number by value, so a later show, hide or alert makes the two differ
    // and the old removal does nothing.
    const std::uint64_t generation = ++generation_;
    fd::Weak<VORVoiceRecordProgressView> weak = std::static_pointer_cast<VORVoiceRecordProgressView>(ref());
    dispatch::Queue::main()->after(kHintSeconds, [weak, generation] {
        auto self = weak.lock();
        if (self && self->generation_ == generation)
            self->removeFromSuperview();
    });
}

void VORVoiceRecordProgressView::recordTimeSmall()
{
    showParts(Shown::Alert, "录音时间太短");
    removeLater();
}

void VORVoiceRecordProgressView::recordTimeBig()
{
    showParts(Shown::Alert, "录音时间太长");
    removeLater();
}

void VORVoiceRecordProgressView::recordUnavailable()
{
    showParts(Shown::Alert, "无法录音");
    removeLater();
}

int VORVoiceRecordProgressView::clampedLevel(int level)
{
    // 0 becomes 1 and 12 becomes 8. The result stays a single digit, which setStrength needs to
    // append to "RecordLevel00".
    return std::clamp(level, 1, 8);
}

void VORVoiceRecordProgressView::setStrength(int level)
{
    progressImage_->setImage(ui::NamedImages::named("RecordLevel00" + std::to_string(clampedLevel(level))));
}

} // namespace tov
