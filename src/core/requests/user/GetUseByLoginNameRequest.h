// "User.GetUseByLoginName": a user found by login name.
#pragma once

#include "core/api/QandelRequest.h"

#include <string_view>

namespace tov {

class GetUseByLoginNameRequest : public QandelRequest<GetUseByLoginNameRequest> {
public:
    // The callback receives a GetUseByLoginNameResponse or the client's error.
    void GetUseByLoginName(QandelCallback callback, std::string_view loginName);
};

} // namespace tov
