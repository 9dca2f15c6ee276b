// The upload parameter bag with the mode it was made for.
#pragma once

#include "core/api/RequestParam.h"

#include <string>

namespace tov {

class ServiceParam : public RequestParam {
public:
    ServiceParam() = default;
    explicit ServiceParam(std::string mode) : mode_(std::move(mode)) {}

    const std::string& mode() const { return mode_; }
    void setMode(std::string mode) { mode_ = std::move(mode); }

private:
    std::string mode_;

    TOV_OBJECT(ServiceParam, RequestParam)
};

} // namespace tov
