// The picker's album list: one row per album of the photo library (after
// the picker's filter, empty albums only when asked), each opening the
// album's grid; a background says when there are no photos or the program
// may not read them.
#pragma once

#include "graphics/Font.h"
#include "ui/AssetsLibrary.h"
#include "uikit/UITableView.h"
#include "uikit/UIViewController.h"

namespace tov {

class AssetGroupViewCell : public ui::UITableViewCell {
    TOV_UI_CLASS(AssetGroupViewCell, ui::UITableViewCell)
public:
    explicit AssetGroupViewCell(std::string reuseIdentifier);
    const ui::Ref<AssetsGroup>& assetsGroup() const { return group_; }
    // Poster 78 points tall, name, count, disclosure.
    void bind(const ui::Ref<AssetsGroup>& group);

private:
    ui::Ref<AssetsGroup> group_;
};

class AssetGroupViewController : public ui::UIViewController,
                                 public ui::UITableViewDataSource,
                                 public ui::UITableViewDelegate {
public:
    AssetGroupViewController();
    ~AssetGroupViewController() override;

    // Every album list shares one library unless given another.
    static const ui::Ref<AssetsLibrary>& defaultAssetsLibrary();
    const ui::Ref<AssetsLibrary>& assetsLibrary() const { return library_; }
    void setAssetsLibrary(ui::Ref<AssetsLibrary> library) { library_ = std::move(library); }
    const std::vector<ui::Ref<AssetsGroup>>& groups() const { return groups_; }
    ui::UITableView& tableView();

    // The cancel button's action: tells the delegate and dismisses the picker.
    void dismiss();

    void loadView() override;
    void viewDidLoad() override;

    int numberOfRowsInSection(ui::UITableView&, int section) override;
    ui::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath) override;

    TOV_OBJECT(AssetGroupViewController, ui::UIViewController)

private:
    void setupGroup();
    void reloadGroups();
    void showNotAllowed();

    ui::Ref<AssetsLibrary> library_;
    std::vector<ui::Ref<AssetsGroup>> groups_;
    ui::Ref<ui::UITableView> table_;
};

// A background of stacked centred labels (and a picture above them), as the
// album list shows when it has nothing to list.
ui::Ref<ui::UIView> makeAssetPickerNoticeView(ui::Ref<gfx::Image> picture, const std::string& title,
                                              const gfx::Font& titleFont, const std::string& message,
                                              const gfx::Font& messageFont, const ui::Color& colour);

} // namespace tov
