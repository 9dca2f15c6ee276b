// The emoticon keyboard: pages of 20 icons from the emoticon map (3 rows of
// 7, the last cell of the third row a delete key), a page control and a
// strip with the send button. It hands codes, one deletion and send to its
// delegate; the text itself lives in the input bar.
#pragma once

#include "chat/MatchParser.h"
#include "uikit/UIScrollView.h"

#include <functional>
#include <optional>
#include <string>

namespace tov::ui {
class UIButton;
class UIImageView;
class UIPageControl;
} // namespace tov::ui

namespace tov {

class QMEmojiPageView;

class QMEmojiPageViewDelegate {
public:
    using DeleteBlock = std::function<std::string(const std::string& text)>;
    virtual ~QMEmojiPageViewDelegate() = default;
    virtual void emojiPageViewIconClick(QMEmojiPageView&, const std::string& code) { (void)code; }
    virtual void emojiPageViewDeleteClick(QMEmojiPageView&, const DeleteBlock& actionBlock) { (void)actionBlock; }
    virtual void emojiPageViewSendClick(QMEmojiPageView&) {}
};

class QMEmojiPageView : public ui::UIView, public ui::UIScrollViewDelegate {
    TOV_UI_CLASS(QMEmojiPageView, ui::UIView)
public:
    static constexpr int kIconsPerPage = 20;
    static constexpr int kIconTagBase = 100;

    explicit QMEmojiPageView(const ui::Rect& frame);
    // With another map than the resource's (tests, an empty map).
    QMEmojiPageView(const ui::Rect& frame, FaceMap map);

    // The text after one deletion on the emoticon keyboard: a trailing
    // bracketed code goes whole, else the last character (a whole code
    // point, never half a surrogate pair); fewer than two characters leave nothing.
    static std::string deleteRule(const std::string& text);
    // The map key of an icon index: "f000" .. "f009", then "f010" ...
    static std::string keyForIndex(int index);
    static ui::Rect getFrameForIndex(int index);
    int pageCount() const;

    QMEmojiPageViewDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(fd::Weak<QMEmojiPageViewDelegate> delegate) { delegate_ = std::move(delegate); }
    ui::UIScrollView& scrollView() const { return *scrollView_; }
    ui::UIPageControl& pageControl() const { return *pageControl_; }
    ui::UIButton& sendButton() const { return *sendButton_; }
    const FaceMap& dic() const { return dic_; }

    void iconClick(int tag);
    void deleteClick();
    void sendButtonClick();
    void pageChange();
    void canSend();
    void cannotSend();
    // Gives the icons their pictures, once: the keyboard is made with the
    // chat but shown only when asked for, and its colour emoji take longer
    // to draw than the chat takes to open.
    void drawIconPictures();
    // Slides in from the bottom of the view to the frame; the input bar does not use these.
    void showInView(ui::UIView& view, const ui::Rect& frame);
    void showInView(ui::UIView& view);
    void hide();

    void layoutSubviews() override;
    void scrollViewDidEndDecelerating(ui::UIScrollView& scrollView) override;

private:
    void initView();
    void drawIcons();

    fd::Ref<ui::UIScrollView> scrollView_;
    fd::Ref<ui::UIPageControl> pageControl_;
    FaceMap dic_;
    fd::Weak<QMEmojiPageViewDelegate> delegate_;
    fd::Ref<ui::UIButton> sendButton_;
    bool picturesDrawn_ = false;
};

} // namespace tov
