// The "Homework.List" call.
#include "core/HomeworkListRequest.h"

#include "model/school/HomeworkListResponse.h"

namespace tov {

// Fetches one page of a user's homework by GET; the caller advances pageNo itself, as no paging
// state is kept here.
void HomeworkListRequest::HomeworkList(QandelCallback callback, const fd::Value& userId, int pageNo, int pageSize)
{
    QandelParams params{
        {"userId", userId.description()},
        {"pageNo", std::to_string(pageNo)},
        {"pageSize", std::to_string(pageSize)},
    };
    send(HTTPVerb::GET, "Homework.List", params, std::move(callback), HomeworkListResponse::staticClass());
}

} // namespace tov
