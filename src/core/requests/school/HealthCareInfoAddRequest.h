// "HealthCareInfo.Add": publishes a healthcare notice.
#pragma once

#include "core/api/QandelRequest.h"
#include "foundation/Value.h"

#include <string_view>

namespace tov {

class HealthCareInfoAddRequest : public QandelRequest<HealthCareInfoAddRequest> {
public:
    // Shows "提交中..." for 60 s. The callback receives a BaseObjResponse or the client's error.
    void HealthCareInfoAdd(QandelCallback callback, const fd::Value& userId, std::string_view strJson,
                           std::string_view title, std::string_view content);
};

} // namespace tov
