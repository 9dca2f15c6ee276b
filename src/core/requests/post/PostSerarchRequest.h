// "Post.Serarch": one page of announcements found by a code.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

#include <string_view>

namespace tov {

class PostSerarchRequest : public QandelRequest<PostSerarchRequest> {
public:
    // The callback receives a PostSerarchResponse or the client's error.
    void PostSerarch(QandelCallback callback, const fd::Value& userId, std::string_view code, int pageNo, int pageSize);
};

} // namespace tov
