// Homework, healthcare and album notices as staff publish them for their
// recipients, who each get an unread item of the notice's kind.
#pragma once

#include "devserver/Database.h"
#include "devserver/SendTargets.h"
#include "foundation/Date.h"
#include "foundation/Error.h"

#include <cstdint>
#include <string>

namespace tov::devserver {

struct UserRow;

enum class NoticeKind : int {
    Homework = 1,
    Healthcare = 2,
    Album = 3,
};

struct NoticeDraft {
    NoticeKind kind = NoticeKind::Homework;
    std::string title;
    std::string content;
    SendTargets targets;
};

// The notice's id; its pictures are stored by the caller.
fd::ErrorOr<std::int64_t> publishNotice(Database& db, const UserRow& author, const NoticeDraft& draft, fd::Date when);

} // namespace tov::devserver
