// The bubble rows of the chat table: the base picks the cell form (text,
// picture or voice; the friend's on the left, the user's own on the right;
// with or without the date above the bubble), computes row heights, shows an
// own message's sending state and delivered mark and offers resend and
// delete. The forms are built in code.
#pragma once

#include "screens/chat/QMCoreLabel.h"
#include "uikit/UIActionSheet.h"
#include "uikit/UITableViewCell.h"

#include <functional>
#include <string>

namespace tov::ui {
class UIActivityIndicatorView;
class UIButton;
class UIImageView;
class UILabel;
class UITableView;
} // namespace tov::ui

namespace tov {

class VORTalkData;
class VORTalkTableViewCell;

class VORTalkTableViewCellDelegate : public QMCoreLabelDelegate {
public:
    virtual void talkTableViewCellLookImage(VORTalkTableViewCell&, ui::UIImageView& image) { (void)image; }
    // `ready` is called with true once the voice starts.
    virtual void talkTableCellPalySoundAction(VORTalkTableViewCell&, const fd::Ref<VORTalkData>& talk,
                                              std::function<void(bool)> ready)
    {
        (void)talk, (void)ready;
    }
    virtual void talkTableCellStopPalySoundAction(VORTalkTableViewCell&, const fd::Ref<VORTalkData>& talk) { (void)talk; }
    virtual void talkTableCellDeleteAction(VORTalkTableViewCell&, const fd::Ref<VORTalkData>& talk) { (void)talk; }
};

// The layout shared by the forms (points).
struct VORTalkCellMetrics {
    static constexpr double kRowWidth = 320;
    static constexpr double kTimeHeight = 25;      // the date strip above the bubble
    static constexpr double kOwnBubbleRight = 270; // an own bubble's right edge
    static constexpr double kFriendBubbleX = 50;
    static constexpr double kBubbleTop = 5;
    static constexpr double kHeadSize = 40;
};

enum class VORTalkCellSide { Left, Right };

class VORTalkTableViewCell : public ui::UITableViewCell, public ui::UIActionSheetDelegate {
    TOV_UI_CLASS(VORTalkTableViewCell, ui::UITableViewCell)
public:
    static constexpr int kFailedSheetTag = 190;

    VORTalkTableViewCell(const std::string& identifier, VORTalkCellSide side, bool showTime);

    // The cell for the message, reused from the table when it has one of its
    // form; null for an unknown type.
    static fd::Ref<VORTalkTableViewCell> tableViewCellFor(const fd::Ref<VORTalkData>& talk, ui::UITableView& tableView,
                                                          const fd::Weak<VORTalkTableViewCellDelegate>& controller);
    // The interface name of the form, "" for an unknown type.
    static std::string formName(const VORTalkData& talk);
    static double heightForData(const VORTalkData& talk);

    virtual void loadContent(const fd::Ref<VORTalkData>& talk);
    void uploadFailedAction();
    // Resend: the row goes back to sending and the whole send runs again.
    void upLoad();
    void deleteMessage();

    const fd::Ref<VORTalkData>& talk() const { return talk_; }
    VORTalkTableViewCellDelegate* delegate() const { return delegate_.lock().get(); }
    virtual void setDelegate(fd::Weak<VORTalkTableViewCellDelegate> delegate) { delegate_ = std::move(delegate); }
    ui::UITableView* tableView() const;
    void setTableView(ui::UITableView* table);
    VORTalkCellSide side() const { return side_; }
    bool showsTime() const { return showTime_; }

    ui::UIImageView& mlogo() const { return *mlogo_; }
    ui::UILabel* time() const { return time_.get(); }
    ui::UIView& backView() const { return *backView_; }
    ui::UIActivityIndicatorView& indicator() const { return *indicator_; }
    ui::UIButton& btnFailed() const { return *btnFailed_; }
    ui::UILabel& receipts() const { return *receipts_; }
    ui::UIView& receiptsView() const { return *receiptsView_; }

    void layoutSubviews() override;
    void clickedButtonAtIndex(ui::UIActionSheet& sheet, int index) override;

protected:
    // The top of the bubble in the cell.
    double bubbleTop() const;
    void reloadTable();
    // Loads a picture URL into the view unless it is not one the chat may fetch.
    static void loadPicture(const fd::Ref<ui::UIImageView>& view, const std::string& url,
                            std::function<void(const fd::Ref<gfx::Image>&)> done);

    fd::Ref<ui::UIImageView> mlogo_;
    fd::Ref<ui::UILabel> time_;
    fd::Ref<ui::UIView> backView_;
    fd::Ref<ui::UIActivityIndicatorView> indicator_;
    fd::Ref<ui::UIButton> btnFailed_;
    fd::Ref<ui::UILabel> receipts_;
    fd::Ref<ui::UIView> receiptsView_;
    fd::Ref<VORTalkData> talk_;

private:
    fd::Weak<VORTalkTableViewCellDelegate> delegate_;
    fd::Weak<fd::Object> tableView_;
    VORTalkCellSide side_;
    bool showTime_;
};

class VORTalkTextTableViewCell : public VORTalkTableViewCell {
    TOV_UI_CLASS(VORTalkTextTableViewCell, VORTalkTableViewCell)
public:
    VORTalkTextTableViewCell(const std::string& identifier, VORTalkCellSide side, bool showTime);
    void loadContent(const fd::Ref<VORTalkData>& talk) override;
    // The label hears the same delegate, so link taps reach the chat screen.
    void setDelegate(fd::Weak<VORTalkTableViewCellDelegate> delegate) override;
    QMCoreLabel& content() const { return *content_; }
    // The bubble width for a layout's narrowest width.
    static double bubbleWidth(double miniWidth);

private:
    fd::Ref<QMCoreLabel> content_;
};

class VORTalkImageTableViewCell : public VORTalkTableViewCell {
    TOV_UI_CLASS(VORTalkImageTableViewCell, VORTalkTableViewCell)
public:
    VORTalkImageTableViewCell(const std::string& identifier, VORTalkCellSide side, bool showTime);
    void loadContent(const fd::Ref<VORTalkData>& talk) override;
    ui::UIImageView& image() const { return *image_; }
    // The picture's size in the bubble: at most 150 wide, then at most 100 high.
    static ui::Size fittedSize(ui::Size image);

private:
    void showImage(const fd::Ref<gfx::Image>& image);
    fd::Ref<ui::UIImageView> image_;
};

class VORTalkSoundTableViewCell : public VORTalkTableViewCell {
    TOV_UI_CLASS(VORTalkSoundTableViewCell, VORTalkTableViewCell)
public:
    VORTalkSoundTableViewCell(const std::string& identifier, VORTalkCellSide side, bool showTime);
    void loadContent(const fd::Ref<VORTalkData>& talk) override;
    void tapAction();
    ui::UIImageView& voice() const { return *voice_; }
    ui::UIImageView& voiceAnimation() const { return *voiceAnimation_; }
    ui::UILabel& playTime() const { return *playTime_; }

private:
    fd::Ref<ui::UIImageView> voice_;
    fd::Ref<ui::UIImageView> voiceAnimation_;
    fd::Ref<ui::UILabel> playTime_;
};

} // namespace tov
