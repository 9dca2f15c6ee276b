// The photo browser's loading ring: a dark disc with a white pie that grows
// with the progress, cut out to a ring with rounded ends.
#pragma once

#include "uikit/UIView.h"

#include <optional>

namespace tov {

class PhotoProgressView : public ui::UIView {
    TOV_UI_CLASS(PhotoProgressView, UIView)
public:
    explicit PhotoProgressView(const ui::Rect& frame);

    // Black at alpha 0.7 unless set.
    ui::Color trackTintColor() const;
    void setTrackTintColor(std::optional<ui::Color> color);
    // White unless set.
    ui::Color progressTintColor() const;
    void setProgressTintColor(std::optional<ui::Color> color);
    float progress() const { return progress_; }
    void setProgress(float progress);

    void drawRect(const ui::Rect& rect, gfx::Context& context) override;

private:
    std::optional<ui::Color> trackTint_;
    std::optional<ui::Color> progressTint_;
    float progress_ = 0;
};

} // namespace tov
