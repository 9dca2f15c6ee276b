// The space feed as users write it: articles, likes, comments and
// deletions, with unread items for the friends who see an article and for
// the author of a commented one.
#pragma once

#include "devserver/Database.h"
#include "foundation/Date.h"
#include "foundation/Error.h"

#include <cstdint>
#include <string_view>

namespace tov::devserver {

// The article's id; its pictures are stored by the caller.
fd::ErrorOr<std::int64_t> publishArticle(Database& db, std::int64_t authorId, std::string_view content, fd::Date when);
// A user likes an article once; a second like is refused.
fd::ErrorOr<void> likeArticle(Database& db, std::int64_t articleId, std::int64_t userId, fd::Date when);
fd::ErrorOr<void> commentOnArticle(Database& db, std::int64_t articleId, std::int64_t userId, std::string_view content,
                                   fd::Date when);
fd::ErrorOr<void> deleteArticle(Database& db, std::int64_t articleId, fd::Date when);

} // namespace tov::devserver
