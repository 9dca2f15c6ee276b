// A tap recogniser that carries a number and a text for its action to read.
#pragma once

#include "uikit/UITapGestureRecognizer.h"

#include <atomic>
#include <string>

namespace tov {

class UITap : public ui::UITapGestureRecognizer {
public:
    std::string className() const override { return "UITap"; }
    bool isKindOfClass(std::string_view name) const override
    {
        return name == "UITap" || UITapGestureRecognizer::isKindOfClass(name);
    }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    const std::string& tagString() const { return tagString_; }
    void setTagString(std::string text) { tagString_ = std::move(text); }

private:
    std::atomic<int> tag_ = 0;
    std::string tagString_;
};

} // namespace tov
