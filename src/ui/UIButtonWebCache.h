// Buttons showing the picture of a URL for a state, as image or background
// image, through the shared web image manager. Both share the button's one
// current load, so each cancels the other. Main thread only.
#pragma once

#include "ui/WebImageViewLoad.h"
#include "uikit/UIControl.h"

namespace tov::ui {
class UIButton;
}

namespace tov {

void setImageWithURL(const fd::Ref<ui::UIButton>& button, const std::optional<fd::URL>& url, ui::UIControlState state,
                     fd::Ref<gfx::Image> placeholder = nullptr, WebImageOptions options = 0,
                     WebImageViewCompletedBlock completed = nullptr);
void setImageWithURL(const fd::Ref<ui::UIButton>& button, const std::optional<fd::URL>& url, ui::UIControlState state,
                     WebImageViewCompletedBlock completed);
void setImageWithURL(const fd::Ref<ui::UIButton>& button, const std::optional<fd::URL>& url, ui::UIControlState state,
                     fd::Ref<gfx::Image> placeholder, WebImageViewCompletedBlock completed);

void setBackgroundImageWithURL(const fd::Ref<ui::UIButton>& button, const std::optional<fd::URL>& url,
                               ui::UIControlState state, fd::Ref<gfx::Image> placeholder = nullptr,
                               WebImageOptions options = 0, WebImageViewCompletedBlock completed = nullptr);
void setBackgroundImageWithURL(const fd::Ref<ui::UIButton>& button, const std::optional<fd::URL>& url,
                               ui::UIControlState state, WebImageViewCompletedBlock completed);
void setBackgroundImageWithURL(const fd::Ref<ui::UIButton>& button, const std::optional<fd::URL>& url,
                               ui::UIControlState state, fd::Ref<gfx::Image> placeholder,
                               WebImageViewCompletedBlock completed);

} // namespace tov
