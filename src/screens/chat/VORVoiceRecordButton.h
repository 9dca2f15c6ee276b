// The press-to-talk button of the input bar: times a press in whole
// seconds, knows the cancel zone (leaving 196 x 28 points), and tells its
// delegate of the start, end, cancel and the two length limits (released
// before the second tick; the 60th tick ends the press). From the 52nd
// second a notice counts down the seconds left.
#pragma once

#include "uikit/UIView.h"

#include <memory>

namespace tov::dispatch {
class Timer;
}
namespace tov::ui {
class UIImageView;
class UILabel;
} // namespace tov::ui

namespace tov {

class ProgressHUD;
class VORVoiceRecordButton;

class VORVoiceRecordButtonDelegate {
public:
    virtual ~VORVoiceRecordButtonDelegate() = default;
    virtual void voiceRecordBeginRecord(VORVoiceRecordButton&) {}
    virtual void voiceRecordEndRecord(VORVoiceRecordButton&, float timeDuration) { (void)timeDuration; }
    virtual void voiceRecordCancelRecord(VORVoiceRecordButton&) {}
    virtual void voiceRecordContinueRecord(VORVoiceRecordButton&) {}
    virtual void voiceRecordWillCancelRecord(VORVoiceRecordButton&) {}
    virtual void voiceRecordRecordTimeSmall(VORVoiceRecordButton&) {}
    virtual void voiceRecordRecordTimeBig(VORVoiceRecordButton&) {}
};

class VORVoiceRecordButton : public ui::UIView {
    TOV_UI_CLASS(VORVoiceRecordButton, ui::UIView)
public:
    static constexpr int kLongest = 60;
    static constexpr int kCountdownFrom = 52;
    static constexpr double kPause = 2.0;

    explicit VORVoiceRecordButton(const ui::Rect& frame);
    static fd::Ref<VORVoiceRecordButton> newButton();
    ~VORVoiceRecordButton() override;

    VORVoiceRecordButtonDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(fd::Weak<VORVoiceRecordButtonDelegate> delegate) { delegate_ = std::move(delegate); }
    bool isRecord() const { return isRecord_; }
    bool cancel() const { return cancel_; }
    int second() const { return second_; }
    ui::UILabel& label() const { return *label_; }
    ui::UIImageView& backView() const { return *backView_; }
    ui::UIImageView& voice() const { return *voice_; }
    // The countdown notice while shown.
    ProgressHUD* hud() const { return hud_.get(); }
    // Inside the button's zone (not cancelling) at a point of its coordinates.
    static bool insideZone(ui::Point point);

    void touchesBegan(const ui::TouchSet& touches, const ui::UIEvent& event) override;
    void touchesMoved(const ui::TouchSet& touches, const ui::UIEvent& event) override;
    void touchesEnded(const ui::TouchSet& touches, const ui::UIEvent& event) override;
    void touchesCancelled(const ui::TouchSet& touches, const ui::UIEvent& event) override;

private:
    void initView();
    void tick();
    enum class Release { Lifted, Cancelled };
    void release(Release how);
    void restore();
    void stopTimer();
    void removeHud();
    void pauseThenRestore();

    fd::Ref<ui::UILabel> label_;
    fd::Ref<ui::UIImageView> backView_;
    fd::Ref<ui::UIImageView> voice_;
    bool isRecord_ = false;
    bool cancel_ = false;
    std::shared_ptr<dispatch::Timer> time_;
    int second_ = 0;
    fd::Ref<ProgressHUD> hud_;
    fd::Weak<VORVoiceRecordButtonDelegate> delegate_;
};

} // namespace tov
