// The space screens' shared reading of a post.
#include "screens/school/SpacePost.h"

#include "core/Tool.h"
#include "core/session/UserSessionManager.h"
#include "core/text/NSStringTrim.h"
#include "model/space/FriendPostListResponse.h"
#include "model/space/SpaceListResponse.h"
#include "model/user/UserLoginResponse.h"
#include "ui/PhotoBrowser.h"
#include "ui/ViewCategories.h"
#include "uikit/NamedImages.h"
#include "uikit/UIImageView.h"

namespace tov {

namespace {

// A template because the two lists have attachment types of their own, of which only A_Filename is
// needed. Null attachments are skipped, so an index into the result counts pictures and may differ
// from the attachment's own index.
template <class Attachments> std::vector<std::string> spacePictureUrls(const Attachments& attachments)
{
    std::vector<std::string> urls;
    for (const auto& attachment : attachments) {
        if (attachment)
            urls.push_back(spaceText(attachment->A_Filename));
    }
    return urls;
}

std::string spaceLargeUrl(std::string url)
{
    // Replaces each "_small", so "a_small.jpg" becomes "a_large.jpg". Both words are six
    // characters long, which is why the search can go on at + 6, just behind the replacement.
    for (std::size_t at = url.find("_small"); at != std::string::npos; at = url.find("_small", at + 6))
        url.replace(at, 6, "_large");
    return url;
}

// The entries of `views` match `pictures` by index. A picture whose view is gone still gets its
// photo, only without a source view, so `index` points at the tapped picture in the full set.
void openSpacePhotoBrowser(const std::vector<std::string>& pictures,
                           const std::vector<fd::Weak<ui::UIImageView>>& views, std::size_t index)
{
    std::vector<fd::Ref<BrowserPhoto>> photos;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        auto photo = fd::make<BrowserPhoto>();
        photo->setUrl(spaceLargeUrl(pictures[i]));
        if (i < views.size()) {
            if (auto view = views[i].lock())
                photo->setSrcImageView(view);
        }
        photos.push_back(photo);
    }
    auto browser = fd::make<PhotoBrowser>();
    browser->setCurrentPhotoIndex(static_cast<unsigned>(index));
    browser->setPhotos(std::move(photos));
    browser->show();
}

} // namespace

// Tells the lists apart by the record's dynamic type. An own record's author is read from the
// session, so the author fields stay empty when nobody is logged in, as they do for a friend's
// record without User.
std::optional<SpacePost> SpacePost::of(const fd::Ref<fd::Object>& object)
{
    if (auto own = std::dynamic_pointer_cast<SpaceListResponseList>(object)) {
        SpacePost post{own, true, spacePictureUrls(own->Attachments), {}, {}};
        if (const fd::Ref<UserLoginResponseObj>& user = UserSessionManager::GetInstance()->currentUser()) {
            post.authorAvatar = spaceText(user->U_Avatar);
            post.authorName = spaceDisplayName(user->U_NickName, user->U_CName);
        }
        return post;
    }
    if (auto friendPost = std::dynamic_pointer_cast<FriendPostListResponseList>(object)) {
        SpacePost post{friendPost, false, spacePictureUrls(friendPost->Attachments), {}, {}};
        if (friendPost->User) {
            post.authorAvatar = spaceText(friendPost->User->U_Avatar);
            post.authorName = spaceDisplayName(friendPost->User->U_NickName, friendPost->User->U_CName);
        }
        return post;
    }
    return std::nullopt;
}

std::string spaceText(const fd::Value& value)
{
    return value.isNil() || value.isNull() ? std::string() : value.stringValue();
}

std::string spaceDisplayName(const fd::Value& nickName, const fd::Value& name)
{
    return NSStringTrim::isNull(nickName) ? spaceText(name) : spaceText(nickName);
}

// A time that cannot be read gives an empty string instead of an error.
std::string spaceListTime(const fd::Value& createOn)
{
    return NSStringTrim::getStringDateWithFormat(spaceText(createOn), "MM-dd HH:mm").value_or(std::string());
}

double spaceTextHeight(const fd::Value& text, double width)
{
    const std::string shown = spaceText(text);
    // Returns before measuring, so a post without text adds no height, not even that of an empty
    // line.
    if (shown.empty())
        return 0;
    return NSStringTrim::boundingRectWithSize(shown, {width, 1000}, gfx::Font::systemFont(15), 8).height;
}

std::vector<fd::Ref<ui::UIImageView>> layoutSpacePhotos(ui::UIView& base, const std::vector<std::string>& pictures,
                                                        double originY)
{
    std::vector<fd::Ref<ui::UIImageView>> views;
    std::vector<fd::Weak<ui::UIImageView>> weakViews;
    double x = 0, y = originY;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        auto view = fd::make<ui::UIImageView>(ui::Rect{{x, y}, {kSpacePhotoWidth, kSpacePhotoHeight}});
        view->setContentMode(ui::UIViewContentMode::ScaleAspectFill);
        view->setClipsToBounds(true);
        base.addSubview(view);
        Tool::setImageWithCache(pictures[i], view, ui::NamedImages::named("TopViewRight.png"));
        views.push_back(view);
        weakViews.push_back(view);
        x += kSpacePhotoStepX;
        // Wraps when another photo would pass the width of 320. After the second photo x is 190
        // and 190 + 90 = 280 still fits; after the third it is 285, and 375 does not. The second
        // condition keeps a full last row from starting a new one.
        if (x + kSpacePhotoWidth > 320 && i + 1 < pictures.size()) {
            x = 0;
            y += kSpacePhotoStepY;
        }
    }
    // A separate loop, because each handler copies `weakViews` as it is made. Set in the loop
    // above, the first photo's handler would know only its own view. The references are weak so
    // that a view's handler does not keep the view alive.
    for (std::size_t i = 0; i < views.size(); ++i) {
        UIViewWhenTappedBlocks::whenTapped(*views[i], [pictures, weakViews, i] {
            openSpacePhotoBrowser(pictures, weakViews, i);
        });
    }
    return views;
}

double spacePhotoRowsHeight(std::size_t pictures)
{
    // Adding 2 before the whole-number division rounds up: 0 pictures give 0 rows, 3 give 5 / 3 =
    // 1 and 110, and 4 give 6 / 3 = 2 and 220.
    return 110.0 * static_cast<double>((pictures + 2) / 3);
}

} // namespace tov
