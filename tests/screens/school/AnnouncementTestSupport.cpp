// The announcement tests' helpers.
#include "screens/school/AnnouncementTestSupport.h"

#include "core/api/QandelClient.h"
#include "core/session/UserSessionManager.h"
#include "foundation/JsonSerialization.h"
#include "model/post/PostListResponse.h"
#include "startup/TovAppDelegate.h"
#include "ui/RefreshFooterView.h"
#include "ui/RefreshHeaderView.h"
#include "ui/UIViewControllerBase.h"
#include "uikit/UITabBarController.h"

namespace tov::testing {

// Drives the announcement screens in a launched app, and also asks the API client for the same
// account's posts so that a test can compare the two. Opening the list signs in first, then
// launches, makes the screen by name, pushes it and waits for its refreshing to end. The direct
// reads take their user id from the session, so they need a sign-in as well. One HUD recorder is
// installed at set-up and searched later for texts. A fixed reply is only built here as JSON;
// queueing it is left to the caller.
void AnnouncementScreenTest::SetUp()
{
    ScreenTest::SetUp();
    HUDPresenter::install(hud);
}

bool AnnouncementScreenTest::hudSaid(const std::string& text) const
{
    for (const auto& overlay : hud->overlays()) {
        if (overlay.label == text)
            return true;
    }
    return false;
}

void AnnouncementScreenTest::waitIdle(BaseListViewController& list)
{
    // A missing header or footer counts as resting, so a list without a footer does not hold up
    // the wait.
    waitFor([&] {
        return !(list.header() && list.header()->isRefreshing()) && !(list.footer() && list.footer()->isRefreshing());
    });
    // The header's return to rest is animated.
    driver.advance(1.0);
}

ui::UINavigationController& AnnouncementScreenTest::firstTab()
{
    auto* navigation =
        dynamic_cast<ui::UINavigationController*>(app()->tabBarController()->viewControllers().front().get());
    EXPECT_TRUE(navigation);
    return *navigation;
}

fd::Ref<ui::UIViewController> AnnouncementScreenTest::openByName(const std::string& className)
{
    fd::Ref<ui::UIViewController> screen = ViewControllerBase::viewControllerForName(className, className);
    EXPECT_TRUE(screen) << className << " is not made by name";
    if (!screen)
        return nullptr;
    // Set before the push, because the navigation controller looks at it while pushing.
    screen->setHidesBottomBarWhenPushed(true);
    firstTab().pushViewController(screen, false);
    driver.drain();
    return screen;
}

fd::Ref<BaseListViewController> AnnouncementScreenTest::openAnnouncementList(const std::string& account)
{
    signInDirect(account);
    launch();
    // The cast gives null both when nothing was made and when the screen is not a list; neither
    // case waits.
    auto list = std::dynamic_pointer_cast<BaseListViewController>(openByName("AnnouncementListViewController"));
    if (list)
        waitIdle(*list);
    return list;
}

std::vector<fd::Ref<PostRecord>> AnnouncementScreenTest::serverPosts()
{
    const fd::Value userId = UserSessionManager::GetInstance()->currentUser()->UserID;
    // Asks for one page of at most 50, so serverPost does not find a title beyond it.
    const QandelResult result = QandelClient::getDefaultiOSClient()->api(
        HTTPVerb::GET, "Post.List",
        {{"typeId", "1"}, {"userId", userId.description()}, {"pageNo", "1"}, {"pageSize", "50"}},
        PostListResponse::staticClass(), ErrorAlert::Silent, QandelClient::kRequestTimeout, std::nullopt, 0);
    std::vector<fd::Ref<PostRecord>> posts;
    // A failed call or a reply of another class leaves the vector empty, which looks the same as
    // having no posts.
    if (auto reply = result ? std::dynamic_pointer_cast<PostListResponse>(*result) : nullptr)
        posts.assign(reply->List.begin(), reply->List.end());
    return posts;
}

fd::Ref<PostRecord> AnnouncementScreenTest::serverPost(const std::string& title)
{
    for (const auto& post : serverPosts()) {
        if (post->P_Title.text() == title)
            return post;
    }
    // Records the failure without ending the test, so callers still have to check for null.
    ADD_FAILURE() << "no announcement " << title;
    return nullptr;
}

void AnnouncementScreenTest::holdNext(std::string_view method)
{
    devserver::Fault fault;
    fault.action = devserver::FaultAction::Hold;
    // A failed assertion leaves only this helper; the calling test runs on.
    ASSERT_TRUE(server().queue(method, fault).ok());
}

std::string AnnouncementScreenTest::listReply(const std::vector<FixedPost>& posts, bool isNext)
{
    std::vector<fd::Value> items;
    for (const FixedPost& p : posts) {
        // The day is 1 + postId % 9, which stays within 1 to 9 and so fits after the fixed "0":
        // post 12 gets 2015-09-04. Dates therefore do not follow the ids, as post 9 gets
        // 2015-09-01.
        items.push_back(fd::Value::dictionary({
            {"P_Author", fd::Value(p.author)},
            {"P_SendDesc", fd::Value(p.sendDesc)},
            {"P_FaceUrl", fd::Value(p.faceUrl)},
            {"P_FeedBackType", fd::Value(p.feedBackType)},
            {"PostID", fd::Value(p.postId)},
            {"DateModified", fd::Value("2015-09-0" + std::to_string(1 + p.postId % 9) + " 08:30:00")},
            {"CreateOn", fd::Value("2015-09-0" + std::to_string(1 + p.postId % 9) + " 08:30:00")},
            {"P_Title", fd::Value(p.title)},
            {"P_UserID", fd::Value(1002)},
            {"P_PostContent", fd::Value(p.content)},
            {"U_CName", fd::Value("李静")},
        }));
    }
    fd::Value reply = fd::Value::dictionary({
        {"Error",
         fd::Value::dictionary({{"ErrCode", fd::Value(0)}, {"SubCode", fd::Value(0)}, {"ErrMsg", fd::Value("")}})},
        {"Property", fd::Value::dictionary({{"IsNext", fd::Value(isNext)}})},
        {"List", fd::Value::array(std::move(items))},
    });
    auto json = fd::JsonSerialization::write(reply);
    return json ? *json : std::string();
}

} // namespace tov::testing
