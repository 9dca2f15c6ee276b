// What the space screens read of a post, whichever list it came from: an
// own post (its author is the session's user) or a friend's (its author is
// the record's User); the photo rows of the list cell and the detail; and
// the texts they show.
#pragma once

#include "model/space/ArticleRecord.h"

#include <optional>
#include <string>
#include <vector>

namespace tov {

namespace ui {
class UIImageView;
class UIView;
} // namespace ui

struct SpacePost {
    // The record itself (shared with the list that holds it).
    fd::Ref<ArticleRecord> record;
    bool own = false;
    // The small pictures' addresses, in order.
    std::vector<std::string> pictures;
    std::string authorAvatar;
    // The nickname, else the name.
    std::string authorName;

    // Either list's record; nothing for any other object.
    static std::optional<SpacePost> of(const fd::Ref<fd::Object>& object);
};

// The shown form of a value ("" for nil and null).
std::string spaceText(const fd::Value& value);
// The nickname unless it is null by the text rule, else the name.
std::string spaceDisplayName(const fd::Value& nickName, const fd::Value& name);
// "MM-dd HH:mm" of a server time.
std::string spaceListTime(const fd::Value& createOn);
// The height the post's text takes in a width (font 15, line spacing 8); 0 without text.
double spaceTextHeight(const fd::Value& text, double width);

// Photos: 90 x 100, three a row at x 0, 95 and 190 from `origin`, rows 105
// apart, each loading its small picture; a tap opens the photo browser on
// the large pictures at that photo. Answers the views placed.
inline constexpr double kSpacePhotoWidth = 90, kSpacePhotoHeight = 100, kSpacePhotoStepX = 95, kSpacePhotoStepY = 105;
std::vector<fd::Ref<ui::UIImageView>> layoutSpacePhotos(ui::UIView& base, const std::vector<std::string>& pictures,
                                                        double originY);
// The row height the pictures add in a list: 110 for every started row of three.
double spacePhotoRowsHeight(std::size_t pictures);

} // namespace tov
