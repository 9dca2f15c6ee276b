// The one overlay shown while a voice message is recorded: the microphone
// with the level, the cancel hint, and the two length hints that go away
// after 2 s.
#pragma once

#include "uikit/UIImageView.h"

namespace tov::ui {
class UILabel;
}

namespace tov {

class VORVoiceRecordProgressView : public ui::UIImageView {
    TOV_UI_CLASS(VORVoiceRecordProgressView, ui::UIImageView)
public:
    static constexpr double kHintSeconds = 2.0;

    VORVoiceRecordProgressView();
    static fd::Ref<VORVoiceRecordProgressView> shareButton();

    void show();
    void hide();
    void willHide();
    void reShow();
    void recordTimeSmall();
    void recordTimeBig();
    // Nothing was recorded (no microphone, or a press that heard nothing):
    // said like the length hints.
    void recordUnavailable();
    // The level image, the level kept within 1 to 8.
    void setStrength(int level);
    static int clampedLevel(int level);

    ui::UILabel& label() const { return *label_; }
    ui::UIImageView& voiceimage() const { return *voiceimage_; }
    ui::UIImageView& progressImage() const { return *progressImage_; }
    ui::UIImageView& cancelImage() const { return *cancelImage_; }
    ui::UIImageView& labelBackView() const { return *labelBackView_; }
    ui::UIImageView& alertImage() const { return *alertImage_; }

private:
    enum class Shown { Recording, Cancelling, Alert };
    void showParts(Shown shown, const char* text);
    void removeLater();

    fd::Ref<ui::UILabel> label_;
    fd::Ref<ui::UIImageView> voiceimage_;
    fd::Ref<ui::UIImageView> progressImage_;
    fd::Ref<ui::UIImageView> cancelImage_;
    fd::Ref<ui::UIImageView> labelBackView_;
    fd::Ref<ui::UIImageView> alertImage_;
    // Voids a pending removal when the overlay is shown again.
    std::uint64_t generation_ = 0;
};

} // namespace tov
