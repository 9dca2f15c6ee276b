// Composing a school notice: the text, the recipients' panel and, for
// homework and the album, up to nine photos taken with the camera or picked
// from the album. One design for homework ("教学内容"), healthcare
// ("防疫保健") and the album ("校园相册").
#pragma once

#include "core/api/QandelClient.h"
#include "screens/school/SendTargetSet.h"
#include "ui/AssetPickerController.h"
#include "ui/BaseScrollViewController.h"
#include "ui/GridView.h"
#include "ui/PlaceholderTextView.h"
#include "uikit/UIImagePickerController.h"

namespace tov {

class SchoolNoticeComposeViewController : public BaseScrollViewController,
                                          public SendTargetPanel,
                                          public GridViewDelegate,
                                          public ui::UIImagePickerControllerDelegate,
                                          public AssetPickerControllerDelegate {
public:
    static constexpr int kMostPhotos = 9;

    const std::vector<fd::Ref<gfx::Image>>& arrPic() const { return arrPic_; }
    const fd::Ref<GridView>& gridPic() const { return gridPic_; }
    const fd::Ref<PlaceholderTextView>& txtContent() const { return txtContent_; }
    const fd::Ref<ui::UIView>& sendTargetView() const { return sendTargetView_; }
    const fd::Ref<ui::UIView>& inputView() const { return inputView_; }
    const fd::Ref<ui::UIView>& picView() const { return picView_; }
    // The album picker last opened (kept to read its limit).
    const fd::Ref<AssetPickerController>& picker() const { return picker_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void BindSendTarget() override;
    // The screen's own layout pass, after every panel or photo change.
    void sizeToFit();
    void actionSubmit();
    // Adds picked pictures, in order, up to nine.
    void appendPictures(const std::vector<fd::Ref<gfx::Image>>& pictures);

    double gridViewWidthForColumnAt(GridView& grid, int column) override;
    double gridViewHeightForRowAt(GridView& grid, int row) override;
    int numberOfColumnsOfGridView(GridView& grid) override;
    int numberOfCellsOfGridView(GridView& grid) override;
    fd::Ref<GridViewCell> gridViewCellForRowAt(GridView& grid, int row, int column) override;
    void gridViewDidSelectRowAt(GridView& grid, int row, int column) override;
    void didFinishPickingMediaWithInfo(ui::UIImagePickerController& picker,
                                       const ui::UIImagePickerMediaInfo& info) override;
    void imagePickerControllerDidCancel(ui::UIImagePickerController& picker) override;
    void assetPickerControllerDidFinishPickingAssets(AssetPickerController& picker,
                                                     const std::vector<ui::Ref<Asset>>& assets) override;

    TOV_OBJECT(SchoolNoticeComposeViewController, BaseScrollViewController)

protected:
    ui::UIViewController& holderScreen() override { return *this; }
    virtual std::string navigationTitle() const = 0;
    virtual bool withPhotos() const { return true; }
    virtual double firstRowX() const { return 15; }
    // Sends the notice; the reply goes to replied().
    virtual void send(const std::string& strJson, const std::string& content) = 0;
    void replied(const QandelResult& result);
    QandelCallback replyCallback();

private:
    void showAlbum();

    fd::Ref<ui::UIView> mainView_, sendTargetView_, inputView_, picView_;
    fd::Ref<PlaceholderTextView> txtContent_;
    fd::Ref<GridView> gridPic_;
    std::vector<fd::Ref<gfx::Image>> arrPic_;
    fd::Ref<AssetPickerController> picker_;
};

class HomeworkAddViewController : public SchoolNoticeComposeViewController {
public:
    void HomeworkAddResponse(const QandelResult& result) { replied(result); }
    TOV_OBJECT(HomeworkAddViewController, SchoolNoticeComposeViewController)

protected:
    std::string navigationTitle() const override { return "教学内容"; }
    void send(const std::string& strJson, const std::string& content) override;
};

} // namespace tov
