// "Homework.List": one page of homework notices.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class HomeworkListRequest : public QandelRequest<HomeworkListRequest> {
public:
    // The callback receives a HomeworkListResponse or the client's error.
    void HomeworkList(QandelCallback callback, const fd::Value& userId, int pageNo, int pageSize);
};

} // namespace tov
