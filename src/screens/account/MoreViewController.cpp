// The More tab.
#include "screens/account/MoreViewController.h"

#include "core/Tool.h"
#include "core/api/QandeliOSUtil.h"
#include "core/api/VersionRequest.h"
#include "core/image/Color.h"
#include "dispatch/Main.h"
#include "foundation/Log.h"
#include "foundation/RuntimeDefinition.h"
#include "screens/AppActions.h"
#include "screens/ScreenNav.h"
#include "storage/ImageCacher.h"
#include "ui/CornerRadiusViews.h"
#include "ui/TableCells.h"
#include "uikit/UIScreen.h"

#include <filesystem>

namespace tov {

TOV_DEFINE_OBJECT(MoreViewController);

namespace {

// The order is tied to the row numbers in didSelectRowAtIndexPath(), and the count to the 4 passed
// to makeTable() in viewDidLoad(). A new entry needs all three changed.
constexpr const char* kMoreRowsOfTable2[] = {"意见反馈", "关于我们", "更新版本", "清理缓存"};
constexpr double kMoreRowHeight = 44;

} // namespace

void MoreViewController::viewDidLoad()
{
    BaseScrollViewController::viewDidLoad();
    view().setBackgroundColor(Color::grey(0.95));
    setTitle("更多");

    // Has to exist before makeTable runs, which adds each table to it.
    mainView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 340}});
    // The height is rows * 44, so all rows fit with scrolling off. The first table runs from 15 to
    // 59 and the second from 74 to 74 + 4 * 44 = 250, which leaves 15 points between them and 16
    // above the logout button at 266. These positions are fixed, so an added row means moving what
    // lies below it.
    auto makeTable = [this](double top, int rows) {
        auto table = fd::make<ui::UITableView>(ui::Rect{{10, top}, {300, rows * kMoreRowHeight}});
        table->setScrollEnabled(false);
        table->setSeparatorStyle(ui::UITableViewCellSeparatorStyle::None);
        table->setBackgroundColor(Color::white());
        table->layer().setCornerRadius(3.0);
        table->setDataSource(fd::weakAs<ui::UITableViewDataSource>(this));
        table->setDelegate(fd::weakAs<ui::UITableViewDelegate>(this));
        mainView_->addSubview(table);
        return table;
    };
    tableView1_ = makeTable(15, 1);
    tableView2_ = makeTable(74, 4);

    btnLogout_ = fd::make<CornerRadiusButton>(ui::Rect{{10, 266}, {300, 44}});
    btnLogout_->setTitle("退出登录", ui::UIControlState::Normal);
    btnLogout_->setTitleColor(Color::white(), ui::UIControlState::Normal);
    btnLogout_->setBackgroundColor(Color::rgb(233 / 255.0, 88 / 255.0, 68 / 255.0));
    btnLogout_->layer().setCornerRadius(3.0);
    btnLogout_->setBackgroundImage(Tool::imageWithColor(Color::rgb(219 / 255.0, 146 / 255.0, 24 / 255.0)),
                                   ui::UIControlState::Highlighted);
    btnLogout_->addAction<MoreViewController>(std::static_pointer_cast<MoreViewController>(shared_from_this()),
                          [](MoreViewController& self, ui::UIControl&) { self.actionLogout(); },
                          ui::UIControlEvents::TouchUpInside);
    mainView_->addSubview(btnLogout_);
    setMainSubView(mainView_);
    // Under the navigation bar and above the tab bar.
    const double height = ui::UIScreen::mainScreen().applicationFrame().size.height - 44 - 49;
    // An application frame 460 points high gives 460 - 44 - 49 = 367, enough to show the 340
    // points of mainView_ whole.
    mainScrollView()->setFrame({{0, 0}, {320, height}});
}

void MoreViewController::viewWillAppear(bool animated)
{
    BaseScrollViewController::viewWillAppear(animated);
    // Each table keeps a selection of its own, so both are cleared when a pushed screen returns
    // here.
    for (const auto& table : {tableView1_, tableView2_}) {
        if (auto selected = table->indexPathForSelectedRow())
            table->deselectRowAtIndexPath(*selected, true);
    }
}

int MoreViewController::numberOfRowsInSection(ui::UITableView& table, int)
{
    // One data source serves both tables and tells them apart by address; whatever is not the
    // first table is treated as the second.
    return &table == tableView1_.get() ? 1 : static_cast<int>(std::size(kMoreRowsOfTable2));
}

fd::Ref<ui::UITableViewCell> MoreViewController::cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath)
{
    // The name is only a reuse key here: the cells made under it are plain BaseTableViewCell
    // objects, not HomeCell.
    auto cell = std::dynamic_pointer_cast<BaseTableViewCell>(table.dequeueReusableCellWithIdentifier("HomeCell"));
    if (!cell)
        cell = fd::make<BaseTableViewCell>(ui::UITableViewCellStyle::Default, "HomeCell");
    cell->setAccessoryType(ui::UITableViewCellAccessoryType::DisclosureIndicator);
    cell->textLabel().setFont(gfx::Font::systemFont(15));
    const bool first = &table == tableView1_.get();
    const int count = numberOfRowsInSection(table, 0);
    cell->textLabel().setText(first ? "个人资料设置" : kMoreRowsOfTable2[indexPath.row]);
    // Lines go between rows only. In the second table rows 0 to 2 get one, while row 3 does not,
    // since 3 < 4 - 1 is false; the single row of the first table has none. The value is set both
    // ways because cells are reused.
    cell->setShowBottomLine(!first && indexPath.row < count - 1);
    return cell;
}

double MoreViewController::heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath)
{
    return kMoreRowHeight;
}

void MoreViewController::didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath)
{
    if (&table == tableView1_.get()) {
        actionSettingInfo();
        return;
    }
    switch (indexPath.row) {
    case 0:
        actionFeedback();
        break;
    case 1:
        actionAbout();
        break;
    case 2:
        actioinUpdate();
        break;
    case 3:
        actionClearCache();
        break;
    default:
        break;
    }
}

void MoreViewController::actionSettingInfo()
{
    pushScreenNamed(navigationController(), "SettingInfoViewController");
}

void MoreViewController::actionFeedback()
{
    pushScreenNamed(navigationController(), "FeedBackViewController");
}

void MoreViewController::actionAbout()
{
    pushScreenNamed(navigationController(), "AboutViewController");
}

void MoreViewController::actioinUpdate()
{
    fd::Weak<MoreViewController> weak = std::static_pointer_cast<MoreViewController>(shared_from_this());
    QandeliOSUtil::showLoadingHUD("加载中...");
    // The document is copied into the second closure, because the reference may not outlive this
    // callback. The weak pointer is locked only after the hop to the main thread, so a screen
    // closed in the meantime is not touched.
    VersionRequest::Instance()->Version([weak](const fd::ErrorOr<fd::Value>& document) {
        // The answer comes on a thread of its own.
        dispatch::performOnMain([weak, document] {
            if (auto self = weak.lock())
                self->GetVersionResponse(document);
        });
    });
}

void MoreViewController::GetVersionResponse(const fd::ErrorOr<fd::Value>& document)
{
    QandeliOSUtil::hideHUD();
    // A failed request and a document that cannot be read both end as an empty optional, and the
    // test below adds a release without a version code to them.
    std::optional<VersionRequest::VersionInfo> release =
        document ? VersionRequest::readVersionDocument(*document) : std::nullopt;
    // Unlike the launch check, a failed look-up is said as such.
    if (!release || release->versionCode.empty()) {
        // Logs the document itself when one came and the error otherwise, which tells the two
        // kinds of failure apart.
        fd::logWarning("version check failed: %s",
                document ? document->description().c_str() : document.error().description().c_str());
        QandeliOSUtil::showTextHUD("检查更新失败");
        return;
    }
    // Kept in a field because the alert is answered later, and openDownload() reads the address
    // from there.
    downLoadUrl_ = release->downloadUrl;
    if (!VersionRequest::isNewerVersion(release->versionCode, appRunningVersion())) {
        QandeliOSUtil::showTextHUD("当前为最新版本");
        return;
    }
    // The download title is passed in the cancel place, so it is button 0, and "取消" follows as
    // button 1. When the release has update set, the list stays empty and the alert offers the
    // download alone.
    std::vector<std::string> others;
    if (!release->update)
        others.push_back("取消");
    // Kept so that clickedButtonAtIndex() can recognise this alert by its address.
    alertUpdate_ = std::make_shared<ui::UIAlertView>("更新提醒", release->updateLog,
                                                     fd::weakAs<ui::UIAlertViewDelegate>(this),
                                                     std::string("前往下载"), std::move(others));
    alertUpdate_->show();
}

void MoreViewController::openDownload()
{
    VersionRequest::openDownload(downLoadUrl_);
}

// Removes the whole folder and makes it again empty, so that it exists for later use. The calls
// take error codes, so a file system failure becomes a message and not an exception.
void MoreViewController::actionClearCache()
{
    const std::optional<std::filesystem::path> folder = cachesDirectoryPath("TOV");
    std::error_code error;
    if (folder) {
        std::filesystem::remove_all(*folder, error);
        // A second code is needed because a successful call clears the one it is given, which
        // would wipe out a failed removal. If both steps fail, the removal's error is the one
        // kept.
        std::error_code created;
        std::filesystem::create_directories(*folder, created);
        if (!error)
            error = created;
    }
    // Having no folder path counts as a failure too, although error is still unset then.
    if (!folder || error) {
        fd::logWarning("clearing the cache failed: %s", error.message().c_str());
        QandeliOSUtil::showTextHUD("清除缓存失败");
        return;
    }
    QandeliOSUtil::showTextHUD("清除缓存成功");
}

void MoreViewController::actionLogout()
{
    // This alert is not kept in a field: clickedButtonAtIndex() takes any alert other than
    // alertUpdate_ for the logout question.
    auto alert = std::make_shared<ui::UIAlertView>("", "退出登录", fd::weakAs<ui::UIAlertViewDelegate>(this),
                                                   std::string("取消"), std::vector<std::string>{"确定"});
    alert->show();
}

void MoreViewController::clickedButtonAtIndex(ui::UIAlertView& alert, int index)
{
    // Both alerts answer here, and their numbers mean different things: 0 starts the download in
    // one and cancels in the other. The alert therefore has to be identified before the index is
    // read.
    if (&alert == alertUpdate_.get()) {
        if (index == 0)
            openDownload();
        return;
    }
    if (index != 1)
        return;
    // The shared actions may be absent, and then the confirmed logout does nothing.
    if (std::shared_ptr<AppActions> app = AppActions::shared())
        app->actionLogOut();
}

} // namespace tov
