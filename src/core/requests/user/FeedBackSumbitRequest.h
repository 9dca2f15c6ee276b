// "FeedBack.Sumbit": sends the user's feedback on the application.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

#include <string_view>

namespace tov {

class FeedBackSumbitRequest : public QandelRequest<FeedBackSumbitRequest> {
public:
    // Shows "Loading..." for 10 s. The callback receives a BaseObjResponse or the client's error.
    void FeedBackSumbit(QandelCallback callback, const fd::Value& userId, std::string_view content);
};

} // namespace tov
