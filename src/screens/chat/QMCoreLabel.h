// The label of a chat text bubble: draws a parser's laid-out text with its
// emoticon pictures, outlines a link while a finger is on it and reports
// the tap (web address, telephone or mobile number) to its delegate when
// the finger lifts. Without a parser it is a plain label. Main thread only.
#pragma once

#include "chat/MatchParser.h"
#include "uikit/UIActionSheet.h"
#include "uikit/UILabel.h"

#include <memory>
#include <string>

namespace tov::ui {
class UIGestureRecognizer;
}

namespace tov {

class QMCoreLabel;

class QMCoreLabelDelegate {
public:
    virtual ~QMCoreLabelDelegate() = default;
    virtual void coreLabelLinkClick(QMCoreLabel&, const std::string& link) { (void)link; }
    virtual void coreLabelPhoneClick(QMCoreLabel&, const std::string& phone) { (void)phone; }
    virtual void coreLabelMobieClick(QMCoreLabel&, const std::string& mobile) { (void)mobile; }
};

class QMCoreLabel : public ui::UILabel, public ui::UIActionSheetDelegate {
    TOV_UI_CLASS(QMCoreLabel, ui::UILabel)
public:
    QMCoreLabel();
    explicit QMCoreLabel(const ui::Rect& frame);

    // Plain text: the parser's frame is no longer drawn.
    void setText(std::string text) override;
    const fd::Ref<MatchParser>& match() const { return match_; }
    void setMatch(const fd::Ref<MatchParser>& parser);
    bool linesLimit() const { return linesLimit_; }
    void setLinesLimit(bool limit);
    QMCoreLabelDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(fd::Weak<QMCoreLabelDelegate> delegate) { delegate_ = std::move(delegate); }

    bool attributed() const { return attributed_; }
    bool touch() const { return touch_; }
    const std::string& linkStr() const { return linkStr_; }
    const std::string& linkType() const { return linkType_; }

    // A long press offers "复制" (the parser's untrimmed text); once per label.
    void registerCopyAction();
    void longPressAction(ui::UIGestureRecognizer& recognizer);
    void clickedButtonAtIndex(ui::UIActionSheet& sheet, int index) override;

    // Where an emoticon's frame rectangle lies in the label.
    static ui::Rect imageRectInView(const gfx::Rect& frameRect);
    // The link under the point (strictly inside one of its rectangles), first in order.
    static const MatchLink* linkAtPoint(const MatchParser& parser, ui::Point point);

    void drawRect(const ui::Rect& rect, gfx::Context& context) override;
    void touchesBegan(const ui::TouchSet& touches, const ui::UIEvent& event) override;
    void touchesEnded(const ui::TouchSet& touches, const ui::UIEvent& event) override;
    void touchesCancelled(const ui::TouchSet& touches, const ui::UIEvent& event) override;

private:
    enum class LinkStyle { Normal, Pressing };
    void restyle(LinkStyle style, std::uint32_t pressedLocation);
    void enableRecognizers(bool enabled);
    bool release();

    fd::Ref<MatchParser> match_;
    bool touch_ = false;
    std::shared_ptr<MatchParserDelegate> data_;
    std::string linkStr_;
    std::string linkType_;
    bool copyEnableAlready_ = false;
    bool attributed_ = false;
    bool linesLimit_ = false;
    fd::Weak<QMCoreLabelDelegate> delegate_;
};

} // namespace tov
