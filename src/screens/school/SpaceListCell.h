// One post of the space feed: author, time, text, photos, the like and
// comment counts, and the delete button of an own post.
#pragma once

#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UITableViewCell.h"

#include <functional>

namespace tov {

class CornerRadiusButton;
struct SpacePost;

class SpaceListCell : public ui::UITableViewCell {
    TOV_UI_CLASS(SpaceListCell, UITableViewCell)
public:
    using ArticleBlock = std::function<void(const fd::Value& articleID)>;

    explicit SpaceListCell(std::string reuseIdentifier = "SpaceListCell");
    // The height of a row without text and photos.
    static double RowHeight() { return 125; }

    // Shows the post; `canPublish` picks the button bar.
    void bind(const SpacePost& post);
    void setCanPublish(bool canPublish);

    void actionZan();
    void actionComment();
    void actionHeadClicked();
    void actionDelete();

    const fd::Value& articleID() const { return articleID_; }
    void setArticleID(fd::Value id) { articleID_ = std::move(id); }
    CornerRadiusButton& btnHead() const { return *btnHead_; }
    ui::UILabel& lblTitle() const { return *lblTitle_; }
    ui::UILabel& lblTime() const { return *lblTime_; }
    ui::UIImageView& imageMain() const { return *imageMain_; }
    ui::UIButton& btnCommnet() const { return *btnCommnet_; }
    ui::UIButton& btnZan() const { return *btnZan_; }
    ui::UIButton& btnZan1() const { return *btnZan1_; }
    ui::UIView& imageBaseView() const { return *imageBaseView_; }
    ui::UILabel& lblContent() const { return *lblContent_; }
    ui::UIButton& btnDelete() const { return *btnDelete_; }
    ui::UIView& cantPublicView() const { return *cantPublicView_; }
    ui::UIView& canPublicView() const { return *canPublicView_; }

    const ArticleBlock& spaceListCellZanBlock() const { return zanBlock_; }
    void setSpaceListCellZanBlock(ArticleBlock block) { zanBlock_ = std::move(block); }
    const ArticleBlock& spaceListCellCommentBlock() const { return commentBlock_; }
    void setSpaceListCellCommentBlock(ArticleBlock block) { commentBlock_ = std::move(block); }
    const std::function<void()>& spaceListCellHeadClicked() const { return headBlock_; }
    void setSpaceListCellHeadClicked(std::function<void()> block) { headBlock_ = std::move(block); }
    const ArticleBlock& spaceListCellDeleteBlock() const { return deleteBlock_; }
    // Without a block the delete button hides.
    void setSpaceListCellDeleteBlock(ArticleBlock block);

    void layoutSubviews() override;

private:
    // The buttons' actions, once the cell is shared.
    void wireActions();

    bool wired_ = false;
    fd::Value articleID_;
    fd::Ref<CornerRadiusButton> btnHead_;
    fd::Ref<ui::UILabel> lblTitle_, lblTime_, lblContent_;
    fd::Ref<ui::UIImageView> imageMain_;
    fd::Ref<ui::UIButton> btnCommnet_, btnZan_, btnZan1_, btnDelete_;
    fd::Ref<ui::UIView> imageBaseView_, cantPublicView_, canPublicView_;
    ArticleBlock zanBlock_, commentBlock_, deleteBlock_;
    std::function<void()> headBlock_;
};

} // namespace tov
