// What the announcement screens' tests share: the demo accounts they use,
// opening a screen on the first tab, reading announcements from the devserver
// directly, and fixed list replies.
#pragma once

#include "screens/support/ScreenTest.h"

#include "core/hud/HUDRecorder.h"
#include "model/post/PostRecord.h"
#include "ui/BaseListViewController.h"
#include "uikit/UINavigationController.h"

#include <optional>
#include <string>
#include <vector>

namespace tov::testing {

// Demo accounts (password 123456): a class-11 parent (a family role that
// may not answer), a class-12 student (a family role that may), and the
// head teachers of classes 11 and 12.
inline constexpr const char* kClass11Parent = "13900000001";
inline constexpr const char* kClass12Student = "13700000001";
inline constexpr const char* kClass11Teacher = "13800000002";
inline constexpr const char* kClass12Teacher = "13800000004";

// A fixed announcement for a queued reply.
struct FixedPost {
    long long postId;
    std::string title;
    int feedBackType = 1;
    std::string faceUrl{};
    std::string content = "<p>请家长们留意。</p>";
    std::string author = "大一班   李静";
    std::string sendDesc = "大一班";
};

class AnnouncementScreenTest : public ScreenTest {
protected:
    // The first tab's navigation controller.
    ui::UINavigationController& firstTab();
    // Makes the screen by its class name and pushes it on the first tab.
    fd::Ref<ui::UIViewController> openByName(const std::string& className);
    // The screen on top of the first tab, as T (null when it is another).
    template <class T> fd::Ref<T> top()
    {
        ui::UIViewController* shown = firstTab().topViewController();
        return shown ? std::dynamic_pointer_cast<T>(shown->shared_from_this()) : nullptr;
    }
    // Signs in, launches and opens the announcement list on the first tab,
    // its first load done; null when it did not open.
    fd::Ref<BaseListViewController> openAnnouncementList(const std::string& account);
    // "Post.List" for the signed-in user, asked directly.
    std::vector<fd::Ref<PostRecord>> serverPosts();
    // The signed-in user's announcement of that title, asked directly.
    fd::Ref<PostRecord> serverPost(const std::string& title);
    // Whether a visible view shows the text.
    bool shows(const std::string& text) { return driver.find(ui::testing::Finder::text(text)) != nullptr; }
    void SetUp() override;
    // Whether the HUD has shown the text.
    bool hudSaid(const std::string& text) const;
    // Until the list's header and footer rest and their animations are over.
    void waitIdle(BaseListViewController& list);
    // The next call of `method` is answered only once the server is told to
    // release it (server().release()).
    void holdNext(std::string_view method);
    // A list reply of the posts.
    static std::string listReply(const std::vector<FixedPost>& posts, bool isNext);
    static std::string emptyListReply() { return listReply({}, false); }

    std::shared_ptr<HUDRecorder> hud = std::make_shared<HUDRecorder>();
};

} // namespace tov::testing
