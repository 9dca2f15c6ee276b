// Announcements as users publish and answer them: the post with its answer
// options and recipients, the recipients' unread items, answers, and the
// withdrawal that "Post.GetDeletePost" reports.
#pragma once

#include "devserver/Database.h"
#include "devserver/SendTargets.h"
#include "foundation/Date.h"
#include "foundation/Error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tov::devserver {

struct UserRow;

// An announcement's answer kind ("P_FeedBackType").
enum class FeedBackType : int {
    None = 1,
    Agreement = 2,
    Vote = 3,
    Text = 4,
};

struct PostDraft {
    std::int64_t postType = 1;
    FeedBackType feedBack = FeedBackType::None;
    std::string title;
    std::string content;
    // The announcement's picture, a stored address or ""; nothing uploads one.
    std::string faceUrl;
    SendTargets targets;
};

// Stores the announcement for its recipients (the author sees it too) and
// gives each recipient an unread item; the post's id. An agreement without
// options gets "同意" and "不同意"; a vote needs options; other kinds keep none.
fd::ErrorOr<std::int64_t> publishPost(Database& db, const UserRow& author, const PostDraft& draft, fd::Date when);

// One answer of `userId`, who must be a recipient and not have answered
// yet: an option id as decimal text for agreements and votes, free text for
// text answers. The kind must be the announcement's own.
fd::ErrorOr<void> answerPost(Database& db, std::int64_t postId, std::int64_t userId, FeedBackType kind,
                             std::string_view result, fd::Date when);

// Marks the announcement deleted as of `when`.
fd::ErrorOr<void> withdrawPost(Database& db, std::int64_t postId, fd::Date when);

} // namespace tov::devserver
