// "ConfigApi.GetSchoolConf": the feature switches of the user's school.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

namespace tov {

class GetSchoolConfRequest : public QandelRequest<GetSchoolConfRequest> {
public:
    // The callback receives a GetSchoolConfResponse or the client's error.
    void GetSchoolConf(QandelCallback callback, const fd::Value& userId);
};

} // namespace tov
